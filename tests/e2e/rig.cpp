/*
 * Runs a display server, the reference server, a headless browser and the launcher as child
 * processes, and gives a test the means to talk to them. The start methods spawn a child and,
 * except for the launcher, wait until it has announced itself through a printed line, a socket or
 * a port file; they return an empty string on success and a sentence on failure. Display::start
 * has to come before Display::enter, which hands on the name found there. The browser is polled
 * through a nested event loop, while the hook client blocks on its socket; both number their
 * requests to pair them with answers.
 */
#include "rig.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTimer>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace e2e {

namespace {

// A child ends with the test, even when the test is ended abruptly (a
// watchdog), so nothing is left running.
void _ends_with_the_test(QProcess& process)
{
    // The modifier runs in the child between fork and exec, and the death signal it sets survives
    // the exec. It acts on later starts, so this has to be called before start().
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
}

// Waits in milliseconds. START_MS applies to one wait, not to a whole start: weston gets 20 s to
// spawn and another 20 s to make its socket.
constexpr int START_MS = 20000;
constexpr int ANSWER_MS = 30000;
constexpr int POLL_MS = 10;

QJsonObject _request(const char* op, const QString& name = {})
{
    QJsonObject request{{QStringLiteral("op"), QLatin1String(op)}};
    // An empty name is left out rather than sent as "", so requests such as "key" or "about" carry
    // no "name" at all.
    if (!name.isEmpty())
        request.insert(QStringLiteral("name"), name);
    return request;
}

// An empty string means success. A missing "ok" reads as false, so an empty object ends as the
// fixed sentence below.
QString _error_of(const QJsonObject& answer)
{
    if (answer.value(QStringLiteral("ok")).toBool())
        return {};
    const QString error = answer.value(QStringLiteral("error")).toString();
    return error.isEmpty() ? QStringLiteral("The hook gave no answer.") : error;
}

// Waits for the first line of a child's output matching `pattern`.
QString _wait_for_line(QProcess& process, QProcess::ProcessChannel channel, const QRegularExpression& pattern,
                       QString* captured)
{
    // canReadLine() and readAll() work on the current read channel, so it is chosen before the
    // first read.
    process.setReadChannel(channel);
    QByteArray output;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < START_MS) {
        // Waits in slices of 200 ms, so that the time limit and the child's state are looked at
        // again while it stays silent.
        if (process.canReadLine() || process.waitForReadyRead(200)) {
            // Collected across reads: the pattern sees the text from its beginning, and the
            // failure sentence can quote what the child said.
            output += process.readAll();
            const QRegularExpressionMatch match = pattern.match(QString::fromUtf8(output));
            if (match.hasMatch()) {
                *captured = match.captured(1);
                return {};
            }
        }
        // Looked at after the read, so a child that printed its line and ended at once still
        // counts as having answered.
        if (process.state() == QProcess::NotRunning)
            break;
    }
    return QStringLiteral("%1 did not start: %2").arg(process.program(), QString::fromUtf8(output));
}

} // namespace

bool wait_for(const std::function<bool()>& done, int ms)
{
    QElapsedTimer waited;
    waited.start();
    // The condition is asked before the clock, so one that already holds succeeds without waiting.
    // The limit is checked between two calls only: a condition that itself blocks, such as a hook
    // request, can overrun `ms` by its own duration.
    while (!done()) {
        if (waited.elapsed() > ms)
            return false;
        // The nested loop is what delivers socket and process events during the wait. With a plain
        // sleep, the answers Browser::call waits for would never be stored.
        QEventLoop loop;
        QTimer::singleShot(POLL_MS, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

void stop(QProcess& process)
{
    // Lets destructors call this for a child that never started or has already ended. Otherwise it
    // blocks for up to 5 s after the polite request and 5 s more after the kill.
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

// --- Display ---

Display::Kind Display::kind_from_environment()
{
    // Anything but exactly "wayland", an unset variable included, means X11.
    return qEnvironmentVariable("VELMORA_E2E_DISPLAY") == QLatin1String("wayland") ? Kind::Wayland : Kind::X11;
}

void Display::enter(QProcessEnvironment& environment) const
{
    // Removed for both kinds first: a variable inherited from the desktop the test was started on
    // could lead the client there instead.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"})
        environment.remove(QLatin1String(name));
    if (_kind == Kind::X11) {
        environment.insert(QStringLiteral("DISPLAY"), _name);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        return;
    }
    // A Wayland socket name is looked up inside XDG_RUNTIME_DIR, so these two only work as a pair.
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), _runtime.path());
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), _name);
    environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    // A headless compositor has no seat, and Qt 6.4's Wayland text input
    // takes the seat for granted: the first focused text field would end
    // the launcher (a null input device). Keys reach the widgets all the same.
    environment.insert(QStringLiteral("QT_IM_MODULE"), QStringLiteral("none"));
}

QString Display::screenshot(const QString& file) const
{
    if (_kind != Kind::Wayland)
        return QStringLiteral("only the Wayland compositor takes pictures of the screen here");
    // weston-screenshooter writes "wayland-screenshot-<time>.png" into its
    // working folder: a folder of its own, then the picture is moved.
    QTemporaryDir folder;
    if (!folder.isValid())
        return folder.errorString();
    QProcess shooter;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    enter(environment);
    shooter.setProcessEnvironment(environment);
    shooter.setWorkingDirectory(folder.path());
    shooter.start(QStringLiteral("weston-screenshooter"), {});
    // waitForFinished() is also false when the program could not be started. The exit code means
    // something only after a normal exit, hence the order of the checks.
    if (!shooter.waitForFinished(START_MS) || shooter.exitStatus() != QProcess::NormalExit || shooter.exitCode() != 0)
        return QStringLiteral("weston-screenshooter failed: %1")
            .arg(QString::fromLocal8Bit(shooter.readAllStandardError()));
    const QStringList pictures = QDir(folder.path()).entryList({QStringLiteral("*.png")}, QDir::Files);
    if (pictures.isEmpty())
        return QStringLiteral("weston-screenshooter wrote no picture");
    // QFile::rename() does not overwrite, so a picture from an earlier run has to go first.
    QFile::remove(file);
    if (!QFile::rename(folder.filePath(pictures.constFirst()), file))
        return QStringLiteral("the picture could not be moved to %1").arg(file);
    return {};
}

QString Display::start(const QString& log_file)
{
    if (_kind == Kind::Wayland) {
        // The runtime folder is the test's own (mode 0700), so a fixed
        // socket name in it meets no other compositor.
        if (!_runtime.isValid())
            return QStringLiteral("No runtime folder for the compositor: %1").arg(_runtime.errorString());
        _name = QStringLiteral("velmora-e2e");
        _ends_with_the_test(_process);
        _process.setStandardErrorFile(log_file);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // weston makes its socket in this folder; enter() later gives clients the same folder and
        // name.
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), _runtime.path());
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
            environment.remove(QLatin1String(name));
        _process.setProcessEnvironment(environment);
        // --debug: weston's own screenshooter may take pictures of the screen,
        // which it reads from the pixman renderer (the headless default draws
        // nothing).
        _process.start(QStringLiteral("weston"),
                       {QStringLiteral("--backend=headless-backend.so"), QStringLiteral("--use-pixman"),
                        QStringLiteral("--socket=") + _name, QStringLiteral("--width=1600"),
                        QStringLiteral("--height=900"), QStringLiteral("--idle-time=0"), QStringLiteral("--no-config"),
                        QStringLiteral("--debug")});
        if (!_process.waitForStarted(START_MS))
            return QStringLiteral("weston did not start: %1").arg(_process.errorString());
        // Clients are answered once the compositor's loop runs, which is after
        // its shell is loaded: the socket being there is enough.
        const QString socket = _runtime.filePath(_name);
        // The wait also ends when weston dies, so that a failed start does not use up the whole
        // limit. Its success therefore does not tell which of the two happened, and the state is
        // asked once more.
        if (!wait_for([&] { return QFileInfo(socket).exists() || _process.state() == QProcess::NotRunning; }, START_MS)
            || _process.state() == QProcess::NotRunning)
            return QStringLiteral("weston made no socket %1 (see %2).").arg(socket, log_file);
        return {};
    }
    // -displayfd: Xvfb takes a free display number and writes it out once
    // it accepts clients, so nothing is guessed and nothing is waited for.
    _ends_with_the_test(_process);
    // Only the errors go to the log. Standard output stays a pipe, because descriptor 1 is where
    // Xvfb is told to write its display number.
    _process.setStandardErrorFile(log_file);
    _process.start(QStringLiteral("Xvfb"),
                   {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                    QStringLiteral("1600x900x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    if (!_process.waitForStarted(START_MS))
        return QStringLiteral("Xvfb did not start: %1").arg(_process.errorString());
    // The white space after the digits proves the number complete: if "12\n" arrives as "1" and
    // then "2\n", the lone "1" does not match. The captured "12" becomes the name ":12".
    static const QRegularExpression number(QStringLiteral("^(\\d+)\\s"));
    QString display;
    if (QString error = _wait_for_line(_process, QProcess::StandardOutput, number, &display); !error.isEmpty())
        return error;
    _name = QLatin1Char(':') + display;
    return {};
}

// --- Server ---

QString Server::start(const QString& data, const QString& catalog, const QString& log_file)
{
    // Looked for beside the test executable, which needs a QCoreApplication to exist already.
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/velmora-server");
    _ends_with_the_test(_process);
    _process.setStandardErrorFile(log_file);
    _process.start(program, {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--demo"),
                             QStringLiteral("--dev-login"), QStringLiteral("--data"), data, QStringLiteral("--catalog"),
                             catalog});
    if (!_process.waitForStarted(START_MS))
        return QStringLiteral("%1 did not start: %2").arg(program, _process.errorString());
    // Captures scheme, host and port without a slash at the end, so the paths given to get() have
    // to begin with one, as in "/launcher/info".
    static const QRegularExpression address(QStringLiteral("on (http://127\\.0\\.0\\.1:\\d+)"));
    return _wait_for_line(_process, QProcess::StandardOutput, address, &_url);
}

QByteArray Server::get(const QString& path)
{
    QNetworkRequest request(QUrl(_url + path));
    // A server that goes silent makes the reply fail after this time, which still emits finished()
    // and so ends the loop below.
    request.setTransferTimeout(ANSWER_MS);
    QNetworkReply* reply = _network.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A reply that has already finished would not emit the signal again, and the loop would never
    // quit.
    if (!reply->isFinished())
        loop.exec();
    // An HTTP error status counts as an error too, so a caller cannot tell a failure from an empty
    // body. Polling callers just ask again.
    const QByteArray body = reply->error() == QNetworkReply::NoError ? reply->readAll() : QByteArray();
    reply->deleteLater();
    return body;
}

// --- Browser ---

Browser::~Browser()
{
    // Closed while the members are still alive: _answers is destroyed before _page, and the
    // message handler writes into it.
    _page.abort();
    stop(_process);
}

QString Browser::start(const QString& profile, const QString& log_file)
{
    QStringList arguments{
        QStringLiteral("--headless"),
        QStringLiteral("--remote-debugging-port=0"),
        QStringLiteral("--user-data-dir=") + profile,
        QStringLiteral("--no-first-run"),
        QStringLiteral("--no-default-browser-check"),
        QStringLiteral("--disable-background-networking"),
        QStringLiteral("--disable-component-update"),
        QStringLiteral("--disable-sync"),
        QStringLiteral("--disable-default-apps"),
        QStringLiteral("--disable-extensions"),
        // Names resolve to nothing but the loopback address: the browser
        // reaches no other machine, whatever it would like to fetch.
        QStringLiteral("--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1"),
        QStringLiteral("--window-size=900,700"),
    };
    // The browser's own sandbox needs user namespaces that root (a CI
    // container) does not get; the page it shows is the test's own server.
    if (::geteuid() == 0)
        arguments << QStringLiteral("--no-sandbox");
    // Gives the browser one blank page, which is the page looked for in its list further down.
    arguments << QStringLiteral("about:blank");
    _ends_with_the_test(_process);
    _process.setStandardOutputFile(log_file);
    _process.setStandardErrorFile(log_file, QIODevice::Append);
    _process.start(QStringLiteral("chromium"), arguments);
    if (!_process.waitForStarted(START_MS))
        return QStringLiteral("chromium did not start: %1").arg(_process.errorString());

    // The browser writes its DevTools port into the profile once it listens.
    QFile active(profile + QStringLiteral("/DevToolsActivePort"));
    // The file can exist before its content does, so an empty first line counts as not yet
    // written. The profile folder should be new for the run, since a port file already in it could
    // be taken for this browser's.
    QString port;
    wait_for(
        [&] {
            if (!active.open(QIODevice::ReadOnly))
                return false;
            port = QString::fromLatin1(active.readLine()).trimmed();
            active.close();
            return !port.isEmpty();
        },
        START_MS);
    if (port.isEmpty())
        return QStringLiteral("chromium said no DevTools port.");

    // The browser's HTTP side lists its pages and their sockets.
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/json/list").arg(port)));
    request.setTransferTimeout(ANSWER_MS);
    QNetworkReply* reply = network.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();
    // A failed request leaves no JSON array here, so it ends in the same sentence as a list
    // without a page.
    const QJsonArray pages = QJsonDocument::fromJson(reply->readAll()).array();
    reply->deleteLater();
    QString socket;
    for (const QJsonValue& page : pages) {
        if (page.toObject().value(QStringLiteral("type")).toString() == QLatin1String("page")) {
            socket = page.toObject().value(QStringLiteral("webSocketDebuggerUrl")).toString();
            break;
        }
    }
    if (socket.isEmpty())
        return QStringLiteral("chromium shows no page.");

    // Connected before the socket opens, so no message is missed. Answers carry the id of their
    // command and are kept under it for call(); DevTools events have no id and are dropped.
    QObject::connect(&_page, &QWebSocket::textMessageReceived, &_page, [this](const QString& text) {
        const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
        if (message.contains(QStringLiteral("id")))
            _answers.insert(message.value(QStringLiteral("id")).toInt(), message);
    });
    _page.open(QUrl(socket));
    if (!wait_for([this] { return _page.state() == QAbstractSocket::ConnectedState; }, START_MS))
        return QStringLiteral("The page's DevTools socket did not open: %1").arg(_page.errorString());
    return {};
}

QJsonObject Browser::call(const QString& method, const QJsonObject& params, QString* error)
{
    // Ids are not reused, so an answer arriving after its call gave up stays under its own number
    // and is never taken for a later one.
    const int id = _next_id++;
    const QJsonObject command{
        {QStringLiteral("id"), id}, {QStringLiteral("method"), method}, {QStringLiteral("params"), params}};
    _page.sendTextMessage(QString::fromUtf8(QJsonDocument(command).toJson(QJsonDocument::Compact)));
    QString problem;
    if (!wait_for([&] { return _answers.contains(id); }, ANSWER_MS))
        problem = QStringLiteral("chromium did not answer %1.").arg(method);
    // After a timeout this is an empty object: it has no "error", so the timeout sentence stands,
    // and the result returned is empty as well.
    const QJsonObject answer = _answers.take(id);
    if (answer.contains(QStringLiteral("error")))
        problem = QString::fromUtf8(QJsonDocument(answer.value(QStringLiteral("error")).toObject()).toJson());
    if (error)
        *error = problem;
    return answer.value(QStringLiteral("result")).toObject();
}

QJsonValue Browser::evaluate(const QString& expression)
{
    // returnByValue asks for the value itself instead of a handle to an object in the page. The
    // answer is nested, {"result":{"type":"boolean","value":true}} within the command's result,
    // hence the second lookup. A failed call gives an undefined value, which toBool() reads as
    // false, so polls carry on.
    const QJsonObject result = call(QStringLiteral("Runtime.evaluate"), {{QStringLiteral("expression"), expression},
                                                                         {QStringLiteral("returnByValue"), true}});
    return result.value(QStringLiteral("result")).toObject().value(QStringLiteral("value"));
}

QString Browser::navigate(const QString& url)
{
    QString error;
    // An empty error says that the browser took the command, not that the page has loaded; callers
    // poll document.readyState for that.
    call(QStringLiteral("Page.navigate"), {{QStringLiteral("url"), url}}, &error);
    return error;
}

QByteArray Browser::screenshot()
{
    const QJsonObject shot = call(QStringLiteral("Page.captureScreenshot"),
                                  {{QStringLiteral("format"), QStringLiteral("png")}});
    return QByteArray::fromBase64(shot.value(QStringLiteral("data")).toString().toLatin1());
}

// --- Hook ---

bool Hook::connect_to(const QString& path, int ms)
{
    // Drops the earlier connection, along with any unread answers from a launcher that may be
    // gone.
    disconnect();
    // Connected once the launcher answers: a connection made right as a
    // launcher replaces the one before it can end unanswered, and is made
    // again.
    return wait_for(
        [&] {
            _socket.connectToServer(path);
            // One attempt can take a second to connect and up to ANSWER_MS for the answer pid()
            // waits for, so the call may last longer than `ms`.
            if (_socket.waitForConnected(1000) && pid() > 0)
                return true;
            // connectToServer() needs an unconnected socket, so a half-made connection is dropped
            // before the next attempt.
            _socket.abort();
            return false;
        },
        ms);
}

void Hook::disconnect()
{
    _socket.abort();
}

QJsonObject Hook::ask(const QJsonObject& request)
{
    // Has the shape of a refusal by the hook, so _error_of() and the callers handle both alike.
    const auto failure = [](const QString& why) {
        return QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("error"), why}};
    };
    if (_socket.state() != QLocalSocket::ConnectedState)
        return failure(QStringLiteral("The hook is not connected."));
    const int id = _next_id++;
    QJsonObject numbered = request;
    numbered.insert(QStringLiteral("id"), id);
    // One request is one line. Compact JSON contains no raw line break, even when a text in it
    // does, so the newline marks the end.
    _socket.write(QJsonDocument(numbered).toJson(QJsonDocument::Compact) + '\n');
    _socket.flush();
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        // Lines already buffered are used up before waiting, because waitForReadyRead() reports
        // new data only.
        while (_socket.canReadLine()) {
            const QJsonObject answer = QJsonDocument::fromJson(_socket.readLine()).object();
            // Answers to requests given up on are passed over.
            if (answer.value(QStringLiteral("id")).toInt() == id)
                return answer;
        }
        // The limit covers the whole request: if late answers to older requests took 12 s, 18 s
        // remain. A partial line also wakes the wait and simply leads to another round.
        const qint64 left = ANSWER_MS - waited.elapsed();
        if (left <= 0 || _socket.state() != QLocalSocket::ConnectedState || !_socket.waitForReadyRead(int(left)))
            return failure(QStringLiteral("The hook did not answer."));
    }
}

QJsonObject Hook::state(const QString& name)
{
    // When no answer comes, the object has neither "visible" nor "text", so shown() gives false
    // and text() an empty string.
    return ask(_request("state", name));
}

QString Hook::click(const QString& name)
{
    return _error_of(ask(_request("click", name)));
}

QJsonObject Hook::state_of_label(const QString& name, const QString& label)
{
    QJsonObject request = _request("state", name);
    // The label is sent as given, while an empty name is left out: ({}, "Remove friend?") sends
    // just the op and the label.
    request.insert(QStringLiteral("label"), label);
    return ask(request);
}

QString Hook::click_label(const QString& name, const QString& label)
{
    QJsonObject request = _request("click", name);
    request.insert(QStringLiteral("label"), label);
    return _error_of(ask(request));
}

QString Hook::type(const QString& name, const QString& text)
{
    QJsonObject request = _request("type", name);
    request.insert(QStringLiteral("text"), text);
    return _error_of(ask(request));
}

QString Hook::key(const QString& key)
{
    QJsonObject request = _request("key");
    request.insert(QStringLiteral("key"), key);
    return _error_of(ask(request));
}

QString Hook::watch(const QStringList& names)
{
    QJsonObject request = _request("watch");
    // An empty list is sent as [] and not left out; the test ends a recording this way.
    request.insert(QStringLiteral("names"), QJsonArray::fromStringList(names));
    return _error_of(ask(request));
}

QJsonArray Hook::watched()
{
    return ask(_request("watched")).value(QStringLiteral("shown")).toArray();
}

QList<QJsonObject> Hook::watched_from_start(const QString& socket, qint64 pid, const QString& name)
{
    // The file's name derives from the socket's: "hook" gives "hook.watched". A file that cannot
    // be opened gives the same empty list as a process that recorded nothing.
    QFile file(socket + QStringLiteral(".watched"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QJsonObject> shown;
    // A line is written whole at each change; one cut short by a launcher
    // that was ended while writing it is no JSON and passed over.
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        // A launcher and the one it restarts into can share the file, so entries are picked by
        // process. A broken or empty line has no "pid" and reads as 0, which no real `pid` equals.
        // An entry without `name` still adds an empty object, which reads as not visible.
        if (qint64(entry.value(QStringLiteral("pid")).toDouble()) == pid)
            shown.append(entry.value(QStringLiteral("shown")).toObject().value(name).toObject());
    }
    return shown;
}

QString Hook::shot(const QString& file)
{
    const QJsonObject answer = ask(_request("shot"));
    // Returns before the file is opened, so a failed shot does not empty an existing picture.
    if (QString error = _error_of(answer); !error.isEmpty())
        return error;
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        return QStringLiteral("%1 could not be written.").arg(file);
    out.write(QByteArray::fromBase64(answer.value(QStringLiteral("png")).toString().toLatin1()));
    return {};
}

qint64 Hook::pid()
{
    // A failed request has no "pid", which reads as 0; connect_to() relies on this to tell a live
    // launcher.
    return qint64(ask(_request("about")).value(QStringLiteral("pid")).toDouble());
}

// --- Launcher ---

void Launcher::stop_now()
{
    // The destructor ends just the child, so a test that adopted a process has to call this to end
    // that one too.
    stop(_process);
    // Also guards the kill() below, where 0 would signal the test's own process group and a
    // negative number other groups.
    if (_adopted <= 0)
        return;
    // The adopted process is no child of the test, so QProcess cannot wait for it and /proc is
    // asked instead. The state letter follows the name in brackets: "4711 (name) Z 1" counts as
    // gone, "4711 (name) S 1" does not.
    const auto gone = [pid = _adopted] {
        // Not there, or ended and waiting for whoever reaps it.
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        return !stat.open(QIODevice::ReadOnly) || stat.readAll().contains(") Z ");
    };
    ::kill(pid_t(_adopted), SIGTERM);
    if (!wait_for(gone, 5000)) {
        ::kill(pid_t(_adopted), SIGKILL);
        wait_for(gone, 5000);
    }
    // Forgotten, so a second call cannot signal an unrelated process that was given the same
    // number later.
    _adopted = 0;
}

QString Launcher::start(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment,
                        const QString& log_file)
{
    _ends_with_the_test(_process);
    _process.setProcessEnvironment(environment);
    // Appended, because a test may start the launcher several times with the same log.
    _process.setStandardOutputFile(log_file, QIODevice::Append);
    _process.setStandardErrorFile(log_file, QIODevice::Append);
    _process.start(program, arguments);
    // Success means that the process exists, not that its window or hook is ready;
    // Hook::connect_to() waits for the latter.
    if (!_process.waitForStarted(START_MS))
        return QStringLiteral("%1 did not start: %2").arg(program, _process.errorString());
    return {};
}

} // namespace e2e
