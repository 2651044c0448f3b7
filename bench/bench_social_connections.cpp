// How many social connections a velmora-server holds: signs players in with
// the development sign-in, opens one WebSocket per player, says hello, and
// counts those welcomed; then checks over 3 s that each still
// answers a ping. Bounded in time: it stops at the target, at the first wave
// that gains nothing, or when the time is up, whichever comes first.
// Usage: bench_social_connections <http base> <target> <seconds>
// Prints: "held <n> of <target> social connections (<opened>/s welcomed, <s> s)".
#include <QCoreApplication>
#include <QElapsedTimer>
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

constexpr int WAVE = 250;
// Qt keeps at most six connections per host and manager: several managers
// sign players in side by side.
constexpr int MANAGERS = 8;

QString _state()
{
    QString state;
    for (int i = 0; i < 4; ++i)
        state += QStringLiteral("%1").arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
    return state;
}

class Holder : public QObject {
public:
    Holder(QString base, int target, int seconds) : _base(std::move(base)), _target(target), _seconds(seconds)
    {
        _social = QUrl(_base.replace(QStringLiteral("http://"), QStringLiteral("ws://")) + QStringLiteral("/social"));
        _base.replace(QStringLiteral("ws://"), QStringLiteral("http://"));
        for (auto& network : _network)
            network.setAutoDeleteReplies(true);
    }

    void run()
    {
        _clock.start();
        // Time up: whatever is welcomed by then is checked and counted.
        QTimer::singleShot(_seconds * 1000, this, [this] { _hold(); });
        _wave();
    }

private:
    struct Connection {
        std::unique_ptr<QWebSocket> socket;
        bool welcomed = false;
        bool ponged = false;
    };

    // Signs one player in: page, form, status.
    void _sign_in(int n, std::function<void(QString)> done)
    {
        QNetworkAccessManager& network = _network[n % MANAGERS];
        const QString state = _state();
        const QUrl page(_base + QStringLiteral("/login?app=launcher&state=") + state);
        QNetworkReply* r = network.get(QNetworkRequest(page));
        connect(r, &QNetworkReply::finished, this, [this, &network, state, n, done] {
            QNetworkRequest form(QUrl(_base + QStringLiteral("/login")));
            form.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
            QNetworkReply* r2 = network.post(form, QStringLiteral("state=%1&name=load%2").arg(state).arg(n).toUtf8());
            connect(r2, &QNetworkReply::finished, this, [this, &network, state, done] {
                QNetworkReply* r3 = network.get(
                    QNetworkRequest(QUrl(_base + QStringLiteral("/login/status?state=") + state)));
                connect(r3, &QNetworkReply::finished, this, [r3, done] {
                    done(QJsonDocument::fromJson(r3->readAll()).object().value(QStringLiteral("session")).toString());
                });
            });
        });
    }

    void _wave()
    {
        if (_done)
            return;
        const int start = int(_connections.size());
        const int count = std::min(WAVE, _target - start);
        if (count <= 0)
            return _hold();
        _pending = count;
        _welcomed_before = _welcomed;
        for (int i = 0; i < count; ++i) {
            _connections.push_back(Connection{});
            const int index = start + i;
            _sign_in(index, [this, index](const QString& session) { _open(index, session); });
        }
    }

    void _open(int index, const QString& session)
    {
        if (_done)
            return;
        if (session.isEmpty())
            return _settled();
        auto socket = std::make_unique<QWebSocket>();
        QWebSocket* raw = socket.get();
        _connections[index].socket = std::move(socket);
        connect(raw, &QWebSocket::connected, this, [raw, session] {
            raw->sendTextMessage(
                QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("op"), QStringLiteral("hello")},
                                                            {QStringLiteral("session"), session}})
                                      .toJson(QJsonDocument::Compact)));
        });
        connect(raw, &QWebSocket::textMessageReceived, this, [this, index](const QString& text) {
            Connection& c = _connections[index];
            if (text == u"pong") {
                c.ponged = true;
                return;
            }
            if (!c.welcomed && text.contains(QStringLiteral("\"op\":\"welcome\""))) {
                c.welcomed = true;
                ++_welcomed;
                _settled();
            }
        });
        connect(raw, &QWebSocket::disconnected, this, [this, index] {
            Connection& c = _connections[index];
            if (c.welcomed) {
                c.welcomed = false;
                --_welcomed;
            } else {
                _settled();
            }
        });
        raw->open(_social);
    }

    void _settled()
    {
        if (--_pending > 0 || _done)
            return;
        if (_welcomed == _welcomed_before) // the wave gained nothing: the server is full
            return _hold();
        _wave();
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
        QTimer::singleShot(3000, this, [this] { _finish(); });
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
        std::printf("held %d of %d social connections (%.0f/s welcomed, %.1f s)\n", held, _target,
                    opened_s > 0 ? _welcomed / opened_s : 0.0, opened_s);
        std::fflush(stdout);
        for (Connection& c : _connections) {
            if (c.socket)
                c.socket->abort();
        }
        QCoreApplication::exit(held > 0 ? 0 : 1);
    }

    QString _base;
    QUrl _social;
    int _target;
    int _seconds;
    QNetworkAccessManager _network[MANAGERS];
    std::vector<Connection> _connections;
    QElapsedTimer _clock;
    qint64 _opened_ms = 0;
    int _pending = 0;
    int _welcomed = 0;
    int _welcomed_before = 0;
    bool _holding = false;
    bool _done = false;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fputs("usage: bench_social_connections <http base> <target> <seconds>\n", stderr);
        return 2;
    }
    Holder holder(QString::fromLocal8Bit(argv[1]), QByteArray(argv[2]).toInt(), QByteArray(argv[3]).toInt());
    QTimer::singleShot(0, &holder, [&holder] { holder.run(); });
    return QCoreApplication::exec();
}
