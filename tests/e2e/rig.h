#pragma once

// The pieces of a test that drives the launcher from outside, as a player:
// a virtual X display or a headless Wayland compositor, the reference server, a headless browser spoken to
// over its DevTools protocol, the launcher executable, and a client of the
// launcher's test hook (runtime/test_hook.h). Everything listens on and
// reaches 127.0.0.1 only.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QLocalSocket>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QWebSocket>

#include <functional>

namespace e2e {

// Handles events until `done` holds or `ms` of real time have passed, asking
// again every few milliseconds. Returns whether it held.
bool wait_for(const std::function<bool()>& done, int ms);

// Stops a child: asked to end, then killed when it does not.
void stop(QProcess& process);

// The desktop the launcher runs on: Xvfb on a display number it picks
// itself among the free ones, or a headless Wayland compositor (weston) with
// its socket in a runtime folder of its own. VELMORA_E2E_DISPLAY=wayland in
// the test's environment picks the compositor.
class Display {
public:
    enum class Kind { X11, Wayland };
    static Kind kind_from_environment();

    explicit Display(Kind kind) : _kind(kind) {}
    ~Display() { stop(_process); }
    QString start(const QString& log_file); // "" or a sentence
    Kind kind() const { return _kind; }
    // Points a client's environment at this display, and at no other.
    void enter(QProcessEnvironment& environment) const;
    // A picture of the whole screen through the compositor's own
    // screenshooter, to `file` ("" or a sentence; X11 has none here).
    QString screenshot(const QString& file) const;

private:
    Kind _kind;
    QProcess _process;
    QString _name;          // ":<number>", or the Wayland socket's name
    QTemporaryDir _runtime; // the compositor's private XDG_RUNTIME_DIR
};

// velmora-server (beside the test program) with the demo's friends and a
// catalogue folder of the test's own, on a loopback port the system picks.
class Server {
public:
    ~Server() { stop(_process); }
    QString start(const QString& data, const QString& catalog, const QString& log_file);
    const QString& url() const { return _url; }
    // A GET of `path` on the server: the body, empty on failure.
    QByteArray get(const QString& path);

private:
    QProcess _process;
    QString _url;
    QNetworkAccessManager _network;
};

// Headless Chromium with a profile folder of its own; its first page is
// driven over the DevTools WebSocket.
class Browser {
public:
    ~Browser();
    QString start(const QString& profile, const QString& log_file);
    // Sends one DevTools command and waits for its result; an empty object
    // with `error` set when none came or the browser refused.
    QJsonObject call(const QString& method, const QJsonObject& params = {}, QString* error = nullptr);
    // The value of a JavaScript expression in the page (undefined: null).
    QJsonValue evaluate(const QString& expression);
    QString navigate(const QString& url);
    // The page as a PNG picture.
    QByteArray screenshot();

private:
    QProcess _process;
    QWebSocket _page;
    int _next_id = 1;
    QHash<int, QJsonObject> _answers;
};

// A client of the launcher's test hook.
class Hook {
public:
    // Connects to the socket at `path` once the launcher listens there.
    bool connect_to(const QString& path, int ms);
    void disconnect();
    // One request and its answer; {"ok":false,"error":…} when none came.
    QJsonObject ask(const QJsonObject& request);
    QJsonObject state(const QString& name);
    QString text(const QString& name) { return state(name).value(QStringLiteral("text")).toString(); }
    bool shown(const QString& name) { return state(name).value(QStringLiteral("visible")).toBool(); }
    // "" or the hook's sentence.
    QString click(const QString& name);
    // The widget under `name` whose text is `label` (see runtime/test_hook.h).
    QJsonObject state_of_label(const QString& name, const QString& label);
    QString click_label(const QString& name, const QString& label);
    QString type(const QString& name, const QString& text);
    QString key(const QString& key);
    // Starts recording what the widgets `names` show as they are painted
    // (see runtime/test_hook.h); "" or the hook's sentence.
    QString watch(const QStringList& names);
    // What was recorded since the watch began or the last call, oldest first.
    QJsonArray watched();
    // What the watch a launcher was started with (VELMORA_TEST_HOOK_WATCH)
    // recorded of `name` in the process `pid`, oldest first: the file the
    // hook at `socket` writes outlasts that process.
    static QList<QJsonObject> watched_from_start(const QString& socket, qint64 pid, const QString& name);
    // Writes a screenshot of the launcher's window to `file`; "" or a sentence.
    QString shot(const QString& file);
    // The process id of the launcher answering; 0 when none answers.
    qint64 pid();

private:
    QLocalSocket _socket;
    int _next_id = 1;
};

// The launcher executable on `display`, with the user data folder, the
// hook's socket and the environment given.
class Launcher {
public:
    ~Launcher() { stop(_process); }
    QString start(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment,
                  const QString& log_file);
    // Ends the launcher, and the one it restarted into when it did.
    void stop_now();
    // Whether the launcher started here still runs.
    bool running() const { return _process.state() != QProcess::NotRunning; }
    int exit_code() const { return _process.exitCode(); }
    // The process id of the launcher started here; 0 before it started.
    qint64 pid() const { return _process.processId(); }
    // A launcher this one restarted into (not a child of the test's), to be
    // ended with it.
    void adopt(qint64 pid) { _adopted = pid; }

private:
    QProcess _process;
    qint64 _adopted = 0;
};

} // namespace e2e
