/*
 * Builds the application, its main window and the launcher scene around an in-memory store and a
 * manual clock. The store, the API address and the install root are globals, so the constructor
 * sets up what the scene needs and the destructor resets them; two rigs must not live at once.
 */
#include "support/window_rig.h"

#include "window/main.h"

#include "launcher/account.h"
#include "launcher/api.h"
#include "launcher/installer.h"
#include "runtime/scenes.h"

#include <QTest>

namespace test_support {

WindowRig::WindowRig()
{
    account::store = &_store;
    installer::use_root({});
}

WindowRig::~WindowRig()
{
    // The window was built on the App, so it goes first, and both go while the global store still
    // points at `_store`.
    _main_window.reset();
    _app.reset();
    api::base_override.clear();
    account::_forget_store_answers();
    account::store = nullptr;
    installer::use_root({});
}

void WindowRig::open(const QStringList& user_args)
{
    QStringList command_line{QStringLiteral("velmora-launcher")};
    if (!user_args.isEmpty())
        command_line << QStringLiteral("--") << user_args;
    _app = std::make_unique<runtime::App>(command_line, &_clock);
    _main_window = std::make_unique<runtime::MainWindow>(*_app);
    _app->scenes().register_scene(QStringLiteral("launcher/main"),
                                  [](runtime::App& app) { return new LauncherWindow(app); });
    // On failure QVERIFY returns from `open` alone, so `start` still runs its tick.
    QVERIFY(_app->scenes().change_now(QStringLiteral("launcher/main")));
    _main_window->window()->resize(1280, 720);
}

void WindowRig::start(const QStringList& user_args)
{
    open(user_args);
    _clock.tick(1.0 / 60.0);
}

QWidget* WindowRig::root()
{
    return _app->scenes().current_root();
}

LauncherWindow& WindowRig::window()
{
    // The cast is unchecked: it holds only while `launcher/main` is the current scene.
    return *static_cast<LauncherWindow*>(root());
}

window::Shell& WindowRig::shell()
{
    return window().shell();
}

} // namespace test_support
