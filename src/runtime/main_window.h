#pragma once

#include "runtime/scenes.h"
#include "runtime_window_export.h"

#include <QMetaObject>
#include <QPointer>
#include <QWidget>

#include <memory>

namespace runtime {

class App;
class ScaledView;
class FocusNavigation;
class PadDelivery;

enum class WindowMode { Windowed, Minimized, Maximized, Fullscreen };

// The property a widget of a scene sets (true) when it draws the window's
// title bar itself, in place of the system's frame; a scene with none gets
// the system's frame.
inline constexpr char DRAWS_WINDOW_FRAME[] = "draws_window_frame";

// The main window that shows the current scene: the window side of the
// runtime, kept apart so that everything beneath the window links no widgets.
// The executable (or a test) makes one after its App and lets it go first;
// while it lives it is the host of `app.scenes()`, and its destruction frees
// the window with the scene shown in it. It shows the root by the content
// scale of `app.tree()`, and builds the scene files the tree changes to.
//
// It also starts the game controllers and hands their input to the widgets
// (runtime/pad_events.h), and moves the focus by direction in every window
// of the application (runtime/focus_navigation.h).
class VELMORA_RUNTIME_WINDOW_EXPORT MainWindow : public SceneHost {
public:
    explicit MainWindow(App& app);
    ~MainWindow() override;
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // The main window of `app`, or null when it has none.
    static MainWindow* of(App& app);

    // The window itself (object name "MainWindow"). While no widget in it has
    // the keyboard focus, it has the focus itself.
    QWidget* window();
    void set_mode(WindowMode mode);
    WindowMode mode() const;

    void end_root() override;
    void show_root(QWidget* root) override;
    QWidget* root() const override { return _root; }

    // Makes the scene file at `path` the main scene at once. False, with the
    // current scene kept, when it cannot be loaded or its root is no widget.
    [[nodiscard]] bool change_to_file(const QString& path);
    // The same with the root already built from it (null when it could not
    // be built); the window owns `built` from the call on.
    [[nodiscard]] bool change_to_built(const QString& path, QObject* built);

private:
    void _place_root();
    void _frame_for(QWidget* root);
    void _unplace_root();

    App& _app;
    QWidget* _window = nullptr;
    std::unique_ptr<FocusNavigation> _focus_navigation;
    std::unique_ptr<PadDelivery> _pad_delivery;
    QPointer<QWidget> _root;
    // Holds the root while the content scale stretches it.
    QPointer<ScaledView> _scaled_view;
    QMetaObject::Connection _scale_changes;
};

} // namespace runtime
