#pragma once

#include "driver.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace shots {

// What a state is given: the servers it may need (started on first use and
// shared by the states of one run) and the launch of the window it shows.
class Stage {
public:
    // The demo server; null when it could not start (`error()` says why).
    Server* server();
    // The demo server offering a newer launcher.
    Server* update_server();
    // A server whose Stable build is large and comes from `mirror()`, so a
    // download can be held at any point, and whose Early Access has no
    // build for this device. Its news are the demo server's.
    Server* held_server();
    HeldMirror* mirror() { return _mirror.get(); }
    // Starts the window afresh, ending the previous one.
    Launch& launch(const Launch::Options& options);
    Launch* current() { return _launch.get(); }
    // Ends the window and runs what the state left to do after its picture.
    void end_launch();
    void after_picture(std::function<void()> step) { _after_picture.push_back(std::move(step)); }
    const QString& error() const { return _error; }

private:
    Server* _start(std::unique_ptr<Server>& slot, const QStringList& options);
    QString _write_held_catalogue();

    std::unique_ptr<Server> _server;
    std::unique_ptr<Server> _update_server;
    std::unique_ptr<Server> _held_server;
    std::unique_ptr<QTemporaryDir> _held_catalogue;
    std::unique_ptr<HeldMirror> _mirror;
    std::unique_ptr<Launch> _launch;
    std::vector<std::function<void()>> _after_picture;
    QString _error;
};

// A named state of the window. `reach` brings the stage's launch into the
// state and returns "" or why the state could not be reached; the picture
// is then taken of the launch's window.
struct State {
    const char* name;
    const char* what;
    QString (*reach)(Stage& stage);
};

const std::vector<State>& states();

} // namespace shots
