// Latency of direct messages between players on two different servers of
// one service: `pairs` friends, each sender on the first server, each
// recipient on the second, every sender sending `per_sender` messages a
// second (the social rate allows five) for `seconds`; half the senders on
// each server. The time of each
// message is taken from the send to its arrival, in this one process.
// Usage: bench_cross_delivery <http base one> <http base two> <pairs> <per_sender> <seconds>
// Prints: "<n> messages at <rate>/s: median <ms> ms, 99th percentile <ms> ms".
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QSet>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

QString _json(const QJsonObject& o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// The index of a player in _players fixes its role, even for a sender and odd for a recipient, and
// also its server. The session is empty until the last sign-in reply and the id until the welcome.
// The socket is held by pointer because a QWebSocket can be neither copied nor moved.
struct Player {
    QString session;
    QString id;
    std::unique_ptr<QWebSocket> socket;
    bool welcomed = false;
};

// Runs as a chain of callbacks on one event loop: _sign_in and _connect for each player, _befriend
// after the last welcome, _start_sending once every sender has seen its friend online, and _report
// three seconds after sending ends. The _welcomed count and the size of _friends are the gates
// between the stages, so one stalled player holds back the whole run until the time limit in main.
// With a single thread, the shared counters need no lock.
class Bench : public QObject {
public:
    Bench(QString one, QString two, int pairs, double per_sender, int seconds)
        : _bases{std::move(one), std::move(two)}, _pairs(pairs), _per_sender(per_sender), _seconds(seconds)
    {
        _players.resize(size_t(pairs) * 2);
        _network.setAutoDeleteReplies(true);
    }

    void run()
    {
        // Started once and never restarted: the send stamps and the arrival times are both read
        // from this clock, so their difference needs no agreement between the clocks of the two
        // servers.
        _clock.start();
        for (int i = 0; i < int(_players.size()); ++i)
            _sign_in(i);
    }

private:
    // Players 2k and 2k+1 are a pair: sender and recipient, on different
    // servers, the senders spread over both.
    QString _base(int index) const { return _bases[(index + index / 2) % 2]; }

    void _sign_in(int index)
    {
        QString state;
        // Four 32-bit values, each padded to eight hex digits, give a state of 32 characters. It
        // ties together the three requests of one sign-in.
        for (int i = 0; i < 4; ++i)
            state += QStringLiteral("%1").arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
        const QString base = _base(index);
        QNetworkReply* page = _network.get(
            QNetworkRequest(QUrl(base + QStringLiteral("/login?app=launcher&state=") + state)));
        // The three requests are nested because each must finish before the next is sent: the
        // login page, the form post, then the status that carries the session. Replies delete
        // themselves after finished, so the status has to be read inside its handler.
        connect(page, &QNetworkReply::finished, this, [this, base, state, index] {
            QNetworkRequest form(QUrl(base + QStringLiteral("/login")));
            form.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
            QNetworkReply* post = _network.post(
                form, QStringLiteral("state=%1&name=cross%2-%3").arg(state, _run_tag).arg(index).toUtf8());
            connect(post, &QNetworkReply::finished, this, [this, base, state, index] {
                QNetworkReply* status = _network.get(
                    QNetworkRequest(QUrl(base + QStringLiteral("/login/status?state=") + state)));
                connect(status, &QNetworkReply::finished, this, [this, status, index] {
                    _players[size_t(index)].session =
                        QJsonDocument::fromJson(status->readAll()).object().value(QStringLiteral("session")).toString();
                    _connect(index);
                });
            });
        });
    }

    void _connect(int index)
    {
        Player& p = _players[size_t(index)];
        p.socket = std::make_unique<QWebSocket>();
        QWebSocket* socket = p.socket.get();
        // The session is captured by value and sent as the first message once the socket opens.
        // The server's answer to it, the welcome, is what advances the run.
        connect(socket, &QWebSocket::connected, this, [socket, session = p.session] {
            socket->sendTextMessage(
                _json({{QStringLiteral("op"), QStringLiteral("hello")}, {QStringLiteral("session"), session}}));
        });
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this, index](const QString& text) { _on_text(index, text); });
        QString url = _base(index);
        p.socket->open(
            QUrl(url.replace(QStringLiteral("http://"), QStringLiteral("ws://")) + QStringLiteral("/social")));
    }

    void _on_text(int index, const QString& text)
    {
        const QJsonObject m = QJsonDocument::fromJson(text.toUtf8()).object();
        const QString op = m.value(QStringLiteral("op")).toString();
        Player& p = _players[size_t(index)];
        // The flag lets a player count once, even if a second welcome comes. When the count
        // reaches the number of players all ids are known, which _befriend and the friend checks
        // below rely on.
        if (op == u"welcome" && !p.welcomed) {
            p.welcomed = true;
            p.id = m.value(QStringLiteral("id")).toString();
            if (++_welcomed == int(_players.size()))
                _befriend();
        } else if (op == u"friends" && index % 2 == 1 && _befriending) {
            // The recipient accepts its sender's request as soon as it shows.
            const QString from = _players[size_t(index - 1)].id;
            // These are matches on the raw text, so they depend on compact JSON without spaces.
            // The second one asks for an incoming list that is not empty.
            if (text.contains(from) && text.contains(QStringLiteral("\"incoming\":[{")))
                p.socket->sendTextMessage(
                    _json({{QStringLiteral("op"), QStringLiteral("friend_accept")}, {QStringLiteral("id"), from}}));
        } else if (op == u"friends" && index % 2 == 0 && _befriending && !_friends.contains(index)) {
            // A sender counts once both its recipient's id and an online status occur in the same
            // message. The set keeps a repeated list from counting twice, so _start_sending runs a
            // single time.
            if (text.contains(_players[size_t(index + 1)].id)
                && text.contains(QStringLiteral("\"status\":\"online\""))) {
                _friends.insert(index);
                if (_friends.size() == _pairs)
                    _start_sending();
            }
        } else if (op == u"error" || op == u"notice") {
            if (_complaints++ < 3)
                std::fprintf(stderr, "player %d was told: %s\n", index, qPrintable(text));
        } else if (op == u"dm" && index % 2 == 1 && _sending) {
            // The message text is the sender's clock reading in nanoseconds. A stamp of 5000000
            // that arrives at 7500000 gives 2.5 ms. _sending stays true after the timer stops, so
            // late arrivals still count.
            const qint64 sent =
                m.value(QStringLiteral("message")).toObject().value(QStringLiteral("text")).toString().toLongLong();
            _latencies.push_back(double(_clock.nsecsElapsed() - sent) / 1e6);
        }
    }

    void _befriend()
    {
        std::fprintf(stderr, "signed in and connected %zu players in %.1f s\n", _players.size(),
                     _clock.elapsed() / 1000.0);
        _befriending = true;
        // This only reports progress to stderr; the run goes on waiting for the remaining senders.
        QTimer::singleShot(10000, this, [this] {
            if (!_sending)
                std::fprintf(stderr, "after 10 s, %lld of %d senders see their friend online\n",
                             qint64(_friends.size()), _pairs);
        });
        for (int i = 0; i < int(_players.size()); i += 2)
            _players[size_t(i)].socket->sendTextMessage(_json({{QStringLiteral("op"), QStringLiteral("friend_add")},
                                                               {QStringLiteral("query"), _players[size_t(i + 1)].id}}));
    }

    void _start_sending()
    {
        _sending = true;
        _started = _clock.elapsed();
        // One tick per sender interval; each sender's turn spread over it.
        auto* tick = new QTimer(this);
        tick->setTimerType(Qt::PreciseTimer);
        // For 100 pairs at 5 messages a second: 1000 / 5 / 100 * 10 = 20 ms, and ten messages
        // every 20 ms make the wanted 500 a second.
        tick->setInterval(int(1000.0 / _per_sender / _pairs * 10)); // ten senders a tick
        connect(tick, &QTimer::timeout, this, [this, tick] {
            if (_clock.elapsed() - _started >= _seconds * 1000) {
                tick->stop();
                // The wait lets messages still under way arrive before the figures are taken.
                QTimer::singleShot(3000, this, [this] { _report(); });
                return;
            }
            for (int k = 0; k < 10; ++k, ++_next) {
                // _next runs on across ticks, so the senders take turns. With 100 pairs, 0 to 99
                // map to players 0, 2, up to 198, and 100 starts again at player 0.
                const int sender = 2 * (_next % _pairs);
                _players[size_t(sender)].socket->sendTextMessage(
                    _json({{QStringLiteral("op"), QStringLiteral("dm")},
                           {QStringLiteral("to"), _players[size_t(sender + 1)].id},
                           {QStringLiteral("text"), QString::number(_clock.nsecsElapsed())}}));
                ++_sent;
            }
        });
        tick->start();
    }

    void _report()
    {
        std::sort(_latencies.begin(), _latencies.end());
        // The index is rounded down: with 1000 latencies the median is element 499 and the 99th
        // percentile element 989. The list must be sorted first, and an empty one gives 0.
        const auto at = [this](double q) {
            return _latencies.empty() ? 0.0 : _latencies[size_t(q * double(_latencies.size() - 1))];
        };
        std::printf("%zu of %lld messages at %.0f/s across servers: median %.2f ms, 99th percentile %.2f ms\n",
                    _latencies.size(), _sent, double(_sent) / _seconds, at(0.5), at(0.99));
        QCoreApplication::quit();
    }

    QString _bases[2];
    // Names are the development sign-in's accounts: a tag of its own makes
    // each run's players new, with no friends from an earlier run.
    QString _run_tag = QString::number(QRandomGenerator::system()->generate() % 0xffffff, 16);
    int _pairs;
    double _per_sender;
    int _seconds;
    std::vector<Player> _players;
    QNetworkAccessManager _network;
    QElapsedTimer _clock;
    int _welcomed = 0;
    bool _befriending = false;
    bool _sending = false;
    // Holds the even indices of the senders that have seen their friend online.
    QSet<int> _friends;
    qint64 _started = 0;
    qint64 _next = 0;
    long long _sent = 0;
    int _complaints = 0;
    std::vector<double> _latencies;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 6) {
        std::fputs("usage: bench_cross_delivery <http base one> <http base two> <pairs> <per_sender> <seconds>\n",
                   stderr);
        return 2;
    }
    Bench bench(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]),
                std::atof(argv[4]), std::atoi(argv[5]));
    // A zero timer starts the work once the event loop is running. The limit below covers the
    // whole run, so the sending time and the sign-ins together must fit in it.
    QTimer::singleShot(0, &bench, [&bench] { bench.run(); });
    QTimer::singleShot(120000, &app, [] {
        std::fputs("bench_cross_delivery: gave up after 120 s\n", stderr);
        QCoreApplication::exit(1);
    });
    return app.exec();
}
