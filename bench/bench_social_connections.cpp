// How many social connections a velmora-server (or several behind a proxy)
// holds, and how fast it takes them. Two phases, which can run apart:
//  - sign-in: signs `count` players in with the development sign-in (page,
//    form, status) and writes their sessions, one a line;
//  - hold: opens one WebSocket per session, at most WINDOW handshakes under
//    way at once, says hello and counts those welcomed; then checks within
//    15 s that each still answers a ping, and pings them all once more when
//    they have: the first round waits behind whatever the servers still have
//    to do for the connect phase, the second shows an idle server's answer.
//    Bounded in time.
// Several hold processes started together, each with its own share of the
// sessions, go past one process's descriptor limit.
//  - accept: the cost of taking new players with many already connected: it
//    opens `open` connections (the first sessions of the file, from local
//    addresses 127.0.0.2 and up, past one address's ephemeral ports) and
//    waits for their welcome, then connects the last `new` sessions of the
//    file like `hold` and measures the welcome rate and the server's CPU time
//    (from /proc/<server pid>/stat) per welcomed connection.
// Usage:
//   bench_social_connections <http base> <target> <seconds>      (both phases)
//   bench_social_connections sign-in <http base> <count> <file>
//   bench_social_connections hold <http base> <file> <seconds>
//   bench_social_connections accept <http base> <file> <open> <new> <server pid>
// Prints: "signed in <n> players in <s> s (<r>/s)" for the first phase,
// "held <n> of <target> social connections (<r>/s welcomed, <s> s; pings
// answered in <s> s, again in <s> s)" for the
// second, and "accepted <n> of <new> with <open> open: <r>/s, <c> ms of server
// CPU each" for accept.
#include "process_usage.h"
#include "runtime/event_dispatcher.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

#include <cstdio>
#include <functional>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

// Sign-ins under way at once. Qt keeps at most six connections per host and
// manager: several managers sign players in side by side.
constexpr int SIGN_IN_WINDOW = 96;
constexpr int MANAGERS = 16;
// WebSocket handshakes and hellos under way at once.
constexpr int WINDOW = 512;
// How long the held connections have to answer a ping.
constexpr int PING_WAIT_MS = 15000;

QString _state()
{
    QString state;
    for (int i = 0; i < 4; ++i)
        state += QStringLiteral("%1").arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
    return state;
}

class SignIns : public QObject {
public:
    SignIns(QString base, int count, std::function<void(QStringList)> done)
        : _base(std::move(base)), _count(count), _done(std::move(done))
    {
        for (auto& network : _network)
            network.setAutoDeleteReplies(true);
    }

    void run()
    {
        _clock.start();
        for (int i = 0; i < SIGN_IN_WINDOW && _started < _count; ++i)
            _next();
    }

private:
    void _next()
    {
        const int n = _started++;
        QNetworkAccessManager& network = _network[n % MANAGERS];
        const QString state = _state();
        QNetworkReply* r = network.get(
            QNetworkRequest(QUrl(_base + QStringLiteral("/login?app=launcher&state=") + state)));
        connect(r, &QNetworkReply::finished, this, [this, &network, state, n] {
            QNetworkRequest form(QUrl(_base + QStringLiteral("/login")));
            form.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
            QNetworkReply* r2 = network.post(
                form, QStringLiteral("state=%1&name=load%2-%3").arg(state, _run_tag).arg(n).toUtf8());
            connect(r2, &QNetworkReply::finished, this, [this, &network, state] {
                QNetworkReply* r3 = network.get(
                    QNetworkRequest(QUrl(_base + QStringLiteral("/login/status?state=") + state)));
                connect(r3, &QNetworkReply::finished, this, [this, r3] {
                    const QString session =
                        QJsonDocument::fromJson(r3->readAll()).object().value(QStringLiteral("session")).toString();
                    if (!session.isEmpty())
                        _sessions.append(session);
                    _finished();
                });
            });
        });
    }

    void _finished()
    {
        ++_ended;
        if (_started < _count)
            return _next();
        if (_ended < _count)
            return;
        std::fprintf(stderr, "signed in %lld players in %.1f s (%.0f/s)\n", qint64(_sessions.size()),
                     _clock.elapsed() / 1000.0, _sessions.size() / std::max(0.001, _clock.elapsed() / 1000.0));
        _done(_sessions);
    }

    QString _base;
    int _count;
    std::function<void(QStringList)> _done;
    QNetworkAccessManager _network[MANAGERS];
    QElapsedTimer _clock;
    QStringList _sessions;
    // Names are the development sign-in's accounts: one tag per process and
    // run keeps the players of side-by-side processes apart.
    QString _run_tag = QString::number(QRandomGenerator::system()->generate() % 0xffffff, 16);
    int _started = 0;
    int _ended = 0;
};

class Holder : public QObject {
public:
    Holder(const QString& base, QStringList sessions, int target, int seconds)
        : _sessions(std::move(sessions)), _target(target), _seconds(seconds)
    {
        QString ws = base;
        _social = QUrl(ws.replace(QStringLiteral("http://"), QStringLiteral("ws://")) + QStringLiteral("/social"));
        _connections.resize(size_t(_sessions.size()));
    }

    // Called once the connect phase ends, with the welcomed connections and its seconds.
    std::function<void(int, double)> opened;

    void run()
    {
        _clock.start();
        // Time up: whatever is welcomed by then is checked and counted.
        QTimer::singleShot(_seconds * 1000, this, [this] { _hold(); });
        for (int i = 0; i < WINDOW && _opened < int(_sessions.size()); ++i)
            _open_next();
        if (_sessions.isEmpty())
            _hold();
    }

private:
    struct Connection {
        std::unique_ptr<QWebSocket> socket;
        bool welcomed = false;
        int pongs = 0;
    };

    void _open_next()
    {
        if (_done || _holding || _opened >= int(_sessions.size()))
            return;
        const int index = _opened++;
        auto socket = std::make_unique<QWebSocket>();
        QWebSocket* raw = socket.get();
        _connections[size_t(index)].socket = std::move(socket);
        connect(raw, &QWebSocket::connected, this, [raw, session = _sessions[index]] {
            raw->sendTextMessage(
                QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("op"), QStringLiteral("hello")},
                                                            {QStringLiteral("session"), session}})
                                      .toJson(QJsonDocument::Compact)));
        });
        connect(raw, &QWebSocket::textMessageReceived, this, [this, index](const QString& text) {
            Connection& c = _connections[size_t(index)];
            if (text == u"pong") {
                if (++c.pongs == _round && ++_ponged == _welcomed)
                    _round_answered();
                return;
            }
            if (!c.welcomed && text.contains(QStringLiteral("\"op\":\"welcome\""))) {
                c.welcomed = true;
                ++_welcomed;
                _settled();
            }
        });
        connect(raw, &QWebSocket::disconnected, this, [this, index] {
            Connection& c = _connections[size_t(index)];
            if (c.welcomed) {
                c.welcomed = false;
                --_welcomed;
            } else {
                ++_failed;
                _settled();
            }
        });
        raw->open(_social);
    }

    void _settled()
    {
        if (_welcomed + _failed >= int(_sessions.size()))
            return _hold();
        _open_next();
    }

    // Every welcomed connection pings; those that answer within the hold count.
    void _hold()
    {
        if (_holding || _done)
            return;
        _holding = true;
        _opened_ms = _clock.elapsed();
        if (opened)
            opened(_welcomed, double(_opened_ms) / 1000.0);
        _ping_all();
        QTimer::singleShot(PING_WAIT_MS, this, [this] { _finish(); });
    }

    void _ping_all()
    {
        ++_round;
        _ponged = 0;
        for (Connection& c : _connections) {
            if (c.socket && c.welcomed)
                c.socket->sendTextMessage(QStringLiteral("ping"));
        }
        _ping_clock.start();
    }

    void _round_answered()
    {
        _round_ms.push_back(_ping_clock.elapsed());
        if (_round == 1)
            return _ping_all();
        _finish();
    }

    void _finish()
    {
        if (_done)
            return;
        _done = true;
        int held = 0;
        for (const Connection& c : _connections)
            held += (c.welcomed && c.pongs > 0) ? 1 : 0;
        const double opened_s = double(_opened_ms ? _opened_ms : _clock.elapsed()) / 1000.0;
        // A round that did not finish in time counts until the end.
        const auto round_s = [this](size_t i) {
            return double(i < _round_ms.size() ? _round_ms[i] : _ping_clock.elapsed()) / 1000.0;
        };
        std::printf("held %d of %d social connections (%.0f/s welcomed, %.1f s; pings answered in %.1f s, again in "
                    "%.2f s)\n",
                    held, _target, opened_s > 0 ? _welcomed / opened_s : 0.0, opened_s, round_s(0), round_s(1));
        std::fflush(stdout);
        for (Connection& c : _connections) {
            if (c.socket)
                c.socket->abort();
        }
        QCoreApplication::exit(held > 0 ? 0 : 1);
    }

    QStringList _sessions;
    QUrl _social;
    int _target;
    int _seconds;
    std::vector<Connection> _connections;
    QElapsedTimer _clock;
    QElapsedTimer _ping_clock;
    qint64 _opened_ms = 0;
    int _opened = 0;
    int _ponged = 0; // connections that answered this round
    int _round = 0;
    std::vector<qint64> _round_ms;
    int _welcomed = 0;
    int _failed = 0;
    bool _holding = false;
    bool _done = false;
};

// A masked client text frame (RFC 6455), as a browser would send it.
QByteArray _text_frame(const QByteArray& payload)
{
    QByteArray frame;
    frame.append(char(0x81));
    if (payload.size() < 126) {
        frame.append(char(0x80 | payload.size()));
    } else {
        frame.append(char(0x80 | 126));
        frame.append(char((payload.size() >> 8) & 0xff));
        frame.append(char(payload.size() & 0xff));
    }
    const quint32 mask = QRandomGenerator::global()->generate();
    const char key[4] = {char(mask >> 24), char(mask >> 16), char(mask >> 8), char(mask)};
    frame.append(key, 4);
    for (qsizetype i = 0; i < payload.size(); ++i)
        frame.append(char(payload[i] ^ key[i % 4]));
    return frame;
}

// Connections already open while new ones are measured. Each speaks just
// enough WebSocket to say hello and see its welcome, from a socket bound to
// a chosen local address: one address has about 28 000 ephemeral ports
// towards one server port, and QWebSocket cannot choose its address.
class Background : public QObject {
public:
    Background(const QUrl& base, QStringList sessions, std::function<void()> done)
        : _host(base.host()), _port(quint16(base.port(80))), _sessions(std::move(sessions)), _done(std::move(done))
    {}

    void run()
    {
        if (_sessions.isEmpty())
            return _done();
        for (int i = 0; i < WINDOW && _opened < int(_sessions.size()); ++i)
            _open_next();
    }
    int welcomed() const { return _welcomed; }
    int failed() const { return _failed; }
    void close_all()
    {
        for (auto& socket : _sockets)
            socket->abort();
    }

private:
    static constexpr int PER_ADDRESS = 20000;

    void _open_next()
    {
        const int index = _opened++;
        auto socket = std::make_unique<QTcpSocket>();
        QTcpSocket* raw = socket.get();
        _sockets.push_back(std::move(socket));
        const quint32 local = (127u << 24) + 2u + quint32(index / PER_ADDRESS);
        if (!raw->bind(QHostAddress(local), 0)) {
            ++_failed;
            return _settled();
        }
        auto upgraded = std::make_shared<bool>(false);
        auto welcomed = std::make_shared<bool>(false);
        auto received = std::make_shared<QByteArray>();
        connect(raw, &QTcpSocket::connected, this, [this, raw] {
            raw->write("GET /social HTTP/1.1\r\nHost: " + _host.toLatin1() + ':' + QByteArray::number(_port)
                       + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        });
        connect(raw, &QTcpSocket::readyRead, this, [this, raw, index, upgraded, welcomed, received] {
            if (*welcomed) {
                raw->readAll(); // friend lists and news: not looked at
                return;
            }
            received->append(raw->readAll());
            if (!*upgraded) {
                const qsizetype end = received->indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                if (!received->startsWith("HTTP/1.1 101")) {
                    raw->abort();
                    return;
                }
                *upgraded = true;
                received->remove(0, end + 4);
                const QByteArray hello = QJsonDocument(QJsonObject{{QStringLiteral("op"), QStringLiteral("hello")},
                                                                   {QStringLiteral("session"), _sessions[index]}})
                                             .toJson(QJsonDocument::Compact);
                raw->write(_text_frame(hello));
            }
            if (received->contains("\"op\":\"welcome\"")) {
                *welcomed = true;
                received->clear();
                ++_welcomed;
                _settled();
            }
        });
        connect(raw, &QTcpSocket::disconnected, this, [this, welcomed] {
            if (*welcomed) {
                *welcomed = false;
                --_welcomed;
            } else {
                ++_failed;
                _settled();
            }
        });
        raw->connectToHost(_host, _port);
    }

    void _settled()
    {
        if (_welcomed + _failed >= int(_sessions.size())) {
            if (!_finished) {
                _finished = true;
                _done();
            }
            return;
        }
        if (_opened < int(_sessions.size()))
            _open_next();
    }

    QString _host;
    quint16 _port;
    QStringList _sessions;
    std::function<void()> _done;
    std::vector<std::unique_ptr<QTcpSocket>> _sockets;
    int _opened = 0;
    int _welcomed = 0;
    int _failed = 0;
    bool _finished = false;
};

int _usage()
{
    std::fputs("usage: bench_social_connections <http base> <target> <seconds>\n"
               "       bench_social_connections sign-in <http base> <count> <file>\n"
               "       bench_social_connections hold <http base> <file> <seconds>\n"
               "       bench_social_connections accept <http base> <file> <open> <new> <server pid>\n",
               stderr);
    return 2;
}

QStringList _read_sessions(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

} // namespace

int main(int argc, char** argv)
{
    // Ten thousand sockets in one client: its loop must not poll them all on every pass.
    runtime::install_event_dispatcher();
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    std::unique_ptr<SignIns> sign_ins;
    std::unique_ptr<Holder> holder;
    std::unique_ptr<Background> background;
    double cpu_before = 0;
    if (args.size() == 5 && args[1] == u"sign-in") {
        const QString path = args[4];
        sign_ins = std::make_unique<SignIns>(args[2], args[3].toInt(), [path](const QStringList& sessions) {
            QFile file(path);
            const bool ok = file.open(QIODevice::WriteOnly | QIODevice::Truncate)
                            && file.write(sessions.join(u'\n').toLatin1() + '\n') > 0;
            QCoreApplication::exit(ok && !sessions.isEmpty() ? 0 : 1);
        });
    } else if (args.size() == 5 && args[1] == u"hold") {
        const QStringList sessions = _read_sessions(args[3]);
        holder = std::make_unique<Holder>(args[2], sessions, int(sessions.size()), args[4].toInt());
    } else if (args.size() == 7 && args[1] == u"accept") {
        const QStringList sessions = _read_sessions(args[3]);
        const int open = args[4].toInt();
        const int fresh = args[5].toInt();
        const qint64 pid = args[6].toLongLong();
        if (open < 0 || fresh <= 0 || sessions.size() < open + fresh) {
            std::fprintf(stderr, "accept: %d open and %d new need as many sessions\n", open, fresh);
            return 2;
        }
        holder = std::make_unique<Holder>(args[2], sessions.mid(sessions.size() - fresh), fresh, 120);
        background = std::make_unique<Background>(QUrl(args[2]), sessions.mid(0, open), [&, open, fresh, pid] {
            std::fprintf(stderr, "%d of %d open (%d failed)\n", background->welcomed(), open, background->failed());
            cpu_before = bench::cpu_seconds(pid) * 1000.0;
            holder->opened = [&, fresh, pid](int welcomed, double seconds) {
                const double cpu = bench::cpu_seconds(pid) * 1000.0 - cpu_before;
                std::printf("accepted %d of %d with %d open: %.0f/s, %.3f ms of server CPU each\n", welcomed, fresh,
                            background->welcomed(), seconds > 0 ? welcomed / seconds : 0.0,
                            cpu / std::max(1, welcomed));
                std::fflush(stdout);
            };
            holder->run();
        });
    } else if (args.size() == 4) {
        const QString base = args[1];
        const int target = args[2].toInt();
        const int seconds = args[3].toInt();
        sign_ins = std::make_unique<SignIns>(base, target,
                                             [&holder, base, target, seconds](const QStringList& sessions) {
                                                 holder = std::make_unique<Holder>(base, sessions, target, seconds);
                                                 holder->run();
                                             });
    } else {
        return _usage();
    }
    QTimer::singleShot(0, &app, [&] {
        if (background)
            background->run();
        else if (sign_ins)
            sign_ins->run();
        else
            holder->run();
    });
    return QCoreApplication::exec();
}
