// How many social connections a velmora-server (or several behind a proxy)
// holds, and how fast it takes them. Two phases, which can run apart:
//  - sign-in: signs `count` players in with the development sign-in (page,
//    form, status) and writes their sessions, one a line;
//  - hold: opens one WebSocket per session, at most WINDOW handshakes under
//    way at once, says hello and counts those welcomed; then checks over 3 s
//    that each still answers a ping. Bounded in time.
// Several hold processes started together, each with its own share of the
// sessions, go past one process's descriptor limit.
// Usage:
//   bench_social_connections <http base> <target> <seconds>      (both phases)
//   bench_social_connections sign-in <http base> <count> <file>
//   bench_social_connections hold <http base> <file> <seconds>
// Prints: "signed in <n> players in <s> s (<r>/s)" for the first phase and
// "held <n> of <target> social connections (<r>/s welcomed, <s> s)" for the second.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

#include <cstdio>
#include <functional>
#include <memory>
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
        bool ponged = false;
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
                c.ponged = true;
                if (++_ponged == _welcomed)
                    _finish();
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
        for (Connection& c : _connections) {
            if (c.socket && c.welcomed)
                c.socket->sendTextMessage(QStringLiteral("ping"));
        }
        _ping_clock.start();
        QTimer::singleShot(PING_WAIT_MS, this, [this] { _finish(); });
    }

    void _finish()
    {
        if (_done)
            return;
        _done = true;
        int held = 0;
        for (const Connection& c : _connections)
            held += (c.welcomed && c.ponged) ? 1 : 0;
        const double opened_s = double(_opened_ms ? _opened_ms : _clock.elapsed()) / 1000.0;
        std::printf("held %d of %d social connections (%.0f/s welcomed, %.1f s; pings answered in %.1f s)\n", held,
                    _target, opened_s > 0 ? _welcomed / opened_s : 0.0, opened_s, _ping_clock.elapsed() / 1000.0);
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
    int _ponged = 0;
    int _welcomed = 0;
    int _failed = 0;
    bool _holding = false;
    bool _done = false;
};

int _usage()
{
    std::fputs("usage: bench_social_connections <http base> <target> <seconds>\n"
               "       bench_social_connections sign-in <http base> <count> <file>\n"
               "       bench_social_connections hold <http base> <file> <seconds>\n",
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
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    std::unique_ptr<SignIns> sign_ins;
    std::unique_ptr<Holder> holder;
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
        if (sign_ins)
            sign_ins->run();
        else
            holder->run();
    });
    return QCoreApplication::exec();
}
