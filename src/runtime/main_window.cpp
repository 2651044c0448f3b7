#include "main_window.h"

#include "app.h"

#include <QVBoxLayout>

namespace runtime {

MainWindow::MainWindow(App& app) : _app(app)
{
    _app.scenes().set_host(this);
}

MainWindow::~MainWindow()
{
    if (_app.scenes().host() == this)
        _app.scenes().set_host(nullptr);
    delete _window;
}

MainWindow* MainWindow::of(App& app)
{
    return dynamic_cast<MainWindow*>(app.scenes().host());
}

QWidget* MainWindow::window()
{
    if (!_window) {
        _window = new QWidget();
        _window->setObjectName(QStringLiteral("MainWindow"));
        _window->setWindowTitle(QStringLiteral("Velmora Launcher"));
        _window->resize(1280, 760);
    }
    return _window;
}

void MainWindow::set_mode(WindowMode mode)
{
    QWidget* win = window();
    switch (mode) {
    case WindowMode::Windowed:
        win->showNormal();
        break;
    case WindowMode::Minimized:
        win->showMinimized();
        break;
    case WindowMode::Maximized:
        win->showMaximized();
        break;
    case WindowMode::Fullscreen:
        win->showFullScreen();
        break;
    }
}

WindowMode MainWindow::mode() const
{
    if (!_window)
        return WindowMode::Windowed;
    const Qt::WindowStates state = _window->windowState();
    if (state & Qt::WindowFullScreen)
        return WindowMode::Fullscreen;
    if (state & Qt::WindowMinimized)
        return WindowMode::Minimized;
    if (state & Qt::WindowMaximized)
        return WindowMode::Maximized;
    return WindowMode::Windowed;
}

void MainWindow::end_root()
{
    delete _root.data();
}

void MainWindow::show_root(QWidget* root)
{
    QWidget* win = window();
    if (!win->layout()) {
        auto* layout = new QVBoxLayout(win);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }
    _root = root;
    root->setParent(win);
    win->layout()->addWidget(root);
    root->show();
    if (!win->isVisible())
        win->show();
}

} // namespace runtime
