/*
 * Drives the launcher's window from a program: it starts a local demo server as a child process,
 * signs users in over HTTP, and builds the runtime and window in this process on a clock moved by
 * hand. A mirror serves one file but holds its body back, so a download can be stopped partway,
 * and a written catalogue points a build at that mirror. The server must be started before
 * requests are made to it, and the mirror before its URL is taken. Waiting for replies and
 * conditions is done by running the Qt event loop.
 */
#include "driver.h"

#include "launcher/pck_runner.h"
#include "launcher/platform.h"
#include "runtime/app.h"
#include "runtime/crypto.h"
#include "runtime/frame_clock.h"
#include "runtime/main_window.h"
#include "runtime/scenes.h"
#include "runtime/tree.h"
#include "window/main.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

#include <csignal>
#include <sys/prctl.h>

namespace shots {

namespace {

constexpr int SERVER_START_MS = 15000;
constexpr int REQUEST_MS = 10000;

} // namespace

Server::Server(QStringList extra_options) : _extra_options(std::move(extra_options)) {}

// Asks the server to end and kills it if it is still there after 3 seconds, so destruction can
// block for up to about 6 seconds.
Server::~Server()
{
    if (_process.state() != QProcess::NotRunning) {
        _process.terminate();
        if (!_process.waitForFinished(3000)) {
            _process.kill();
            _process.waitForFinished(3000);
        }
    }
}

// Port 0 lets the system choose a free port, so several servers can run side by side; the real
// address is then read from the server's standard output. On success `_url` is set, which the
// requests need.
QString Server::start()
{
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/velmora-server");
    if (!_data.isValid())
        return QStringLiteral("No folder for the server's data could be made.");
    QStringList arguments{QStringLiteral("--listen"),    QStringLiteral("127.0.0.1:0"), QStringLiteral("--demo"),
                          QStringLiteral("--dev-login"), QStringLiteral("--data"),      _data.path()};
    arguments << _extra_options;
    _process.setProcessChannelMode(QProcess::SeparateChannels);
    // The server ends with the program that started it, also when that one
    // dies without its destructors (a crash, a test stopped by its time
    // limit), so no server is left running.
    _process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    _process.start(program, arguments);
    if (!_process.waitForStarted(SERVER_START_MS))
        return QStringLiteral("The server %1 did not start: %2").arg(program, _process.errorString());
    // The server prints its address once it listens.
    static const QRegularExpression address(QStringLiteral("on (http://127\\.0\\.0\\.1:\\d+)"));
    QByteArray output;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < SERVER_START_MS) {
        if (_process.canReadLine() || _process.waitForReadyRead(200)) {
            output += _process.readAll();
            const QRegularExpressionMatch match = address.match(QString::fromUtf8(output));
            if (match.hasMatch()) {
                _url = match.captured(1);
                return {};
            }
        }
        if (_process.state() == QProcess::NotRunning)
            break;
    }
    return QStringLiteral("The server did not say where it listens: %1 %2")
        .arg(QString::fromUtf8(output), QString::fromUtf8(_process.readAllStandardError()));
}

// Blocks by running a nested event loop, in which the program's other timers and signals go on
// firing. Network errors and HTTP status are not reported: after a failure or the time limit the
// caller gets whatever body can be read, possibly none. `body` is used for POST alone.
QByteArray Server::_request(const QString& method, const QString& path_or_url, const QByteArray& body,
                            const QByteArray& content_type)
{
    const QUrl url = path_or_url.startsWith(QLatin1String("http")) ? QUrl(path_or_url) : QUrl(_url + path_or_url);
    QNetworkRequest request(url);
    request.setTransferTimeout(REQUEST_MS);
    if (!content_type.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, content_type);
    QNetworkReply* reply = method == QLatin1String("POST") ? _network.post(request, body) : _network.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A reply that had already finished would not signal again, and the loop would then not end.
    if (!reply->isFinished())
        loop.exec();
    const QByteArray answer = reply->readAll();
    reply->deleteLater();
    return answer;
}

QString Server::operate(const QStringList& arguments)
{
    QProcess command;
    command.setProcessChannelMode(QProcess::MergedChannels);
    command.start(QCoreApplication::applicationDirPath() + QStringLiteral("/velmora-server"),
                  QStringList{QStringLiteral("--data"), _data.path()} + arguments);
    if (!command.waitForFinished(SERVER_START_MS) || command.exitStatus() != QProcess::NormalExit
        || command.exitCode() != 0)
        return QStringLiteral("velmora-server %1 failed: %2")
            .arg(arguments.join(QLatin1Char(' ')), QString::fromUtf8(command.readAll()));
    return {};
}

QJsonObject Server::info()
{
    return QJsonDocument::fromJson(_request(QStringLiteral("GET"), QStringLiteral("/launcher/info"))).object();
}

// Plays the browser's part: opens the login page, then posts its form with the `state` taken from
// the URL. An empty result says that the URL held a state, not that the server accepted the name.
QString Server::sign_in_as(const QString& login_url, const QString& name)
{
    const QString state = QUrlQuery(QUrl(login_url)).queryItemValue(QStringLiteral("state"));
    if (state.isEmpty())
        return QStringLiteral("The login page was opened without a sign-in state: %1").arg(login_url);
    _request(QStringLiteral("GET"), login_url);
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("state"), state);
    form.addQueryItem(QStringLiteral("name"), name);
    _request(QStringLiteral("POST"), QStringLiteral("/login"), form.toString(QUrl::FullyEncoded).toUtf8(),
             QByteArrayLiteral("application/x-www-form-urlencoded"));
    return {};
}

// Makes its own state, 16 random bytes as 32 hexadecimal digits, signs in with it and asks the
// status page for the outcome. Without a session in the answer the pattern captures nothing and
// the result is empty.
QString Server::new_session(const QString& name)
{
    const QString state = QString::fromLatin1(runtime::crypto::random_bytes(16).toHex());
    if (!sign_in_as(_url + QStringLiteral("/login?app=launcher&state=") + state, name).isEmpty())
        return {};
    const QByteArray status = _request(QStringLiteral("GET"), QStringLiteral("/login/status?state=") + state);
    static const QRegularExpression session(QStringLiteral("\"session\"\\s*:\\s*\"([^\"]+)\""));
    return session.match(QString::fromUtf8(status)).captured(1);
}

// One connection to the mirror. `answered` turns true once the response head for a body is
// written, and `position` is the next file offset to send. A request turned away with 416 stays
// unanswered, so feeding and counting skip it.
struct HeldMirror::Request {
    std::unique_ptr<QTcpSocket> socket;
    QByteArray head;
    bool answered = false;
    QFile body;
    qint64 position = 0;
};

// The size is taken once here, so the file must be complete by now and must not change while the
// mirror serves it.
HeldMirror::HeldMirror(QString file) : _file(std::move(file)), _size(QFileInfo(_file).size())
{
    connect(&_listener, &QTcpServer::newConnection, this, &HeldMirror::_accept);
}

HeldMirror::~HeldMirror()
{
    cut();
}

QString HeldMirror::start()
{
    if (!QFileInfo(_file).isFile())
        return QStringLiteral("The mirror has no file %1.").arg(_file);
    if (!_listener.listen(QHostAddress::LocalHost, 0))
        return QStringLiteral("The mirror cannot listen: %1").arg(_listener.errorString());
    return {};
}

QString HeldMirror::url() const
{
    return QStringLiteral("http://127.0.0.1:%1/%2").arg(_listener.serverPort()).arg(QFileInfo(_file).fileName());
}

int HeldMirror::open_requests() const
{
    return int(std::count_if(_requests.begin(), _requests.end(), [](const auto& request) {
        return request->answered && request->socket->state() == QAbstractSocket::ConnectedState;
    }));
}

void HeldMirror::_accept()
{
    while (QTcpSocket* socket = _listener.nextPendingConnection()) {
        if (refusing) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto request = std::make_unique<Request>();
        request->socket.reset(socket);
        // The lambda below keeps this plain pointer. It stays valid when `_requests` grows, since
        // that holds pointers to the requests, and the connection goes away with the socket, which
        // the request owns.
        Request* raw = request.get();
        connect(socket, &QTcpSocket::readyRead, this, [this, raw] { _read_head(*raw); });
        _requests.push_back(std::move(request));
    }
}

void HeldMirror::_read_head(Request& request)
{
    if (request.answered)
        return;
    request.head += request.socket->readAll();
    if (!request.head.contains("\r\n\r\n"))
        return;
    // Without a Range header nothing is captured and `from` is 0, which asks for the whole file.
    // For a file of 1000 bytes, "bytes=400-" is answered with "bytes 400-999/1000" and a length of
    // 600, and "bytes=1000-" with 416.
    static const QRegularExpression range(QStringLiteral("(?im)^range:\\s*bytes=(\\d+)-"));
    const qint64 from = range.match(QString::fromLatin1(request.head)).captured(1).toLongLong();
    range_starts << from;
    request.body.setFileName(_file);
    QByteArray answer;
    if (from >= _size && from > 0) {
        answer = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" + QByteArray::number(_size)
                 + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        request.socket->write(answer);
        request.socket->disconnectFromHost();
        return;
    }
    if (!request.body.open(QIODevice::ReadOnly) || !request.body.seek(from)) {
        request.socket->abort();
        return;
    }
    request.position = from;
    if (from > 0) {
        answer = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + QByteArray::number(from) + '-'
                 + QByteArray::number(_size - 1) + '/' + QByteArray::number(_size) + "\r\n";
    } else {
        answer = "HTTP/1.1 200 OK\r\n";
    }
    answer += "Content-Type: application/octet-stream\r\nContent-Length: " + QByteArray::number(_size - from)
              + "\r\nConnection: close\r\n\r\n";
    // The head goes out alone; the body waits for feed(), so the client sees a download that has
    // begun but stands still.
    request.socket->write(answer);
    request.answered = true;
}

// `bytes` is the allowance of each open request, not a total shared between them.
void HeldMirror::feed(qint64 bytes)
{
    for (const auto& request : _requests) {
        if (request->answered && request->socket->state() == QAbstractSocket::ConnectedState)
            _send(*request, bytes);
    }
}

void HeldMirror::_send(Request& request, qint64 bytes)
{
    const qint64 wanted = std::min(bytes, _size - request.position);
    if (wanted <= 0)
        return;
    const QByteArray piece = request.body.read(wanted);
    request.socket->write(piece);
    request.position += piece.size();
    // disconnectFromHost still sends what is buffered before it closes, unlike the abort in cut().
    // With 1000 bytes in the file and 900 sent, feed(300) sends the last 100 and ends here.
    if (request.position >= _size)
        request.socket->disconnectFromHost();
}

// Aborting drops unsent data, so a client in mid-download gets fewer bytes than the Content-Length
// promised. The listener stays open, and unless `refusing` is set the client can connect again and
// resume with a Range header.
void HeldMirror::cut()
{
    for (const auto& request : _requests)
        request->socket->abort();
    _requests.clear();
}

// Writes a catalogue in which the stable channel has a build for this platform, fetched from the
// mirror, and the early channel has one for another platform alone. Versions come from `info`. The
// folder `files` must exist already, as opening a file for writing does not create it.
QString write_held_catalogue(const QString& folder, const QJsonObject& info, const HeldMirror& mirror)
{
    const QDir files(QDir(folder).filePath(QStringLiteral("files")));
    const QJsonObject channels = info.value(QStringLiteral("channels")).toObject();
    const auto version_of = [&channels](const char* key) {
        return channels.value(QLatin1String(key)).toObject().value(QStringLiteral("version")).toString();
    };
    const QString other_name = QStringLiteral("velmora-demo-early-other.zip");
    QFile other(files.filePath(other_name));
    if (!other.open(QIODevice::WriteOnly) || other.write("PK") != 2)
        return QStringLiteral("cannot write %1").arg(other.fileName());
    other.close();
    const QString here = platform::key();
    const QString elsewhere = here == QLatin1String("windows") ? QStringLiteral("macos") : QStringLiteral("windows");
    const QJsonObject stable{{QStringLiteral("kind"), QStringLiteral("appimage")},
                             {QStringLiteral("file"), QFileInfo(mirror.file()).fileName()},
                             {QStringLiteral("mirror"), mirror.url()}};
    const QJsonObject early{{QStringLiteral("kind"), QStringLiteral("zip")},
                            {QStringLiteral("file"), other_name},
                            {QStringLiteral("exec"), QStringLiteral("QuintarVelmora/velmora-demo")}};
    QJsonObject catalogue{
        {QStringLiteral("channels"),
         QJsonObject{
             {QStringLiteral("stable"), QJsonObject{{QStringLiteral("version"), version_of("stable")},
                                                    {QStringLiteral("builds"), QJsonObject{{here, stable}}}}},
             {QStringLiteral("early"), QJsonObject{{QStringLiteral("version"), version_of("early")},
                                                   {QStringLiteral("builds"), QJsonObject{{elsewhere, early}}}}}}}};
    // A member that `info` lacks is undefined, and inserting an undefined value leaves the key
    // out.
    for (const char* member : {"slides", "news", "regions"})
        catalogue.insert(QLatin1String(member), info.value(QLatin1String(member)));
    QFile file(QDir(folder).filePath(QStringLiteral("catalog.json")));
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(catalogue).toJson()) < 0)
        return QStringLiteral("cannot write %1").arg(file.fileName());
    return {};
}

QString unreachable_server()
{
    // A port the system just handed out and that is closed again: nothing
    // listens there for the moment the tool needs.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("http://127.0.0.1:%1").arg(port);
}

// The order matters: the environment variable and the prepared files are in place before the App
// is built, and clock, App and window follow one another because each is given the one before it.
// The closing run lets the new window go through six frames.
Launch::Launch(const Options& options)
{
    qputenv("VELMORA_USER_DATA", _user_data.path().toUtf8());
    if (options.prepare)
        options.prepare(_user_data.path());
    QStringList command_line{QCoreApplication::applicationFilePath(), QStringLiteral("--")};
    if (!options.server.isEmpty())
        command_line << QStringLiteral("--server=") + options.server;
    command_line << options.user_options;
    _clock = std::make_unique<runtime::FrameClock>(runtime::FrameClock::Mode::Manual);
    // The server stamps presence and messages with the real time: the
    // window's "5 min" and "last seen" count from the same now.
    _clock->set_unix_time_ms(QDateTime::currentMSecsSinceEpoch());
    _app = std::make_unique<runtime::App>(command_line, _clock.get());
    _main_window = std::make_unique<runtime::MainWindow>(*_app);
    _main_window->window()->resize(options.size);
    // As the launcher module does: the global nodes a game run inside the
    // launcher re-equips.
    pck_runner::add_global_nodes(_app->tree());
    _app->scenes().register_scene(QStringLiteral("launcher/main"),
                                  [](runtime::App& app) -> QWidget* { return new LauncherWindow(app); });
    if (!_app->scenes().change_now(QStringLiteral("launcher/main")))
        qFatal("the launcher's window could not be built");
    run(0.1);
}

Launch::~Launch()
{
    _main_window.reset(); // the window goes first, as in the executable
    // The App was given a plain pointer to the clock, so the clock has to outlive it.
    _app.reset();
    _clock.reset();
    QCoreApplication::processEvents();
    qunsetenv("VELMORA_USER_DATA");
}

QWidget* Launch::window()
{
    return _main_window->window();
}

QWidget* Launch::root()
{
    return _main_window->root();
}

QObject* Launch::find_object(const QString& name)
{
    return window()->findChild<QObject*>(name);
}

void Launch::run(double seconds)
{
    const double step = 1.0 / 60.0;
    // The small tolerance absorbs rounding: six steps of 1/60 may add up to slightly less than
    // 0.1, and without it run(0.1) could take a seventh frame. Time moves in whole frames, so
    // run(0.02) takes two.
    for (double done = 0; done < seconds - 1e-9; done += step) {
        QCoreApplication::processEvents();
        _clock->tick(step);
    }
    QCoreApplication::processEvents();
}

bool Launch::run_until(const std::function<bool()>& done, int io_ms)
{
    // Frames of a millisecond each: services take their steps and replies
    // are handled, while the window's own timers (a toast's 6 s) stay put.
    QElapsedTimer waited;
    waited.start();
    // The condition is tested before the time limit, so one that already holds returns at once and
    // a late success still counts. A round takes about 2 ms of real time and moves the clock by 1
    // ms, so an `io_ms` of 2000 moves it by about one second at most.
    while (!done()) {
        if (waited.elapsed() > io_ms)
            return false;
        QEventLoop loop;
        QTimer::singleShot(2, &loop, &QEventLoop::quit);
        loop.exec();
        _clock->tick(0.001);
    }
    QCoreApplication::processEvents();
    return true;
}

QImage Launch::grab()
{
    QCoreApplication::processEvents();
    QImage picture = window()->grab().toImage();
    // An open drop-down is a window of its own: it goes over the picture
    // where it shows on the screen.
    QPainter painter(&picture);
    for (QWidget* top : QApplication::topLevelWidgets()) {
        // Popups are placed by screen position: with the window at (100, 50), a drop-down at (140,
        // 250) is drawn at (40, 200). Parts that reach beyond the window are cut off.
        if (top != window() && top->isVisible() && top->windowType() == Qt::Popup)
            painter.drawPixmap(window()->mapFromGlobal(top->pos()), top->grab());
    }
    return picture;
}

} // namespace shots
