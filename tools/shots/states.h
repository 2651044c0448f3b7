#pragma once

#include "driver.h"

#include <QString>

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
    // Starts the window afresh, ending the previous one.
    Launch& launch(const Launch::Options& options);
    Launch* current() { return _launch.get(); }
    void end_launch() { _launch.reset(); }
    const QString& error() const { return _error; }

private:
    Server* _start(std::unique_ptr<Server>& slot, const QStringList& options);

    std::unique_ptr<Server> _server;
    std::unique_ptr<Server> _update_server;
    std::unique_ptr<Launch> _launch;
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
