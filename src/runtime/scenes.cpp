#include "scenes.h"

#include "app.h"
#include "frame_clock.h"

#include <QVBoxLayout>

namespace runtime {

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
    if (!has(path))
        return false;
    _app.clock().defer(&_app, [this, path] { change_now(path); });
    return true;
}

bool Scenes::change_now(const QString& path)
{
    const auto it = _factories.find(path);
    if (it == _factories.end())
        return false;
    delete _current_root.data();
    // Copy: the factory may replace registrations (a module loaded by the scene).
    const SceneFactory factory = *it;
    _current_path = path;
    QWidget* root = factory(_app);
    _current_root = root;
    if (root)
        _show_in_window(root);
    return true;
}

void Scenes::_show_in_window(QWidget* root)
{
    QWidget* window = _app.window();
    if (!window->layout()) {
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }
    root->setParent(window);
    window->layout()->addWidget(root);
    root->show();
    if (!window->isVisible())
        window->show();
}

} // namespace runtime
