// Several servers on one PostgreSQL database are one service: what a player
// does through one reaches the players connected to any other at once, a ban
// anywhere ends the player's connections everywhere, and a server that dies
// loses nothing it acknowledged.
#include "server_fixture.h"

#include "core/admin.h"
#include "core/presence.h"
#include "core/storage.h"
#include "support/test_support.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

using server_test::friend_in;
using server_test::ServerFixture;
using server_test::SocialClient;

namespace {

QJsonObject op(const char* name, std::initializer_list<QPair<QString, QJsonValue>> fields = {})
{
    QJsonObject o{{QStringLiteral("op"), QLatin1String(name)}};
    for (const auto& [key, value] : fields)
        o.insert(key, value);
    return o;
}

QString social_url(ServerFixture& f)
{
    return f.url(QStringLiteral("/social")).replace(QStringLiteral("http://"), QStringLiteral("ws://"));
}

// A PostgreSQL cluster of one test's own, to restart or stop without
// touching the other test programs' databases.
class PrivateCluster {
public:
    PrivateCluster() { _ok = _run(QStringLiteral("start")); }
    ~PrivateCluster() { _run(QStringLiteral("stop")); }
    PrivateCluster(const PrivateCluster&) = delete;
    PrivateCluster& operator=(const PrivateCluster&) = delete;

    bool ok() const { return _ok; }
    QString url() const
    {
        QFile file(_folder.filePath(QStringLiteral("c/url")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
    }
    // "restart", "down" or "up"; returns once the cluster has done it.
    bool run(const QString& action) { return _run(action); }

private:
    bool _run(const QString& action)
    {
        QProcess script;
        script.setProcessChannelMode(QProcess::ForwardedChannels);
        script.start(QStringLiteral("bash"),
                     {QStringLiteral(VELMORA_POSTGRESQL_CLUSTER), action, _folder.filePath(QStringLiteral("c"))});
        return script.waitForFinished(120000) && script.exitStatus() == QProcess::NormalExit && script.exitCode() == 0;
    }
    QTemporaryDir _folder;
    bool _ok = false;
};

// velmora-server as a process of its own on the test database, next to
// `fixture`'s server (same data folder and catalogue), on real time.
class RunningServer {
public:
    explicit RunningServer(ServerFixture& fixture)
    {
        _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        _process.start(QStringLiteral(VELMORA_SERVER_BINARY),
                       {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--data"),
                        fixture.data_dir(), QStringLiteral("--catalog"), fixture.catalog_path(QString()),
                        QStringLiteral("--dev-login"), QStringLiteral("--database"), ServerFixture::test_database()});
        test_support::wait_for_io(
            [&] {
                static const QRegularExpression address(QStringLiteral("on (http://127\\.0\\.0\\.1:[0-9]+)"));
                _base = address.match(QString::fromUtf8(_process.peek(4096))).captured(1);
                return !_base.isEmpty() || _process.state() == QProcess::NotRunning;
            },
            20000);
    }
    ~RunningServer()
    {
        _process.terminate();
        if (!_process.waitForFinished(10000))
            _process.kill();
        _process.waitForFinished(10000);
    }
    RunningServer(const RunningServer&) = delete;
    RunningServer& operator=(const RunningServer&) = delete;

    bool started() const { return !_base.isEmpty(); }
    QString social_url() const
    {
        return QString(_base).replace(QStringLiteral("http://"), QStringLiteral("ws://")) + QStringLiteral("/social");
    }

private:
    QProcess _process;
    QString _base;
};

// Two servers on one database; Alma's launcher on the first, Bram's on the second.
struct TwoServers {
    explicit TwoServers(QString database_url = {}) : database(std::move(database_url)) {}

    QString database; // "" for the test program's own database
    ServerFixture one{[this](server::Config& c) { use_database(c); }};
    ServerFixture two{[this](server::Config& c) {
                          c.data_dir = one.data_dir();
                          use_database(c);
                      },
                      ServerFixture::Database::Shared};
    QString a_session = one.sign_in(QStringLiteral("Alma"));
    QString b_session = two.sign_in(QStringLiteral("Bram"));
    QString a_id = one.player_id(a_session);
    QString b_id = two.player_id(b_session);
    SocialClient a{social_url(one)};
    SocialClient b{social_url(two)};

    void use_database(server::Config& c) const
    {
        if (!database.isEmpty())
            c.database_url = database;
    }
    bool connect() { return a.hello(a_session) && b.hello(b_session); }
    int profile(ServerFixture& server, const QString& session)
    {
        return server.post_json(QStringLiteral("/launcher/me"), {{QStringLiteral("session"), session}}).code;
    }
    // Until both servers answer the profile again, within a bound of real
    // time; every answer meanwhile goes into `codes`. The servers' clocks
    // move on meanwhile, for their waits before connecting again.
    bool serve_again(QList<int>& codes)
    {
        return test_support::wait_for_io(
            [&] {
                one.clock().advance(0.25, 0.25);
                two.clock().advance(0.25, 0.25);
                const int at_one = profile(one, a_session);
                const int at_two = profile(two, b_session);
                codes << at_one << at_two;
                return at_one == 200 && at_two == 200;
            },
            30000);
    }
    // A direct message each way crosses the servers again.
    bool messages_cross()
    {
        a.clear();
        b.clear();
        a.send(op("dm", {{QStringLiteral("to"), b_id}, {QStringLiteral("text"), QStringLiteral("still here?")}}));
        const QJsonObject at_b = b.next(QStringLiteral("dm"));
        b.send(op("dm", {{QStringLiteral("to"), a_id}, {QStringLiteral("text"), QStringLiteral("yes")}}));
        const QJsonObject at_a = a.next_where(QStringLiteral("dm"), [&](const QJsonObject& m) {
            return m.value(QStringLiteral("message")).toObject().value(QStringLiteral("from")).toString() == b_id;
        });
        return at_b.value(QStringLiteral("message")).toObject().value(QStringLiteral("text")).toString()
                   == u"still here?"
               && at_a.value(QStringLiteral("message")).toObject().value(QStringLiteral("text")).toString() == u"yes";
    }
    // The friend shows online at the client's next syncs, within a bound.
    bool sees_online(SocialClient& client, const QString& id)
    {
        return test_support::wait_for_io(
            [&] {
                client.send(op("sync"));
                return friend_in(client.next(QStringLiteral("friends"), 300), id)
                           .value(QStringLiteral("status"))
                           .toString()
                       == u"online";
            },
            20000);
    }
    // Nothing either launcher received ended or questioned its session.
    bool never_signed_out() const
    {
        for (const SocialClient* client : {&a, &b}) {
            for (const QString& text : client->texts()) {
                if (text.contains(QLatin1String("\"op\":\"error\"")))
                    return false;
            }
            if (!client->connected())
                return false;
        }
        return true;
    }
    bool befriend()
    {
        a.send(op("friend_add", {{QStringLiteral("query"), QStringLiteral("bram")}}));
        if (b.next_where(QStringLiteral("friends"), [&](const QJsonObject& m) {
                 return !m.value(QStringLiteral("incoming")).toArray().isEmpty();
             }).isEmpty())
            return false;
        b.send(op("friend_accept", {{QStringLiteral("id"), a_id}}));
        return !a.next_where(QStringLiteral("friends"),
                             [&](const QJsonObject& m) { return !friend_in(m, b_id).isEmpty(); })
                    .isEmpty()
               && !b.next_where(QStringLiteral("friends"), [&](const QJsonObject& m) {
                        return !friend_in(m, a_id).isEmpty();
                    }).isEmpty();
    }
    QString status_of(SocialClient& client, const QString& id, const QString& wanted)
    {
        return friend_in(client.next_where(QStringLiteral("friends"),
                                           [&](const QJsonObject& m) {
                                               return friend_in(m, id).value(QStringLiteral("status")).toString()
                                                      == wanted;
                                           }),
                         id)
            .value(QStringLiteral("status"))
            .toString();
    }
};

QStringList texts_of(const QJsonArray& messages)
{
    QStringList texts;
    for (const QJsonValue& m : messages)
        texts.append(m.toObject().value(QStringLiteral("text")).toString());
    return texts;
}

} // namespace

class TestServerInstances : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(!ServerFixture::test_database().isEmpty(),
                 "these tests need PostgreSQL (VELMORA_TEST_POSTGRESQL_FILE)");
    }

    void a_request_and_its_answer_cross_servers()
    {
        TwoServers s;
        QVERIFY(s.connect());
        QVERIFY(s.befriend());
        // Presence: both see each other online, across servers.
        s.a.send(op("sync"));
        QCOMPARE(friend_in(s.a.next_where(QStringLiteral("friends"),
                                          [&](const QJsonObject& m) { return !friend_in(m, s.b_id).isEmpty(); }),
                           s.b_id)
                     .value(QStringLiteral("status"))
                     .toString(),
                 QStringLiteral("online"));
        s.b.close();
        QCOMPARE(s.status_of(s.a, s.b_id, QStringLiteral("offline")), QStringLiteral("offline"));
    }

    // Messages of one conversation, sent from both sides through both
    // servers at once, arrive everywhere in the one order they were stored.
    void direct_messages_keep_one_order_across_servers()
    {
        TwoServers s;
        QVERIFY(s.connect());
        QVERIFY(s.befriend());
        SocialClient a_elsewhere(social_url(s.two)); // Alma's second launcher, on the other server
        QVERIFY(a_elsewhere.hello(s.a_session));
        s.a.clear();
        s.b.clear();
        constexpr int EACH = 8; // within the burst of the rate limit
        for (int i = 0; i < EACH; ++i) {
            s.a.send(
                op("dm", {{QStringLiteral("to"), s.b_id}, {QStringLiteral("text"), QStringLiteral("a%1").arg(i)}}));
            s.b.send(
                op("dm", {{QStringLiteral("to"), s.a_id}, {QStringLiteral("text"), QStringLiteral("b%1").arg(i)}}));
        }
        const auto received = [](SocialClient& client) {
            QStringList texts;
            for (int i = 0; i < 2 * EACH; ++i)
                texts.append(client.next(QStringLiteral("dm"))
                                 .value(QStringLiteral("message"))
                                 .toObject()
                                 .value(QStringLiteral("text"))
                                 .toString());
            return texts;
        };
        const QStringList at_a = received(s.a);
        const QStringList at_b = received(s.b);
        const QStringList at_a_elsewhere = received(a_elsewhere);
        s.a.send(op("history", {{QStringLiteral("with"), s.b_id}}));
        const QStringList stored = texts_of(
            s.a.next(QStringLiteral("history")).value(QStringLiteral("messages")).toArray());
        QCOMPARE(stored.size(), 2 * EACH);
        QCOMPARE(at_a, stored);
        QCOMPARE(at_b, stored);
        QCOMPARE(at_a_elsewhere, stored);
        for (int i = 1; i < EACH; ++i) // each side's own messages in the order sent
            QVERIFY(stored.indexOf(QStringLiteral("a%1").arg(i - 1)) < stored.indexOf(QStringLiteral("a%1").arg(i)));
    }

    void presence_invites_and_joins_cross_servers()
    {
        TwoServers s;
        QVERIFY(s.connect());
        QVERIFY(s.befriend());
        SocialClient b_game(social_url(s.one)); // Bram's game talks to the other server than his launcher
        QVERIFY(b_game.hello(s.b_session, true));
        b_game.send(op("presence", {{QStringLiteral("activity"), QStringLiteral("In a Ranked Duel")},
                                    {QStringLiteral("room"),
                                     QJsonObject{{QStringLiteral("players"), 1}, {QStringLiteral("capacity"), 2}}}}));
        const QJsonObject b_record = friend_in(
            s.a.next_where(QStringLiteral("friends"),
                           [&](const QJsonObject& m) {
                               return friend_in(m, s.b_id).value(QStringLiteral("status")).toString() == u"in_game";
                           }),
            s.b_id);
        QCOMPARE(b_record.value(QStringLiteral("activity")).toString(), QStringLiteral("In a Ranked Duel"));

        // Bram invites Alma from his launcher on the second server.
        s.b.send(op("invite", {{QStringLiteral("to"), s.a_id}}));
        QCOMPARE(s.a.next(QStringLiteral("invite"))
                     .value(QStringLiteral("from"))
                     .toObject()
                     .value(QStringLiteral("id"))
                     .toString(),
                 s.b_id);
        QVERIFY(!s.b.next(QStringLiteral("notice")).isEmpty());

        // Alma's game runs on the second server; her launcher asks the first.
        SocialClient a_game(social_url(s.two));
        QVERIFY(a_game.hello(s.a_session, true));
        s.a.send(op("join", {{QStringLiteral("with"), s.b_id}}));
        const QJsonObject join = s.a.next(QStringLiteral("join"));
        QCOMPARE(join.value(QStringLiteral("delivered")), QJsonValue(true));
        const QString code = join.value(QStringLiteral("code")).toString();
        QVERIFY2(server::presence::valid_join_code(code), qPrintable(code));
        QCOMPARE(a_game.next(QStringLiteral("join")).value(QStringLiteral("code")).toString(), code);

        // The game closes: the room goes with it, the launcher stays online.
        b_game.close();
        QCOMPARE(s.status_of(s.a, s.b_id, QStringLiteral("online")), QStringLiteral("online"));
    }

    void a_ban_or_a_sign_out_ends_connections_on_every_server()
    {
        TwoServers s;
        QVERIFY(s.connect());
        QVERIFY(s.two.server().ban(s.a_id, QStringLiteral("banned"), QStringLiteral("Cheating in ranked.")));
        const QJsonObject banned = s.a.next(QStringLiteral("error"));
        QCOMPARE(banned.value(QStringLiteral("reason")).toString(), QStringLiteral("banned"));
        QCOMPARE(banned.value(QStringLiteral("message")).toString(), QStringLiteral("Cheating in ranked."));
        QVERIFY(s.a.wait_closed());
        QCOMPARE(s.a.close_code(), 4003);

        // An operator's command from a process of its own reaches the running servers.
        server::Config config = s.one.server().config();
        config.admin.kind = server::AdminCommand::Kind::SignOut;
        config.admin.player_id = s.b_id;
        QString done;
        QCOMPARE(server::admin::run(config, done), QString());
        QCOMPARE(s.b.next(QStringLiteral("error")).value(QStringLiteral("reason")).toString(), QStringLiteral("link"));
        QVERIFY(s.b.wait_closed());
        QCOMPARE(s.b.close_code(), 4003);
    }

    // The database restarts (every connection ends), or ends the connection
    // of one server: no valid session is ever refused, the launchers stay
    // connected, and within seconds both servers serve profiles and carry
    // messages between each other again, each on a new connection that
    // listens for the other's events.
    void the_servers_come_back_after_the_database_data()
    {
        QTest::addColumn<bool>("restart");
        QTest::newRow("the database restarts") << true;
        QTest::newRow("one server's connection is ended") << false;
    }
    void the_servers_come_back_after_the_database()
    {
        QFETCH(bool, restart);
        std::unique_ptr<PrivateCluster> cluster;
        if (restart) {
            cluster = std::make_unique<PrivateCluster>();
            QVERIFY(cluster->ok());
        }
        TwoServers s(cluster ? cluster->url() : QString());
        QVERIFY(!cluster || s.one.server().config().database_url == cluster->url());
        QVERIFY(s.connect());
        QVERIFY(s.befriend());
        QVERIFY(s.sees_online(s.b, s.a_id));

        if (restart)
            QVERIFY(cluster->run(QStringLiteral("restart")));
        else
            QVERIFY(s.one.run_sql(QStringLiteral("SELECT pg_terminate_backend(i.backend_pid) FROM live_instances i "
                                                 "JOIN live_presence l ON l.instance_id = i.id "
                                                 "WHERE l.player_id = '%1'")
                                      .arg(s.a_id)));
        // The launchers' periodic sync meets the lost connection first.
        s.a.send(op("sync"));
        s.b.send(op("sync"));
        QVERIFY(s.a.caught_up());
        QVERIFY(s.b.caught_up());
        QList<int> codes;
        QVERIFY(s.serve_again(codes));
        QVERIFY2(!codes.contains(401), qPrintable(QString::number(codes.count(401))));
        for (const int code : std::as_const(codes))
            QVERIFY2(code == 200 || code == 503, qPrintable(QString::number(code)));
        QVERIFY(s.messages_cross());
        QVERIFY(s.sees_online(s.b, s.a_id));
        QVERIFY(s.sees_online(s.a, s.b_id));
        QVERIFY(s.never_signed_out());
        // A launcher that connects now is welcomed on either server.
        SocialClient a_again(social_url(s.two));
        QVERIFY(a_again.hello(s.a_session));
    }

    // While the database is down the operator's address still answers:
    // readiness fails (so the load balancer takes the server out), the
    // metrics say the database is down and count the errors; once it is up
    // again the server is ready within seconds, on a new connection.
    void readiness_and_metrics_while_the_database_is_down()
    {
        PrivateCluster cluster;
        QVERIFY(cluster.ok());
        ServerFixture f([&](server::Config& c) {
            c.database_url = cluster.url();
            c.metrics_host = QHostAddress(QHostAddress::LocalHost);
        });
        const QString base = QStringLiteral("http://127.0.0.1:%1").arg(f.server().metrics_port());
        const QString session = f.sign_in(QStringLiteral("Alma"));
        const QJsonObject me{{QStringLiteral("session"), session}};
        const auto metric = [&](const char* name) {
            for (const QByteArray& line : f.get(base + QStringLiteral("/metrics")).body.split('\n')) {
                if (line.startsWith(QByteArray(name) + ' '))
                    return line.mid(line.indexOf(' ') + 1).toDouble();
            }
            return -1.0;
        };
        QCOMPARE(f.get(base + QStringLiteral("/ready")).code, 200);
        QCOMPARE(metric("velmora_database_up"), 1.0);

        QVERIFY(cluster.run(QStringLiteral("down")));
        QCOMPARE(f.get(base + QStringLiteral("/ready")).code, 503);
        QCOMPARE(f.post_json(QStringLiteral("/launcher/me"), me).code, 503);
        f.clock().advance(5, 0.25); // attempts to connect again, all refused
        QCOMPARE(f.get(base + QStringLiteral("/ready")).code, 503);
        QCOMPARE(f.post_json(QStringLiteral("/launcher/me"), me).code, 503);
        QCOMPARE(metric("velmora_database_up"), 0.0);
        QVERIFY(metric("velmora_database_errors_total") >= 2);
        QCOMPARE(metric("velmora_database_reconnects_total"), 0.0);

        QVERIFY(cluster.run(QStringLiteral("up")));
        QVERIFY(test_support::wait_for_io(
            [&] {
                f.clock().advance(0.25, 0.25);
                return f.get(base + QStringLiteral("/ready")).code == 200;
            },
            20000));
        QCOMPARE(f.post_json(QStringLiteral("/launcher/me"), me).code, 200);
        QCOMPARE(metric("velmora_database_up"), 1.0);
        QCOMPARE(metric("velmora_database_reconnects_total"), 1.0);
    }

    // Two players ask each other for friendship at the same moment, each
    // through a server process of its own: every time they become friends,
    // with no request left pending either way.
    void mutual_requests_at_once_become_a_friendship()
    {
        ServerFixture signer; // signs the players in; the sessions are in the database
        signer.clock().set_unix_time_ms(QDateTime::currentMSecsSinceEpoch());
        RunningServer first(signer);
        RunningServer second(signer);
        QVERIFY(first.started() && second.started());
        server::Storage& storage = signer.server().storage();
        constexpr int TRIALS = 20;
        int friendships = 0;
        for (int trial = 0; trial < TRIALS; ++trial) {
            const QString x_session = signer.sign_in(QStringLiteral("Xan%1").arg(trial));
            const QString y_session = signer.sign_in(QStringLiteral("Yun%1").arg(trial));
            const QString x_id = signer.player_id(x_session);
            const QString y_id = signer.player_id(y_session);
            SocialClient x(first.social_url());
            SocialClient y(second.social_url());
            QVERIFY(x.hello(x_session));
            QVERIFY(y.hello(y_session));
            x.send(op("friend_add", {{QStringLiteral("query"), y_id}}));
            y.send(op("friend_add", {{QStringLiteral("query"), x_id}}));
            QVERIFY(x.caught_up());
            QVERIFY(y.caught_up());
            const bool friends = storage.are_friends(x_id, y_id) && storage.are_friends(y_id, x_id);
            const bool pending = storage.has_request(x_id, y_id) || storage.has_request(y_id, x_id);
            QVERIFY2(!storage.failed(), "the database did not answer");
            if (friends && !pending)
                ++friendships;
        }
        QCOMPARE(friendships, TRIALS);
    }

    // One server's clock runs ten minutes ahead of the other's (as long as
    // a download link lives here): a sign-in begun on either is finished
    // and collected on the other, a download link from either is served by
    // the other, and messages sent through both keep the order stored.
    void deadlines_hold_across_skewed_clocks()
    {
        constexpr qint64 AHEAD_MS = 10 * 60 * 1000;
        ServerFixture one;
        ServerFixture two([&](server::Config& c) { c.data_dir = one.data_dir(); }, ServerFixture::Database::Shared,
                          ServerFixture::START_MS + AHEAD_MS);
        QCOMPARE(one.server().config().ticket_ms, AHEAD_MS);
        const auto sign_in = [](ServerFixture& begun, ServerFixture& finished, const QString& name) {
            const QString state = ServerFixture::new_state();
            if (begun.get(QStringLiteral("/login?app=launcher&state=") + state).code != 200)
                return QString();
            QUrlQuery form;
            form.addQueryItem(QStringLiteral("state"), state);
            form.addQueryItem(QStringLiteral("name"), name);
            if (finished
                    .post(QStringLiteral("/login"), form.toString(QUrl::FullyEncoded).toUtf8(),
                          QByteArrayLiteral("application/x-www-form-urlencoded"))
                    .code
                != 200)
                return QString();
            return finished.get(QStringLiteral("/login/status?state=") + state)
                .object()
                .value(QStringLiteral("session"))
                .toString();
        };
        const QString a_session = sign_in(one, two, QStringLiteral("Alma"));
        const QString b_session = sign_in(two, one, QStringLiteral("Bram"));
        QVERIFY(!a_session.isEmpty());
        QVERIFY(!b_session.isEmpty());

        const auto served_by = [](ServerFixture& issuer, ServerFixture& server, const QString& session) {
            const QUrl link(issuer
                                .post_json(QStringLiteral("/launcher/download"),
                                           {{QStringLiteral("session"), session},
                                            {QStringLiteral("channel"), QStringLiteral("stable")},
                                            {QStringLiteral("platform"), QStringLiteral("linux")}})
                                .object()
                                .value(QStringLiteral("url"))
                                .toString());
            QUrl there = QUrl(server.url(link.path()));
            there.setQuery(link.query());
            return server.get(there.toString()).code;
        };
        QCOMPARE(served_by(one, two, a_session), 200);
        QCOMPARE(served_by(two, one, b_session), 200);

        const QString a_id = one.player_id(a_session);
        const QString b_id = one.player_id(b_session);
        QVERIFY(one.server().storage().add_friendship(a_id, b_id, ServerFixture::START_MS));
        SocialClient a(social_url(two)); // on the clock ahead
        SocialClient b(social_url(one));
        QVERIFY(a.hello(a_session));
        QVERIFY(b.hello(b_session));
        a.send(op("dm", {{QStringLiteral("to"), b_id}, {QStringLiteral("text"), QStringLiteral("first")}}));
        QCOMPARE(b.next(QStringLiteral("dm")).value(QStringLiteral("message")).toObject().value(QStringLiteral("text")),
                 QJsonValue(QStringLiteral("first")));
        b.send(op("dm", {{QStringLiteral("to"), a_id}, {QStringLiteral("text"), QStringLiteral("second")}}));
        QCOMPARE(a.next_where(QStringLiteral("dm"),
                              [&](const QJsonObject& m) {
                                  return m.value(QStringLiteral("message")).toObject().value(QStringLiteral("from"))
                                         == QJsonValue(b_id);
                              })
                     .value(QStringLiteral("message"))
                     .toObject()
                     .value(QStringLiteral("text")),
                 QJsonValue(QStringLiteral("second")));
        a.send(op("history", {{QStringLiteral("with"), b_id}}));
        QCOMPARE(texts_of(a.next(QStringLiteral("history")).value(QStringLiteral("messages")).toArray()),
                 (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
    }

    // A server killed in the middle of a conversation: every message its
    // player saw acknowledged is kept, and friends see the player leave.
    void a_killed_server_loses_nothing_acknowledged()
    {
        ServerFixture survivor;
        QProcess doomed;
        doomed.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        doomed.start(QStringLiteral(VELMORA_SERVER_BINARY),
                     {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--data"),
                      survivor.data_dir(), QStringLiteral("--catalog"), survivor.catalog_path(QString()),
                      QStringLiteral("--dev-login"), QStringLiteral("--database"), ServerFixture::test_database()});
        QString base;
        QVERIFY(test_support::wait_for_io(
            [&] {
                static const QRegularExpression address(QStringLiteral("on (http://127\\.0\\.0\\.1:[0-9]+)"));
                const auto match = address.match(QString::fromUtf8(doomed.peek(4096)));
                base = match.captured(1);
                return !base.isEmpty();
            },
            20000));
        // The other server keeps real time: the sessions must be fresh to it.
        survivor.clock().set_unix_time_ms(QDateTime::currentMSecsSinceEpoch());
        const QString a_session = survivor.sign_in(QStringLiteral("Alma"));
        const QString b_session = survivor.sign_in(QStringLiteral("Bram"));
        const QString a_id = survivor.player_id(a_session);
        const QString b_id = survivor.player_id(b_session);
        QVERIFY(survivor.server().storage().add_friendship(a_id, b_id, ServerFixture::START_MS));
        SocialClient a(QString(base).replace(QStringLiteral("http://"), QStringLiteral("ws://"))
                       + QStringLiteral("/social"));
        SocialClient b(social_url(survivor));
        QVERIFY(a.hello(a_session));
        QVERIFY(b.hello(b_session));
        QCOMPARE(friend_in(b.next_where(QStringLiteral("friends"),
                                        [&](const QJsonObject& m) {
                                            return friend_in(m, a_id).value(QStringLiteral("status")).toString()
                                                   == u"online";
                                        }),
                           a_id)
                     .value(QStringLiteral("status"))
                     .toString(),
                 QStringLiteral("online"));

        QStringList acknowledged;
        for (int i = 0; i < 12; ++i)
            a.send(op("dm", {{QStringLiteral("to"), b_id}, {QStringLiteral("text"), QStringLiteral("m%1").arg(i)}}));
        for (int i = 0; i < 6; ++i)
            acknowledged.append(a.next(QStringLiteral("dm"))
                                    .value(QStringLiteral("message"))
                                    .toObject()
                                    .value(QStringLiteral("text"))
                                    .toString());
        doomed.kill(); // SIGKILL, mid-conversation
        QVERIFY(doomed.waitForFinished(10000));
        for (;;) { // whatever else got through before the end
            const QJsonObject echo = a.next(QStringLiteral("dm"), 200);
            if (echo.isEmpty())
                break;
            acknowledged.append(
                echo.value(QStringLiteral("message")).toObject().value(QStringLiteral("text")).toString());
        }
        b.send(op("history", {{QStringLiteral("with"), a_id}}));
        const QStringList stored = texts_of(
            b.next(QStringLiteral("history")).value(QStringLiteral("messages")).toArray());
        QCOMPARE(stored.mid(0, acknowledged.size()), acknowledged);

        // The survivor notices the dead server at its next sweep.
        QVERIFY(test_support::wait_for_io(
            [&] {
                survivor.clock().advance(1, 1);
                b.send(op("sync"));
                return friend_in(b.next(QStringLiteral("friends"), 300), a_id)
                           .value(QStringLiteral("status"))
                           .toString()
                       == u"offline";
            },
            10000));
    }
};

QTEST_GUILESS_MAIN(TestServerInstances)
#include "test_server_instances.moc"
