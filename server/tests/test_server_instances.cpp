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
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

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

// Two servers on one database; Alma's launcher on the first, Bram's on the second.
struct TwoServers {
    ServerFixture one;
    ServerFixture two{[this](server::Config& c) { c.data_dir = one.data_dir(); }, ServerFixture::Database::Shared};
    QString a_session = one.sign_in(QStringLiteral("Alma"));
    QString b_session = two.sign_in(QStringLiteral("Bram"));
    QString a_id = one.player_id(a_session);
    QString b_id = two.player_id(b_session);
    SocialClient a{social_url(one)};
    SocialClient b{social_url(two)};

    bool connect() { return a.hello(a_session) && b.hello(b_session); }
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
