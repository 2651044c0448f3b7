/*
 * Keeps scene factories by path and swaps the running scene. change_to() only queues the swap on
 * the frame clock, and change_now() does it: end the old root, run the factory, hand the new root
 * to the host. replace_root() follows the same order with a root already built.
 */
#include "scenes.h"

#include "app.h"
#include "frame_clock.h"

#include <QLoggingCategory>
#include <QtGlobal>

namespace runtime {

namespace {
Q_LOGGING_CATEGORY(lc_scenes, "velmora.scenes", QtWarningMsg)
}

SceneHost::~SceneHost() = default;

Scenes::Scenes(App& app) : _app(app) {}

void Scenes::register_scene(const QString& path, SceneFactory factory)
{
    _factories.insert(path, std::move(factory));
}

bool Scenes::has(const QString& path) const
{
    return _factories.contains(path);
}

void Scenes::clear()
{
    _factories.clear();
}

bool Scenes::change_to(const QString& path)
{
    // Checked here so the caller learns at once of an unknown path; change_now() checks again when
    // the deferred call runs.
    if (!has(path))
        return false;
    _app.clock().defer(&_app, [this, path] {
        // Registrations may have changed since the change was asked for;
        // nobody waits for this answer, so the log keeps it.
        if (!change_now(path))
            qCWarning(lc_scenes).noquote() << "The scene" << path << "could not be started; the running scene stays.";
    });
    return true;
}

bool Scenes::change_now(const QString& path)
{
    const auto it = _factories.find(path);
    if (it == _factories.end())
        return false;
    if (_host)
        _host->end_root();
    // Copy: the factory may replace registrations (a module loaded by the scene).
    const SceneFactory factory = *it;
    // Set before the factory runs, so code called from it already sees the new path.
    _current_path = path;
    QWidget* root = factory(_app);
    // A scene without a window counts as started, and needs no host.
    if (!root)
        return true;
    if (!_host) {
        qCritical("The scene %s made a window, but this process has no main window.", qPrintable(path));
        return false;
    }
    _host->show_root(root);
    return true;
}

bool Scenes::replace_root(const QString& path, QWidget* root)
{
    // Tested before anything changes, so on false the running scene and its path stay as they
    // were.
    if (!_host) {
        qCritical("The scene %s made a window, but this process has no main window.", qPrintable(path));
        return false;
    }
    _host->end_root();
    _current_path = path;
    _host->show_root(root);
    return true;
}

QWidget* Scenes::current_root() const
{
    return _host ? _host->root() : nullptr;
}

} // namespace runtime
