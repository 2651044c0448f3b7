#include "main_window.h"

#include "app.h"
#include "focus_navigation.h"
#include "frame_clock.h"
#include "gamepad.h"
#include "nodes.h"
#include "pad_events.h"
#include "resources.h"
#include "scaled_view.h"
#include "tree.h"
#include "window_fit.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLoggingCategory>
#include <QVBoxLayout>

#include <algorithm>

namespace runtime {

namespace {

Q_LOGGING_CATEGORY(lc_window, "velmora.window", QtWarningMsg)

// An arrow key that reaches the window unconsumed (nothing has the focus, or
// nothing wanted the key) moves the focus.
//
// The window holds the focus itself while no widget does: when it is shown,
// and after a click on anything that takes no focus. Otherwise activating
// the window would hand the focus to its first button before the player
// chose anything, and a click beside the controls could never let go of it.
class SceneWindow : public QWidget {
public:
    SceneWindow()
    {
        setFocusPolicy(Qt::ClickFocus);
        setFocus();
    }

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if (!FocusNavigation::window_key(this, event))
            QWidget::keyPressEvent(event);
    }
};

// The controllers start half a second after the window's first frame is
// painted: neither that frame nor the few after it, in which the window
// finishes setting itself up, wait for their libraries, and a start that
// ends at once (--quit-after-paint) never loads them.
constexpr double CONTROLLERS_AFTER_FIRST_PAINT_S = 0.5;

class StartControllersAfterFirstPaint : public QObject {
public:
    StartControllersAfterFirstPaint(QWidget* window, App& app) : QObject(window), _app(app)
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            App& app = _app;
            _app.clock().after(CONTROLLERS_AFTER_FIRST_PAINT_S, &app, [&app] { app.gamepads().start(); });
            deleteLater();
        }
        return false;
    }

private:
    App& _app;
};

} // namespace

MainWindow::MainWindow(App& app) : _app(app)
{
    _app.scenes().set_host(this);
    _app.tree().set_scene_changer([this](const QString& path, QObject* built) {
        // The change runs at the end of a frame, after whoever asked for it
        // has returned: a scene that cannot be shown keeps the running one,
        // and the log says so.
        const bool changed = built ? change_to_built(path, built) : change_to_file(path);
        if (!changed)
            qCWarning(lc_window).noquote() << "The scene" << path << "could not be shown; the running scene stays.";
    });
    _scale_changes = QObject::connect(&_app.tree(), &Tree::content_scale_changed, &_app, [this] {
        _unplace_root();
        _place_root();
    });
    // A start that only prints its version has no widgets and no controllers.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    _focus_navigation = std::make_unique<FocusNavigation>();
    QCoreApplication::instance()->installEventFilter(_focus_navigation.get());
    _pad_delivery = std::make_unique<PadDelivery>(_app.gamepads(), _app.clock(), [this] { return window(); });
}

MainWindow::~MainWindow()
{
    QObject::disconnect(_scale_changes);
    _app.tree().set_scene_changer({});
    if (_app.scenes().host() == this)
        _app.scenes().set_host(nullptr);
    _pad_delivery.reset();
    delete _window;
}

MainWindow* MainWindow::of(App& app)
{
    return dynamic_cast<MainWindow*>(app.scenes().host());
}

QWidget* MainWindow::window()
{
    if (!_window) {
        _window = new SceneWindow();
        _window->setObjectName(QStringLiteral("MainWindow"));
        _window->setWindowTitle(QStringLiteral("Velmora Launcher"));
        _window->resize(window_fit::FIRST_SIZE);
        window_fit::keep_fitted(_window);
        new StartControllersAfterFirstPaint(_window, _app);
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
    delete _scaled_view.data();
}

void MainWindow::show_root(QWidget* root)
{
    _root = root;
    _place_root();
}

bool MainWindow::change_to_file(const QString& path)
{
    const std::shared_ptr<const SceneFile> scene = _app.loader().load_scene(path);
    return change_to_built(path, scene ? scene->instance(_app) : nullptr);
}

bool MainWindow::change_to_built(const QString& path, QObject* built)
{
    auto* root = qobject_cast<QWidget*>(built);
    if (!root || !_app.scenes().replace_root(Resources::normalized(path), root)) {
        delete built;
        return false;
    }
    return true;
}

void MainWindow::_frame_for(QWidget* root)
{
    // A scene that draws no title bar of its own (a game run inside the
    // launcher) gets the system's frame back, so the player can still move,
    // minimize and close the window on a desktop; a scene with its own bar
    // takes the frame away again.
    QWidget* win = window();
    if (!(win->windowFlags() & Qt::FramelessWindowHint))
        return;
    const QList<QWidget*> inside = root->findChildren<QWidget*>();
    const bool own_frame = root->property(DRAWS_WINDOW_FRAME).toBool()
                           || std::any_of(inside.begin(), inside.end(), [](const QWidget* widget) {
                                  return widget->property(DRAWS_WINDOW_FRAME).toBool();
                              });
    if (own_frame)
        return;
    const bool shown = win->isVisible();
    const Qt::WindowStates state = win->windowState();
    win->setWindowFlag(Qt::FramelessWindowHint, false);
    if (shown) {
        win->setWindowState(state);
        win->show();
    }
}

void MainWindow::_place_root()
{
    QWidget* root = _root.data();
    if (!root)
        return;
    QWidget* win = window();
    if (!win->layout()) {
        auto* layout = new QVBoxLayout(win);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }
    _frame_for(root);
    const ContentScale& scale = _app.tree().content_scale();
    if (scale.stretch == ContentScale::Stretch::Disabled) {
        root->setParent(win);
        win->layout()->addWidget(root);
    } else {
        _scaled_view = new ScaledView(root, scale, win);
        win->layout()->addWidget(_scaled_view);
        _scaled_view->show();
    }
    root->show();
    if (!win->isVisible())
        win->show();
}

// Takes the root out of whatever holds it, to be placed again.
void MainWindow::_unplace_root()
{
    if (_scaled_view) {
        _scaled_view->take_content();
        delete _scaled_view.data();
    } else if (_root) {
        _root->setParent(nullptr);
    }
}

} // namespace runtime
