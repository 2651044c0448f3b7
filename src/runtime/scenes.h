#pragma once

#include "runtime_export.h"

#include <QHash>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

namespace runtime {

class App;

// Builds the root widget of a scene, without a parent: the scenes put it
// into the main window. Its destruction ends the scene. A scene whose work
// needs no window (the boot scene) returns null, and no window is made.
using SceneFactory = std::function<QWidget*(App& app)>;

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
    bool change_to(const QString& path);
    // The same, at once (used by the executable for the first scene).
    bool change_now(const QString& path);

    QString current_path() const { return _current_path; }
    QWidget* current_root() const { return _current_root; }

private:
    void _show_in_window(QWidget* root);

    App& _app;
    QHash<QString, SceneFactory> _factories;
    QString _current_path;
    QPointer<QWidget> _current_root;
};

} // namespace runtime
