#pragma once

#include "support/memory_store.h"
#include "support/test_support.h"

#include "runtime/app.h"
#include "runtime/frame_clock.h"
#include "runtime/main_window.h"

#include <QStringList>
#include <QWidget>

#include <memory>

class LauncherWindow;
namespace window {
class Shell;
}

namespace test_support {

// The launcher's window brought up as the launcher does, for window tests: a
// temporary user data folder, sessions kept in memory, the frame clock in
// manual mode, and the `launcher/main` scene in a 1280×720 main window. The
// test runs its own fixture servers and points `api::base_override` at them
// before `open()`; the rig forgets that address, and any install folder a
// test chose, when it goes.
class WindowRig {
public:
    WindowRig();
    ~WindowRig();
    WindowRig(const WindowRig&) = delete;
    WindowRig& operator=(const WindowRig&) = delete;

    // Creates the App with `user_args` after "--", its main window and the
    // window scene. `start` also runs the first frame.
    void open(const QStringList& user_args = {});
    void start(const QStringList& user_args = {});

    LauncherWindow& window();
    window::Shell& shell();
    runtime::App& app() { return *_app; }
    runtime::MainWindow& main_window() { return *_main_window; }
    runtime::FrameClock& clock() { return _clock; }
    TempUserData& data() { return _data; }
    MemoryStore& store() { return _store; }
    template <class T = QWidget> T* find(const QString& name) { return root()->findChild<T*>(name); }
    QWidget* root();

private:
    TempUserData _data;
    MemoryStore _store;
    runtime::FrameClock _clock{runtime::FrameClock::Mode::Manual};
    std::unique_ptr<runtime::App> _app;
    std::unique_ptr<runtime::MainWindow> _main_window;
};

} // namespace test_support
