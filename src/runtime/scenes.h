#pragma once

#include "runtime_export.h"

#include <QHash>
#include <QString>

#include <functional>

class QWidget;

namespace runtime {

class App;

// Builds the root widget of a scene, without a parent: the scene host puts
// it into the main window. Its destruction ends the scene. A scene whose work
// needs no window (the boot scene) returns null, and no window is made.
using SceneFactory = std::function<QWidget*(App& app)>;

// Where scene roots are shown: the main window of a process that has one
// (runtime/main_window.h). The runtime's core knows widgets only by pointer,
// so it links no widget code; the host owns the roots it is given.
class VELMORA_RUNTIME_EXPORT SceneHost {
public:
    virtual ~SceneHost();
    // Frees the root of the scene that ends, if it is still alive.
    virtual void end_root() = 0;
    // Takes ownership of `root` (never null) and shows it.
    virtual void show_root(QWidget* root) = 0;
    // The root shown now, or null once it is freed.
    virtual QWidget* root() const = 0;
};

// Scene factories by resource path ("launcher/main"), and the running main
// scene. A later registration of the same path replaces the earlier one.
class VELMORA_RUNTIME_EXPORT Scenes {
public:
    explicit Scenes(App& app);

    void register_scene(const QString& path, SceneFactory factory);
    bool has(const QString& path) const;
    void clear();

    // Changes the running main scene at the end of the current frame: the old
    // root widget is freed and the new one is shown in the main window.
    // Returns false when no scene is registered under `path`.
    [[nodiscard]] bool change_to(const QString& path);
    // The same, at once (used by the executable for the first scene). A scene
    // that makes a root widget where no host is set is a fault of the program
    // (nothing could show or free the root): it is reported and false returned.
    [[nodiscard]] bool change_now(const QString& path);

    // Ends the running main scene and shows `root`, already built, as the
    // scene of `path` (a scene file the window side built). False where no
    // host is set; the caller keeps `root` then.
    [[nodiscard]] bool replace_root(const QString& path, QWidget* root);

    QString current_path() const { return _current_path; }
    QWidget* current_root() const;

    // Set by the main window; null detaches it.
    void set_host(SceneHost* host) { _host = host; }
    SceneHost* host() const { return _host; }

private:
    App& _app;
    QHash<QString, SceneFactory> _factories;
    QString _current_path;
    SceneHost* _host = nullptr;
};

} // namespace runtime
