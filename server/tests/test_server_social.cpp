// The social hub at "/social" with real WebSocket clients: hello, friends
// and requests, direct messages, read marks, presence, invites and joins,
// privacy, refusals and limits.
#include "server_fixture.h"

#include "core/admin.h"
#include "core/presence.h"
#include "core/social_hub.h"
#include "core/storage.h"
#include "support/test_support.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>
#include <vector>

using server_test::friend_in;
using server_test::ServerFixture;
using server_test::SocialClient;

namespace {

// Builds one client message. The fields go in after "op", so a field with that key would replace
// the name. op("sync") gives {"op":"sync"}.
QJsonObject op(const char* name, std::initializer_list<QPair<QString, QJsonValue>> fields = {})
{
    QJsonObject o{{QStringLiteral("op"), QLatin1String(name)}};
    for (const auto& [key, value] : fields)
        o.insert(key, value);
    return o;
}

// Two signed-in players with their launchers connected.
struct Pair {
    // The callback changes the server's configuration, for example a shorter session idle time;
    // the default empty one leaves the fixture's settings alone.
    explicit Pair(const std::function<void(server::Config&)>& adjust = {}) : f(adjust) {}

    // The order of these members matters: each initializer uses the ones above it, from server to
    // sessions to ids and address to clients. Destruction runs the other way, so the clients go
    // before the server they talk to.
    ServerFixture f;
    QString a_session = f.sign_in(QStringLiteral("Alma"));
    QString b_session = f.sign_in(QStringLiteral("Bram"));
    QString a_id = f.player_id(a_session);
    QString b_id = f.player_id(b_session);
    // Same host and port as the HTTP address with only the scheme swapped, as a WebSocket starts
    // out as an HTTP request.
    QString social = f.url(QStringLiteral("/social")).replace(QStringLiteral("http://"), QStringLiteral("ws://"));
    SocialClient a{social};
    SocialClient b{social};

    // Alma says hello first, and if she fails Bram is not tried. Tests that need just one
    // launcher, or none, call hello themselves instead.
    bool connect() { return a.hello(a_session) && b.hello(b_session); }
    // Needs both launchers connected. Returns true once Alma's list shows Bram, so she can act on
    // the friendship straight away; Bram's own list may still be on its way.
    bool befriend()
    {
        // Lower case on purpose or not, the name was registered as "Bram", so this works only
        // because the look-up ignores case.
        a.send(op("friend_add", {{QStringLiteral("query"), QStringLiteral("bram")}}));
        // The accept must not overtake the request. The two travel on different connections with
        // no order between them, so Bram waits until he has seen it.
        b.next_where(QStringLiteral("friends"),
                     [&](const QJsonObject& m) { return !m.value(QStringLiteral("incoming")).toArray().isEmpty(); });
        b.send(op("friend_accept", {{QStringLiteral("id"), a_id}}));
        return !a.next_where(QStringLiteral("friends"), [&](const QJsonObject& m) {
                     return !friend_in(m, b_id).isEmpty();
                 }).isEmpty();
    }
    // Sends just the settings to change, through HTTP and not the hub. The call returns with the
    // server's answer, so whatever a test sends to the hub afterwards meets the new setting.
    QJsonObject privacy(const QString& session, const QJsonObject& change)
    {
        return f
            .post_json(QStringLiteral("/launcher/privacy"),
                       {{QStringLiteral("session"), session}, {QStringLiteral("privacy"), change}})
            .object();
    }
};

// A launcher whose machine vanished after its hello: it says hello over a
// plain socket and then reads nothing and answers nothing, not even a ping.
class VanishedLauncher {
public:
    // Returns true only after the server has welcomed the player. From then on the socket stays
    // open and silent, which is the state the test needs.
    bool hello(quint16 port, const QString& session)
    {
        _socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
        if (!_socket.waitForConnected(10000))
            return false;
        // A handwritten upgrade request, because a real WebSocket client would answer the server's
        // pings by itself. The empty line at the end completes it.
        _socket.write("GET /social HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        // Peeking leaves the bytes in the buffer, so the condition can be asked again and again
        // until the whole header is there.
        if (!test_support::wait_for_io([&] { return _socket.peek(4096).contains("\r\n\r\n"); }))
            return false;
        // Takes exactly the header, up to and including its empty line: found at index 120, it
        // reads 124 bytes. Anything the server sent right behind it stays for the welcome check.
        const QByteArray head = _socket.read(_socket.peek(4096).indexOf("\r\n\r\n") + 4);
        if (!head.startsWith("HTTP/1.1 101"))
            return false;
        const QByteArray text =
            QJsonDocument(op("hello", {{QStringLiteral("session"), session}})).toJson(QJsonDocument::Compact);
        // One masked text frame, as a client sends it.
        const QByteArray mask("\x12\x34\x56\x78", 4);
        // 0x81 is the final-fragment bit 0x80 plus opcode 1 for text, so the whole hello is in
        // this one frame.
        QByteArray frame("\x81", 1);
        // Bit 0x80 says that the payload is masked, and the low seven bits hold a length up to
        // 125. The value 126 means that two bytes follow with the length, high byte first: 130
        // bytes are written as 0xFE 0x00 0x82.
        if (text.size() < 126) {
            frame.append(char(0x80 | text.size()));
        } else {
            frame.append(char(0x80 | 126));
            frame.append(char(text.size() >> 8));
            frame.append(char(text.size() & 0xff));
        }
        frame.append(mask);
        // WebSocket clients must mask what they send. Byte i is combined with mask byte i % 4, so
        // the opening brace 0x7B goes out as 0x69 and the fifth byte uses the first mask byte
        // again.
        for (qsizetype i = 0; i < text.size(); ++i)
            frame.append(char(text[i] ^ mask[i % 4]));
        _socket.write(frame);
        // Welcomed: the answer's first frame names the player.
        return test_support::wait_for_io([&] { return _socket.peek(65536).contains("welcome"); });
    }
    // Tells the state known so far. The socket notices that the server has closed only while
    // events run, so a test that expects the end uses wait_closed().
    bool closed() const { return _socket.state() == QAbstractSocket::UnconnectedState; }
    bool wait_closed()
    {
        return test_support::wait_for_io([&] {
            _socket.peek(1); // reads nothing, yet notices the end
            return closed();
        });
    }

private:
    QTcpSocket _socket;
};

} // namespace

// Each test starts its own server or opens its own database file, so friendships, sessions and
// rates never reach the next test and the order does not matter.
class TestServerSocial : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void hello_with_a_bad_session_is_refused()
    {
        ServerFixture f;
        SocialClient c(f.url(QStringLiteral("/social")).replace(QStringLiteral("http"), QStringLiteral("ws")));
        QVERIFY(c.open());
        c.send(op("sync")); // nothing is answered before hello
        c.send(op("hello", {{QStringLiteral("session"), QStringLiteral("forged")}}));
        // The sync went out first, so an answer to it would have arrived ahead of this error. The
        // last check of the test looks for one.
        const QJsonObject error = c.next(QStringLiteral("error"));
        QCOMPARE(error.value(QStringLiteral("reason")).toString(), QStringLiteral("link"));
        QVERIFY(c.wait_closed());
        QCOMPARE(c.close_code(), 4003);
        // The connection is closed by now and nothing more can arrive, so ten milliseconds are
        // enough to show that no list was sent.
        QVERIFY(c.next(QStringLiteral("friends"), 10).isEmpty());
    }

    void a_banned_player_is_refused_and_cut_off()
    {
        Pair p;
        QVERIFY(p.connect());
        // Bram sends nothing here. A ban through the running server has to reach his open
        // connection by itself, with the operator's text as the message.
        QVERIFY(p.f.server().ban(p.b_id, QStringLiteral("banned"), QStringLiteral("Banned for cheating.")));
        const QJsonObject error = p.b.next(QStringLiteral("error"));
        QCOMPARE(error.value(QStringLiteral("reason")).toString(), QStringLiteral("banned"));
        QCOMPARE(error.value(QStringLiteral("message")).toString(), QStringLiteral("Banned for cheating."));
        QVERIFY(p.b.wait_closed());
        QCOMPARE(p.b.close_code(), 4003);
        // His session is unchanged, yet a new connection is told "banned" and not "link", so the
        // launcher can show the reason instead of a fresh sign-in.
        SocialClient again(p.social);
        QVERIFY(again.open());
        again.send(op("hello", {{QStringLiteral("session"), p.b_session}}));
        QCOMPARE(again.next(QStringLiteral("error")).value(QStringLiteral("reason")).toString(),
                 QStringLiteral("banned"));
        QVERIFY(again.wait_closed());
        QCOMPARE(again.close_code(), 4003);
        // The ban cuts off one player, not everyone connected.
        QVERIFY(p.a.connected());
    }

    // Unlike the ban made on the server object, these commands are given nothing but a
    // configuration, as from a separate run of the program. The running server is seen to act on
    // them at the player's next message.
    void operator_commands_reach_a_running_server()
    {
        Pair p;
        QVERIFY(p.connect());
        // Works on a copy of the live configuration with the command filled in. Turns the two
        // results into one: the success text, or an empty string when the command failed, so
        // isEmpty() below means refused.
        const auto run = [&](server::AdminCommand::Kind kind, const QString& id) {
            server::Config config = p.f.server().config();
            config.admin.kind = kind;
            config.admin.player_id = id;
            config.admin.message = QStringLiteral("Banned for cheating.");
            QString done;
            const QString error = server::admin::run(config, done);
            return error.isEmpty() ? done : QString();
        };
        // Asks anew with Alma's same session each time, which makes the effect of ban and unban
        // visible over HTTP.
        const auto me = [&] {
            return p.f.post_json(QStringLiteral("/launcher/me"), {{QStringLiteral("session"), p.a_session}});
        };
        QVERIFY(run(server::AdminCommand::Kind::Ban, QStringLiteral("404")).isEmpty()); // no such player

        QVERIFY(!run(server::AdminCommand::Kind::Ban, p.a_id).isEmpty());
        const auto refused = me();
        QCOMPARE(refused.code, 403);
        QCOMPARE(refused.object().value(QStringLiteral("reason")).toString(), QStringLiteral("banned"));
        QCOMPARE(refused.object().value(QStringLiteral("message")).toString(), QStringLiteral("Banned for cheating."));
        // The open connection is checked again when it sends something, so a sync is enough to
        // bring out the ban.
        p.a.send(op("sync"));
        QCOMPARE(p.a.next(QStringLiteral("error")).value(QStringLiteral("reason")).toString(),
                 QStringLiteral("banned"));
        QVERIFY(p.a.wait_closed());
        QCOMPARE(p.a.close_code(), 4003);

        QVERIFY(!run(server::AdminCommand::Kind::Unban, p.a_id).isEmpty());
        // The session from before the ban works again, so a ban blocks the player without using up
        // the session.
        QCOMPARE(me().code, 200);
        // Signing out ends the session but does not ban, and so the reason is "link": the launcher
        // has to sign in once more.
        QVERIFY(!run(server::AdminCommand::Kind::SignOut, p.b_id).isEmpty());
        p.b.send(op("sync"));
        QCOMPARE(p.b.next(QStringLiteral("error")).value(QStringLiteral("reason")).toString(), QStringLiteral("link"));
        QVERIFY(p.b.wait_closed());
        QCOMPARE(p.b.close_code(), 4003);
    }

    void an_ended_session_is_closed_with_4003_at_sync()
    {
        // Sessions idle for a minute end; the launcher's connection outlives
        // its session without a word from it, as it is silent for less than
        // the time after which a silent connection is cut.
        Pair p([](server::Config& c) { c.session_idle_ms = 60 * 1000; });
        QVERIFY(p.connect());
        // The idle minute, plus the step that the storage gives for it, plus one second: 61000 ms
        // and the step. The session is then over even if its last use counts as late as that step
        // allows.
        const qint64 ended_ms = 60 * 1000 + server::Storage::use_step_ms(60 * 1000) + 1000;
        // Guards the premise of the test. If the silence limit came first, the connection would be
        // cut for being quiet and the 4003 below would prove nothing about sessions.
        QVERIFY(ended_ms < qint64(server::SocialHub::SILENT_SECONDS * 1000));
        // The clock takes seconds while the limits above are in milliseconds. The launcher's sync
        // comes only after the jump and is what makes the server look at the session.
        p.f.clock().advance(double(ended_ms) / 1000, 1);
        p.a.send(op("sync"));
        QCOMPARE(p.a.next(QStringLiteral("error")).value(QStringLiteral("reason")).toString(), QStringLiteral("link"));
        QVERIFY(p.a.wait_closed());
        QCOMPARE(p.a.close_code(), 4003);
    }

    // Without its database the hub knows nothing of a session: a hello is
    // told so and closed in the way after which launchers connect again, a
    // sync of a welcomed launcher gets a notice and the connection stays.
    // Neither is ever the refusal that signs the player out.
    void a_database_error_is_never_a_signed_out_session_data()
    {
        QTest::addColumn<bool>("welcomed");
        QTest::newRow("hello") << false;
        QTest::newRow("sync") << true;
    }
    void a_database_error_is_never_a_signed_out_session()
    {
        // Both rows break the database in the same way; only the point at which the launcher meets
        // the error differs, before or after its welcome.
        QFETCH(bool, welcomed);
        Pair p;
        if (welcomed)
            QVERIFY(p.a.hello(p.a_session));
        else
            QVERIFY(p.a.open());
        // Forgets the messages of the hello, so the scan for errors further down covers only what
        // came after the table was gone.
        p.a.clear();
        // Renaming makes statements on this one table fail while the database stays open, and it
        // can be undone without losing the session in it.
        QVERIFY(p.f.run_sql(QStringLiteral("ALTER TABLE sessions RENAME TO sessions_away")));
        p.a.send(welcomed ? op("sync") : op("hello", {{QStringLiteral("session"), p.a_session}}));
        QVERIFY(!p.a.next(QStringLiteral("notice")).value(QStringLiteral("message")).toString().isEmpty());
        if (welcomed) {
            // A full round trip to the server: had the sync led to a close, it would show by now.
            QVERIFY(p.a.caught_up());
            QVERIFY(p.a.connected());
        } else {
            QVERIFY(p.a.wait_closed());
            QCOMPARE(p.a.close_code(), int(server::SocialHub::CLOSE_TRY_AGAIN_LATER));
        }
        // Reads the raw texts, so an error is found wherever in the answers it stands, not just as
        // the next message.
        for (const QString& text : p.a.texts())
            QVERIFY2(!text.contains(QLatin1String("\"error\"")), qPrintable(text));
        QVERIFY(p.f.run_sql(QStringLiteral("ALTER TABLE sessions_away RENAME TO sessions")));
        // With the table back the very same session is accepted, so the error did not end it.
        SocialClient again(p.social);
        QVERIFY(again.hello(p.a_session));
    }

    void request_then_accept_makes_friends_both_ways()
    {
        Pair p;
        QVERIFY(p.connect());
        // Takes the list that follows the hello. It is empty, as nothing was asked or accepted
        // yet.
        const QJsonObject welcome_friends = p.a.next(QStringLiteral("friends"));
        QCOMPARE(welcome_friends.value(QStringLiteral("friends")).toArray().size(), 0);

        // The spaces around the name are part of the test: the hub has to trim them before it
        // looks for the player.
        p.a.send(op("friend_add", {{QStringLiteral("query"), QStringLiteral("  Bram  ")}}));
        const QJsonObject sent = p.a.next_where(QStringLiteral("friends"), [](const QJsonObject& m) {
            return !m.value(QStringLiteral("outgoing")).toArray().isEmpty();
        });
        // Compares the whole object, so an open request may show id and name and nothing else,
        // such as whether the player is online.
        QCOMPARE(sent.value(QStringLiteral("outgoing")).toArray().at(0).toObject(),
                 (QJsonObject{{QStringLiteral("id"), p.b_id}, {QStringLiteral("name"), QStringLiteral("Bram")}}));
        const QJsonObject got = p.b.next_where(QStringLiteral("friends"), [](const QJsonObject& m) {
            return !m.value(QStringLiteral("incoming")).toArray().isEmpty();
        });
        QCOMPARE(
            got.value(QStringLiteral("incoming")).toArray().at(0).toObject().value(QStringLiteral("id")).toString(),
            p.a_id);

        // Accepting uses the id from the request, not the name, and both sides get a new list
        // because of it.
        p.b.send(op("friend_accept", {{QStringLiteral("id"), p.a_id}}));
        const QJsonObject a_sees = p.a.next_where(
            QStringLiteral("friends"), [&](const QJsonObject& m) { return !friend_in(m, p.b_id).isEmpty(); });
        const QJsonObject b_sees = p.b.next_where(
            QStringLiteral("friends"), [&](const QJsonObject& m) { return !friend_in(m, p.a_id).isEmpty(); });
        QCOMPARE(friend_in(a_sees, p.b_id).value(QStringLiteral("status")).toString(), QStringLiteral("online"));
        QCOMPARE(friend_in(b_sees, p.a_id).value(QStringLiteral("name")).toString(), QStringLiteral("Alma"));
        // The accepted request has to leave both lists; otherwise the same player would show as
        // friend and as open request at once.
        QVERIFY(a_sees.value(QStringLiteral("outgoing")).toArray().isEmpty());
        QVERIFY(b_sees.value(QStringLiteral("incoming")).toArray().isEmpty());

        // Going away shows as offline with a last-seen time.
        p.f.clock().advance(30, 30);
        // The clock moves before the close, so the last-seen time is the moment of leaving:
        // START_MS plus 30 seconds, that is 30000 ms.
        p.b.close();
        const QJsonObject gone = p.a.next_where(QStringLiteral("friends"), [&](const QJsonObject& m) {
            return friend_in(m, p.b_id).value(QStringLiteral("status")).toString() == u"offline";
        });
        QCOMPARE(friend_in(gone, p.b_id).value(QStringLiteral("seen")).toInteger(), ServerFixture::START_MS + 30000);
    }

    void add_by_id_decline_remove_and_unknown_names()
    {
        Pair p;
        QVERIFY(p.connect());
        // The same field takes an id as well as a name, and no spelling of the name is needed
        // then.
        p.a.send(op("friend_add", {{QStringLiteral("query"), p.b_id}}));
        // Bram must have the request before he can decline it, as his message and Alma's travel on
        // separate connections.
        p.b.next_where(QStringLiteral("friends"),
                       [](const QJsonObject& m) { return !m.value(QStringLiteral("incoming")).toArray().isEmpty(); });
        p.b.send(op("friend_decline", {{QStringLiteral("id"), p.a_id}}));
        // Alma gets no word of the refusal as such; she is just sent a list in which her outgoing
        // request is gone.
        QVERIFY(!p.a.next_where(
                        QStringLiteral("friends"),
                        [](const QJsonObject& m) { return m.value(QStringLiteral("outgoing")).toArray().isEmpty(); })
                     .isEmpty());

        // A quote inside the name must reach the database as plain text. Taken as part of the
        // statement, the condition would match every player instead of none.
        p.a.send(op("friend_add", {{QStringLiteral("query"), QStringLiteral("' OR '1'='1")}}));
        QCOMPARE(p.a.next(QStringLiteral("error")).value(QStringLiteral("reason")).toString(),
                 QStringLiteral("not_found"));
        // Her own name in lower case is found like any other, and then refused for being herself.
        p.a.send(op("friend_add", {{QStringLiteral("query"), QStringLiteral("alma")}}));
        QCOMPARE(p.a.next(QStringLiteral("error")).value(QStringLiteral("reason")).toString(), QStringLiteral("self"));

        // Lists from before the friendship lack Bram too and look just like the one awaited after
        // friend_remove, so they are dropped first.
        p.a.clear();
        QVERIFY(p.befriend());
        // One side is enough to end a friendship: Bram removes Alma, and Alma's list changes
        // without her doing anything.
        p.b.send(op("friend_remove", {{QStringLiteral("id"), p.a_id}}));
        QVERIFY(!p.a.next_where(QStringLiteral("friends"),
                                [&](const QJsonObject& m) { return friend_in(m, p.b_id).isEmpty(); })
                     .isEmpty());
    }

    void direct_messages_echo_and_keep_history()
    {
        Pair p;
        QVERIFY(p.connect());
        QVERIFY(p.befriend());
        p.a.send(op("dm", {{QStringLiteral("to"), p.b_id}, {QStringLiteral("text"), QStringLiteral("  first  ")}}));
        // Waiting for the echo settles the time of the first message. It is stamped before the
        // clock moves on, and Bram's copy below must still say START_MS.
        const QJsonObject echo = p.a.next(QStringLiteral("dm"));
        p.f.clock().advance(1, 1);
        // Longer than a message may be. It is cut and not refused: of 600 characters Bram gets
        // 500.
        p.a.send(op("dm", {{QStringLiteral("to"), p.b_id}, {QStringLiteral("text"), QString(600, u'x')}}));
        QCOMPARE(echo.value(QStringLiteral("with")).toString(), p.b_id);
        QCOMPARE(echo.value(QStringLiteral("message")).toObject().value(QStringLiteral("from")).toString(), p.a_id);
        QCOMPARE(echo.value(QStringLiteral("message")).toObject().value(QStringLiteral("text")).toString(),
                 QStringLiteral("first"));
        const QJsonObject received = p.b.next(QStringLiteral("dm"));
        // "with" names the other side of the conversation from the reader's view: Bram's id in
        // Alma's echo, Alma's id in the copy for Bram.
        QCOMPARE(received.value(QStringLiteral("with")).toString(), p.a_id);
        QCOMPARE(received.value(QStringLiteral("message")).toObject().value(QStringLiteral("at")).toInteger(),
                 ServerFixture::START_MS);
        QCOMPARE(p.b.next(QStringLiteral("dm"))
                     .value(QStringLiteral("message"))
                     .toObject()
                     .value(QStringLiteral("text"))
                     .toString()
                     .size(),
                 500);

        p.b.send(op("dm", {{QStringLiteral("to"), p.a_id}, {QStringLiteral("text"), QStringLiteral("reply")}}));
        // Takes Bram's own echo, which shows that the reply was accepted before the history is
        // asked for.
        p.b.next(QStringLiteral("dm"));
        p.b.send(op("history", {{QStringLiteral("with"), p.a_id}}));
        const QJsonArray messages = p.b.next(QStringLiteral("history")).value(QStringLiteral("messages")).toArray();
        // The first message, the cut one and the reply, oldest first. Both directions share one
        // history, and "from" tells them apart.
        QCOMPARE(messages.size(), 3);
        QCOMPARE(messages.at(0).toObject().value(QStringLiteral("text")).toString(), QStringLiteral("first"));
        QCOMPARE(messages.at(2).toObject().value(QStringLiteral("text")).toString(), QStringLiteral("reply"));
        QCOMPARE(messages.at(2).toObject().value(QStringLiteral("from")).toString(), p.b_id);
    }

    // Works on the storage alone, without a server. Closing and opening the same file stands in
    // for the restart.
    void history_keeps_its_order_across_restarts()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("velmora.sqlite"));
        {
            server::Storage storage;
            // open() returns an error text, so an empty string means that it worked.
            QCOMPARE(storage.open(file), QString());
            // The inner scope ends right after this, so the first storage is destroyed before the
            // second one opens the file.
            QVERIFY(storage.add_message(QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("first"), 5000));
        }
        server::Storage storage;
        QCOMPARE(storage.open(file), QString());
        QCOMPARE(storage.schema_version(), 6);
        // The clock stepped back while the server was down.
        QVERIFY(storage.add_message(QStringLiteral("2"), QStringLiteral("1"), QStringLiteral("second"), 4000));
        // Stored at 5000 and then at 4000: sorting by time would turn the two around. The order of
        // writing decides instead, and the answer appears below what it answers.
        const auto history = storage.history(QStringLiteral("1"), QStringLiteral("2"), 10);
        QCOMPARE(history.size(), 2);
        QCOMPARE(history.at(0).text, QStringLiteral("first"));
        QCOMPARE(history.at(1).text, QStringLiteral("second"));
    }

    void an_older_database_is_upgraded()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("velmora.sqlite"));
        {
            server::Storage storage;
            // Opening creates the current schema, and the message written next is what the upgrade
            // must not lose.
            QCOMPARE(storage.open(file), QString());
            QVERIFY(storage.add_message(QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("kept"), 5000));
        }
        {
            // Back to the first schema, as an older server left it.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("older"));
            // Opens the file behind the storage's back, on a connection of its own name so that it
            // does not replace another one.
            db.setDatabaseName(file);
            QVERIFY(db.open());
            // Each statement has to succeed, so this list depends on the names in the current
            // schema. The version goes back to 1 last; the tables left in place keep the message.
            for (const char* sql :
                 {"DROP INDEX sign_ins_by_nonce", "DROP INDEX sign_ins_by_age", "DROP INDEX sessions_by_use",
                  "DROP TABLE live_presence", "DROP TABLE live_instances", "UPDATE schema_version SET version = 1"})
                QVERIFY(QSqlQuery(db).exec(QLatin1String(sql)));
            db.close();
        }
        // Qt wants no QSqlDatabase object or query of a connection left when it is removed. The
        // scope above has ended both.
        QSqlDatabase::removeDatabase(QStringLiteral("older"));
        server::Storage storage;
        QCOMPARE(storage.open(file), QString());
        // The open brought the file from version 1 up to the current 6, creating again what was
        // dropped. A new schema version means raising this number, here and in the test above.
        QCOMPARE(storage.schema_version(), 6);
        // Asked with the two ids the other way round than at writing, the conversation is still
        // the same one.
        QCOMPARE(storage.history(QStringLiteral("2"), QStringLiteral("1"), 10).size(), 1);
    }

    void read_marks_clear_unread_counts()
    {
        Pair p;
        QVERIFY(p.connect());
        QVERIFY(p.befriend());
        p.a.send(op("dm", {{QStringLiteral("to"), p.b_id}, {QStringLiteral("text"), QStringLiteral("one")}}));
        p.a.send(op("dm", {{QStringLiteral("to"), p.b_id}, {QStringLiteral("text"), QStringLiteral("two")}}));
        // Each message can bring a list of its own, so one with a count of 1 may come first. The
        // condition passes over it and waits for 2.
        QVERIFY(!p.b.next_where(QStringLiteral("friends"),
                                [&](const QJsonObject& m) {
                                    return friend_in(m, p.a_id).value(QStringLiteral("unread")).toInt() == 2;
                                })
                     .isEmpty());
        // Marks the whole conversation as read at once, without naming messages, so the count
        // falls from 2 to 0.
        p.b.send(op("read", {{QStringLiteral("with"), p.a_id}}));
        QVERIFY(!p.b.next_where(QStringLiteral("friends"),
                                [&](const QJsonObject& m) {
                                    return friend_in(m, p.a_id).value(QStringLiteral("unread")).toInt() == 0;
                                })
                     .isEmpty());
        // The sender's own messages never count as unread for them.
        p.a.send(op("sync"));
        // Waits for a list that has Bram in it, since Alma also got lists from before they were
        // friends.
        QCOMPARE(friend_in(p.a.next_where(QStringLiteral("friends"),
                                          [&](const QJsonObject& m) { return !friend_in(m, p.b_id).isEmpty(); }),
                           p.b_id)
                     .value(QStringLiteral("unread"))
                     .toInt(),
                 0);
    }

    // A message moves the recipient's unread count; the list it comes in
    // still shows everything that changed before it.
    void a_message_after_a_presence_change_shows_both()
    {
        Pair p;
        QVERIFY(p.connect());
        QVERIFY(p.befriend());
        SocialClient a_game(p.social);
        // The second argument makes this hello the one of a game and not of a launcher. Both run
        // on the same session, side by side.
        QVERIFY(a_game.hello(p.a_session, true));
        a_game.send(op("presence", {{QStringLiteral("activity"), QStringLiteral("In the Lobby")}}));
        // Bram must have seen the activity before the message is sent. After that, a list without
        // it would be a step back and not merely an early one.
        QVERIFY(!p.b.next_where(QStringLiteral("friends"),
                                [&](const QJsonObject& m) {
                                    return friend_in(m, p.a_id).value(QStringLiteral("activity")).toString()
                                           == u"In the Lobby";
                                })
                     .isEmpty());
        p.a.send(op("dm", {{QStringLiteral("to"), p.b_id}, {QStringLiteral("text"), QStringLiteral("one")}}));
        // Takes the record out of the very list that first shows the unread message, so activity
        // and status are checked in that list and not in a later one.
        const QJsonObject record = friend_in(
            p.b.next_where(QStringLiteral("friends"),
                           [&](const QJsonObject& m) {
                               return friend_in(m, p.a_id).value(QStringLiteral("unread")).toInt() == 1;
                           }),
            p.a_id);
        QCOMPARE(record.value(QStringLiteral("activity")).toString(), QStringLiteral("In the Lobby"));
        QCOMPARE(record.value(QStringLiteral("status")).toString(), QStringLiteral("in_game"));
    }

    void presence_invites_and_joins()
    {
        Pair p;
        QVERIFY(p.connect());
        QVERIFY(p.befriend());
        SocialClient b_game(p.social);
        QVERIFY(b_game.hello(p.b_session, true));
        // Presence comes from the game's connection. The room is open for one more: one player of
        // two.
        b_game.send(op("presence", {{QStringLiteral("activity"), QStringLiteral("In a Ranked Duel")},
                                    {QStringLiteral("detail"), QStringLiteral("Sunken Court")},
                                    {QStringLiteral("room"),
                                     QJsonObject{{QStringLiteral("players"), 1}, {QStringLiteral("capacity"), 2}}}}));
        const QJsonObject b_record = friend_in(
            p.a.next_where(QStringLiteral("friends"),
                           [&](const QJsonObject& m) {
                               return friend_in(m, p.b_id).value(QStringLiteral("status")).toString() == u"in_game";
                           }),
            p.b_id);
        QCOMPARE(b_record.value(QStringLiteral("activity")).toString(), QStringLiteral("In a Ranked Duel"));
        QCOMPARE(b_record.value(QStringLiteral("detail")).toString(), QStringLiteral("Sunken Court"));
        // The clock has not moved in this test, so the activity began at the start time.
        QCOMPARE(b_record.value(QStringLiteral("since")).toInteger(), ServerFixture::START_MS);
        // The exact comparison also shows that friends see just the two numbers. The code for
        // joining is given out only in answer to a join.
        QCOMPARE(b_record.value(QStringLiteral("room")).toObject(),
                 (QJsonObject{{QStringLiteral("players"), 1}, {QStringLiteral("capacity"), 2}}));

        // Without a game of its own running, the launcher gets the code to start one.
        p.a.send(op("join", {{QStringLiteral("with"), p.b_id}}));
        const QJsonObject join = p.a.next(QStringLiteral("join"));
        const QString code = join.value(QStringLiteral("code")).toString();
        // The code itself is not predictable, so its form is checked here and its value is kept
        // for the comparison further down.
        QVERIFY2(server::presence::valid_join_code(code), qPrintable(code));
        QCOMPARE(join.value(QStringLiteral("with")).toString(), p.b_id);
        // Compared as a JSON value because toBool() would give false for a missing field too.
        QCOMPARE(join.value(QStringLiteral("delivered")), QJsonValue(false));

        SocialClient a_game(p.social);
        QVERIFY(a_game.hello(p.a_session, true));
        // The same request as before, but now Alma has a game running. The launcher is told that
        // the code was delivered, and the code itself arrives at the game.
        p.a.send(op("join", {{QStringLiteral("with"), p.b_id}}));
        QCOMPARE(p.a.next(QStringLiteral("join")).value(QStringLiteral("delivered")), QJsonValue(true));
        // The code equals the first one, so it belongs to the room and stays the same between
        // joins.
        QCOMPARE(a_game.next(QStringLiteral("join")).value(QStringLiteral("code")).toString(), code);

        // Sent by Bram's launcher although the room was reported by his game: the hub treats a
        // player's connections as one.
        p.b.send(op("invite", {{QStringLiteral("to"), p.a_id}}));
        const QJsonObject invite = p.a.next(QStringLiteral("invite"));
        QCOMPARE(invite.value(QStringLiteral("from")).toObject().value(QStringLiteral("id")).toString(), p.b_id);
        QCOMPARE(invite.value(QStringLiteral("from")).toObject().value(QStringLiteral("name")).toString(),
                 QStringLiteral("Bram"));
        QCOMPARE(invite.value(QStringLiteral("room")).toObject().value(QStringLiteral("capacity")).toInt(), 2);
        // Alma's game is connected but has reported no room, so there is nothing to invite anyone
        // to.
        p.a.send(op("invite", {{QStringLiteral("to"), p.b_id}}));
        QCOMPARE(p.a.next(QStringLiteral("error")).value(QStringLiteral("reason")).toString(),
                 QStringLiteral("no_room"));

        // A full room cannot be joined; a closed game closes the room.
        b_game.send(op("presence", {{QStringLiteral("room"),
                                     QJsonObject{{QStringLiteral("players"), 2}, {QStringLiteral("capacity"), 2}}}}));
        // Room and join come in on different connections. Once Alma's list shows two players, the
        // server surely knows that the room is full before she asks.
        p.a.next_where(QStringLiteral("friends"), [&](const QJsonObject& m) {
            return friend_in(m, p.b_id)
                       .value(QStringLiteral("room"))
                       .toObject()
                       .value(QStringLiteral("players"))
                       .toInt()
                   == 2;
        });
        p.a.send(op("join", {{QStringLiteral("with"), p.b_id}}));
        QCOMPARE(p.a.next(QStringLiteral("error")).value(QStringLiteral("reason")).toString(),
                 QStringLiteral("room_full"));
    }

    void privacy_is_enforced()
    {
        Pair p;
        QVERIFY(p.connect());
        // Applied before Alma asks, so her request is refused at once. The reason is "privacy",
        // not "not_found": the player exists but takes no requests.
        p.privacy(p.b_session, {{QStringLiteral("requests"), QStringLiteral("nobody")}});
        p.a.send(op("friend_add", {{QStringLiteral("query"), QStringLiteral("Bram")}}));
        QCOMPARE(p.a.next(QStringLiteral("error")).value(QStringLiteral("reason")).toString(),
                 QStringLiteral("privacy"));
        // Opened again, since befriend() sends a request of its own and would run into the same
        // refusal.
        p.privacy(p.b_session, {{QStringLiteral("requests"), QStringLiteral("everyone")}});
        QVERIFY(p.befriend());

        // They are friends now, and still the setting wins: friendship alone does not allow
        // messages.
        p.privacy(p.b_session, {{QStringLiteral("messages"), QStringLiteral("nobody")}});
        p.a.send(op("dm", {{QStringLiteral("to"), p.b_id}, {QStringLiteral("text"), QStringLiteral("hi")}}));
        QCOMPARE(p.a.next(QStringLiteral("error")).value(QStringLiteral("reason")).toString(),
                 QStringLiteral("privacy"));
        // Shows that something does not happen, so it has to wait a moment. A message that slipped
        // through would arrive within these 100 ms.
        QVERIFY(p.b.next(QStringLiteral("dm"), 100).isEmpty());

        SocialClient b_game(p.social);
        QVERIFY(b_game.hello(p.b_session, true));
        b_game.send(op("presence", {{QStringLiteral("activity"), QStringLiteral("In a Ranked Duel")},
                                    {QStringLiteral("room"),
                                     QJsonObject{{QStringLiteral("players"), 1}, {QStringLiteral("capacity"), 4}}}}));
        // Hides what Bram plays, not that he plays. His status stays "in_game" while the activity
        // and its start time are left out.
        p.privacy(p.b_session, {{QStringLiteral("activity"), false}});
        // Picks the list by both signs together. One from before the change has the activity, and
        // one from before the game lacks the status.
        const QJsonObject hidden = friend_in(p.a.next_where(QStringLiteral("friends"),
                                                            [&](const QJsonObject& m) {
                                                                const QJsonObject r = friend_in(m, p.b_id);
                                                                return r.value(QStringLiteral("status")).toString()
                                                                           == u"in_game"
                                                                       && !r.contains(QStringLiteral("activity"));
                                                            }),
                                             p.b_id);
        QVERIFY(!hidden.isEmpty());
        QVERIFY(!hidden.contains(QStringLiteral("since")));

        // Goes further than hiding the activity: friends see him as offline, though launcher and
        // game are both still connected.
        p.privacy(p.b_session, {{QStringLiteral("invisible"), true}});
        const QJsonObject invisible = friend_in(
            p.a.next_where(QStringLiteral("friends"),
                           [&](const QJsonObject& m) {
                               return friend_in(m, p.b_id).value(QStringLiteral("status")).toString() == u"offline";
                           }),
            p.b_id);
        QVERIFY(!invisible.contains(QStringLiteral("room")));
        p.a.send(op("join", {{QStringLiteral("with"), p.b_id}}));
        // The room is still open, with one player of four. Answering as if there were none keeps a
        // join from giving away that he is online.
        QCOMPARE(p.a.next(QStringLiteral("error")).value(QStringLiteral("reason")).toString(),
                 QStringLiteral("no_room"));
        // Invites find an invisible player offline too, and do not reach them.
        SocialClient a_game(p.social);
        QVERIFY(a_game.hello(p.a_session, true));
        a_game.send(op("presence", {{QStringLiteral("room"),
                                     QJsonObject{{QStringLiteral("players"), 1}, {QStringLiteral("capacity"), 2}}}}));
        // The invite needs a room of Alma's that the server already knows. Without this wait it
        // could fail with "no_room" before the question of Bram being offline comes up. It also
        // shows that an invisible player still gets lists.
        p.b.next_where(QStringLiteral("friends"),
                       [&](const QJsonObject& m) { return friend_in(m, p.a_id).contains(QStringLiteral("room")); });
        p.a.send(op("invite", {{QStringLiteral("to"), p.b_id}}));
        QCOMPARE(p.a.next(QStringLiteral("error")).value(QStringLiteral("reason")).toString(),
                 QStringLiteral("offline"));
        // Alma is told "offline", and Bram must not hear of the attempt either.
        QVERIFY(p.b.next(QStringLiteral("invite"), 100).isEmpty());
    }

    void strangers_cannot_reach_a_conversation()
    {
        Pair p;
        QVERIFY(p.connect());
        QVERIFY(p.befriend());
        p.a.send(op("dm", {{QStringLiteral("to"), p.b_id}, {QStringLiteral("text"), QStringLiteral("secret")}}));
        // Waits until the message has arrived, so there is something to leak before the stranger
        // starts asking. It also takes the message out of the way of the last check.
        p.b.next(QStringLiteral("dm"));
        // Cass has a valid session and says a proper hello. What she lacks is a friendship, so
        // each refusal below comes from that and not from her sign-in.
        const QString c_session = p.f.sign_in(QStringLiteral("Cass"));
        SocialClient c(p.social);
        QVERIFY(c.hello(c_session));
        c.send(op("history", {{QStringLiteral("with"), p.a_id}}));
        QCOMPARE(c.next(QStringLiteral("error")).value(QStringLiteral("reason")).toString(),
                 QStringLiteral("not_friends"));
        c.send(op("dm", {{QStringLiteral("to"), p.b_id}, {QStringLiteral("text"), QStringLiteral("spam")}}));
        QCOMPARE(c.next(QStringLiteral("error")).value(QStringLiteral("reason")).toString(),
                 QStringLiteral("not_friends"));
        // Refused for the missing friendship before any room is looked at; Bram has none, and
        // "no_room" would tell a stranger so.
        c.send(op("join", {{QStringLiteral("with"), p.b_id}}));
        QCOMPARE(c.next(QStringLiteral("error")).value(QStringLiteral("reason")).toString(),
                 QStringLiteral("not_friends"));
        // Accepting must not create a friendship out of nothing. Alma never sent a request, and so
        // there is none to accept.
        c.send(op("friend_accept", {{QStringLiteral("id"), p.a_id}}));
        QCOMPARE(c.next(QStringLiteral("error")).value(QStringLiteral("reason")).toString(),
                 QStringLiteral("no_request"));
        // Goes through the raw texts of everything Cass received, so the message would be found in
        // an error or a list as well.
        for (const QString& text : c.texts())
            QVERIFY(!text.contains(QStringLiteral("secret")));
        QVERIFY(p.b.next(QStringLiteral("dm"), 100).isEmpty());
    }

    void keep_alive_malformed_input_and_limits()
    {
        Pair p;
        QVERIFY(p.connect());
        // A plain text message, not a WebSocket ping frame. It is sent and answered without any
        // JSON around it.
        p.a.send_text(QStringLiteral("ping"));
        QVERIFY(test_support::wait_for_io([&] { return p.a.texts().contains(QStringLiteral("pong")); }));
        // Broken JSON, valid JSON that is no object, an unknown operation and fields of the wrong
        // type, in that order. None of them may cost the player the connection.
        p.a.send_text(QStringLiteral("{not json"));
        p.a.send_text(QStringLiteral("[1,2]"));
        p.a.send(op("no_such_op"));
        p.a.send(op("dm", {{QStringLiteral("to"), 5}, {QStringLiteral("text"), QJsonArray{}}}));
        p.a.clear();
        p.a.send(op("sync"));
        // An ordinary sync still gets its answer after the four bad messages, so the hub goes on
        // reading this connection.
        QVERIFY(!p.a.next(QStringLiteral("friends")).isEmpty());
        QVERIFY(p.a.connected());

        // Past the burst, messages are dropped until the rate allows again.
        p.a.clear();
        // Three times what the burst allows, while the test clock stands still and nothing is
        // refilled in between.
        for (int i = 0; i < 3 * server::SocialHub::BURST; ++i)
            p.a.send(op("sync"));
        QVERIFY(!p.a.next(QStringLiteral("friends")).isEmpty());
        // The answer to this ping comes after the answers to the flood, so the count below is
        // complete.
        QVERIFY(p.a.caught_up());
        int answered = 0;
        for (const QString& text : p.a.texts())
            answered += text.contains(QStringLiteral("\"op\":\"friends\"")) ? 1 : 0;
        // One more than the burst is let through as leeway. Without a limit there would be three
        // times BURST lists, far above that.
        QVERIFY2(answered <= server::SocialHub::BURST + 1, qPrintable(QString::number(answered)));
        // Ten seconds refill the rate. Dropping messages is no lasting penalty: the next sync is
        // answered on the same connection.
        p.f.clock().advance(10, 1);
        p.a.clear();
        p.a.send(op("sync"));
        QVERIFY(!p.a.next(QStringLiteral("friends")).isEmpty());

        // Ten bytes over the limit, one byte for each character. The WebSocket code 1009 means
        // "message too big", so this one ends the connection where a malformed one does not.
        p.b.send_text(QString(int(server::SocialHub::MAX_MESSAGE_BYTES) + 10, u'x'));
        QVERIFY(p.b.wait_closed());
        QCOMPARE(p.b.close_code(), 1009);
    }

    void more_connections_do_not_raise_a_players_rate()
    {
        Pair p;
        QVERIFY(p.connect());
        SocialClient second{p.social};
        SocialClient third{p.social};
        // Three connections of one player on one session, which is allowed and must not triple
        // what the player may send.
        QVERIFY(second.hello(p.a_session) && third.hello(p.a_session));
        // Every friend list goes to all of the player's connections, so the
        // first one counts what all three got through.
        const auto friend_lists = [&p] { return int(p.a.texts().filter(QStringLiteral("\"op\":\"friends\"")).size()); };
        // Waiting for exactly three sets the starting point, so a late list from a hello is not
        // counted as an answer to a sync.
        QVERIFY(test_support::wait_for_io([&] { return friend_lists() == 3; })); // one per hello
        // Each connection alone stays within the burst, together they send three times as much.
        // With a rate for each connection nothing would be dropped, and the count would reach 3 *
        // BURST.
        for (SocialClient* c : {&p.a, &second, &third}) {
            for (int i = 0; i < server::SocialHub::BURST; ++i)
                c->send(op("sync"));
        }
        // Makes sure that syncs are answered at all; with no answers the upper limit below would
        // hold for the wrong reason.
        QVERIFY(test_support::wait_for_io([&] { return friend_lists() > 3; }));
        // The first connection last: every list the others' messages caused
        // went out on it before the answer to its own ping.
        QVERIFY(second.caught_up() && third.caught_up() && p.a.caught_up());
        // The three lists from the hellos are taken off, and what is left was caused by syncs. The
        // rate of one player allows at most BURST of them while the clock stands still.
        QVERIFY2(friend_lists() - 3 <= server::SocialHub::BURST, qPrintable(QString::number(friend_lists() - 3)));
    }

    void a_long_quiet_stream_is_not_taken_for_an_oversized_request()
    {
        Pair p;
        QVERIFY(p.connect());
        // Messages the hub drops (here: over the rate) get no answer, so
        // nothing is written back while well over a megabyte comes in.
        const QString filler(int(server::SocialHub::MAX_MESSAGE_BYTES) - 100, u'x');
        // The filler leaves 100 bytes for the JSON around it, so each message stays below the size
        // limit. It is the sum of them, not a single one, that must not count as too large.
        for (int i = 0; i < 100; ++i)
            p.a.send(op("friend_decline", {{QStringLiteral("id"), filler}}));
        p.a.clear();
        bool answered = false;
        // One refill may not be enough: messages of the flood still under way use it up before the
        // sync gets its turn. So the clock moves and the sync is sent again, up to 20 times with
        // 250 ms each.
        for (int attempt = 0; attempt < 20 && !answered && p.a.connected(); ++attempt) {
            p.f.clock().advance(10, 1); // refills the rate once the flood is through
            p.a.send(op("sync"));
            answered = !p.a.next(QStringLiteral("friends"), 250).isEmpty();
        }
        // The loop also ends when the connection is lost, and then answered is still false and the
        // test fails here.
        QVERIFY(answered);
        QVERIFY(p.a.connected());
    }

    void silent_connections_are_closed()
    {
        ServerFixture f;
        SocialClient c(f.url(QStringLiteral("/social")).replace(QStringLiteral("http"), QStringLiteral("ws")));
        // Only the WebSocket is opened and no hello follows, so the connection belongs to no
        // player yet.
        QVERIFY(c.open());
        // One second past the time allowed for the hello, in a single jump of the test clock.
        f.clock().advance(server::SocialHub::HELLO_SECONDS + 1, 1);
        QVERIFY(c.wait_closed());
        // The hub has to forget the connection too, not just close it, or its count would grow
        // with each silent visitor.
        QCOMPARE(f.server().hub().connection_count(), 0);
    }

    // A signed-in launcher that vanished without closing is cut off after
    // three of the launcher's ping intervals of silence, and its friends see
    // it leave. A launcher that pings stays, and so does a client that only
    // answers the server's WebSocket pings.
    void silent_signed_in_connections_are_closed()
    {
        Pair p;
        // Written straight into the storage, because befriend() needs Bram's ordinary client,
        // which stays unconnected in this test.
        QVERIFY(p.f.server().storage().add_friendship(p.a_id, p.b_id, ServerFixture::START_MS));
        QVERIFY(p.a.hello(p.a_session));
        SocialClient quiet(p.social); // Alma's game: never sends, answers pings
        QVERIFY(quiet.hello(p.a_session, true));
        VanishedLauncher gone;
        // Takes Bram's session, so to the server this silent socket is Bram's one launcher.
        QVERIFY(gone.hello(p.f.server().port(), p.b_session));
        // Makes sure that Alma has seen him online first; only then does the later "offline" show
        // a change. Each round asks for a fresh list and gives it 300 ms.
        QVERIFY(test_support::wait_for_io([&] {
            p.a.send(op("sync"));
            return friend_in(p.a.next(QStringLiteral("friends"), 300), p.b_id)
                       .value(QStringLiteral("status"))
                       .toString()
                   == u"online";
        }));

        using server::SocialHub;
        // Lets the given time pass in steps no longer than a launcher's ping interval. One big
        // jump would make Alma's launcher look silent as well and cut it off with the others.
        const auto wait_out = [&](double seconds) {
            // Alma's launcher pings as launchers do; each answer has the
            // server take in all that came before, the quiet client's pongs too.
            for (double left = seconds; left > 0; left -= SocialHub::LAUNCHER_PING_SECONDS) {
                // The last step is only as long as what is left, so the steps add up to exactly
                // the time asked for.
                p.f.clock().advance(std::min(left, SocialHub::LAUNCHER_PING_SECONDS), 1);
                for (int round = 0; round < 3; ++round)
                    QVERIFY(p.a.caught_up());
            }
        };
        // Five seconds short of the limit, the silent launcher must still be there: three
        // connections, with Alma's launcher and her game.
        wait_out(SocialHub::SILENT_SECONDS - 5);
        QVERIFY(!gone.closed());
        QCOMPARE(p.f.server().hub().connection_count(), 3);
        // Ten more seconds take it five past the limit. Testing close on both sides pins the limit
        // down to within these ten seconds.
        wait_out(10);
        QVERIFY(gone.wait_closed());
        QCOMPARE(p.f.server().hub().connection_count(), 2);
        // To his friends the cut looks like any other leaving, although the launcher never said
        // goodbye.
        QVERIFY(!p.a.next_where(QStringLiteral("friends"),
                                [&](const QJsonObject& m) {
                                    return friend_in(m, p.b_id).value(QStringLiteral("status")).toString()
                                           == u"offline";
                                })
                     .isEmpty());
        // Twice the limit again, to show that the two others stay because they keep answering and
        // not because their time had not come.
        wait_out(2 * SocialHub::SILENT_SECONDS);
        QVERIFY(p.a.connected());
        QVERIFY(quiet.connected());
        QCOMPARE(p.f.server().hub().connection_count(), 2);
    }

    // One player's connections on a server are capped: each one past the
    // cap closes the oldest, told why, and the newest stay.
    void a_players_connections_are_capped()
    {
        Pair p;
        using server::SocialHub;
        // Held by pointer, so a client keeps its address while the vector grows.
        std::vector<std::unique_ptr<SocialClient>> launchers;
        // Two more than the cap. Every third one, with i at 2, 5 and so on, says hello as a game,
        // so launchers and games fill the same allowance.
        for (int i = 0; i < SocialHub::MAX_PER_PLAYER + 2; ++i) {
            launchers.push_back(std::make_unique<SocialClient>(p.social));
            QVERIFY(launchers.back()->hello(p.a_session, i % 3 == 2));
        }
        // The two oldest, 0 and 1, had to make room for the two beyond the cap. Each gets a text
        // for the player before it is closed.
        for (int i = 0; i < 2; ++i) {
            QVERIFY(!launchers[size_t(i)]
                         ->next(QStringLiteral("notice"))
                         .value(QStringLiteral("message"))
                         .toString()
                         .isEmpty());
            QVERIFY(launchers[size_t(i)]->wait_closed());
            // Must differ from the code for an ended session: the session is still good, and the
            // newer connections go on using it.
            QVERIFY(launchers[size_t(i)]->close_code() != SocialHub::CLOSE_SESSION_ENDED);
        }
        for (size_t i = 2; i < launchers.size(); ++i) {
            QVERIFY(launchers[i]->caught_up());
            QVERIFY(launchers[i]->connected());
        }
        // Waits and does not compare at once, as a client can see its end before the server has
        // finished taking the connection out.
        QVERIFY(test_support::wait_for_io(
            [&] { return p.f.server().hub().connection_count() == SocialHub::MAX_PER_PLAYER; }));
        // Another player is not counted with them.
        QVERIFY(p.b.hello(p.b_session));
        // Bram gets in while Alma is at her cap, so the limit is counted for each player and not
        // for the server as a whole.
        QCOMPARE(p.f.server().hub().connection_count(), SocialHub::MAX_PER_PLAYER + 1);
    }

    void demo_friends_greet_a_new_player()
    {
        // Demo mode is switched on in the configuration, before the first player signs in.
        ServerFixture f([](server::Config& c) { c.demo = true; });
        const QString session = f.sign_in(QStringLiteral("Nova"));
        SocialClient c(f.url(QStringLiteral("/social")).replace(QStringLiteral("http"), QStringLiteral("ws")));
        QVERIFY(c.hello(session));
        // The first list after the hello already holds the demo friends; the player did nothing to
        // get them.
        const QJsonObject friends = c.next(QStringLiteral("friends"));
        const QJsonArray list = friends.value(QStringLiteral("friends")).toArray();
        QCOMPARE(list.size(), 4);
        QStringList statuses;
        int rooms = 0;
        // Collects the statuses without relying on the order. Between them the friends must show
        // each of the three states, and exactly one has a room open.
        for (const QJsonValue& item : list) {
            statuses << item.toObject().value(QStringLiteral("status")).toString();
            rooms += item.toObject().contains(QStringLiteral("room")) ? 1 : 0;
        }
        QVERIFY(statuses.contains(QStringLiteral("in_game")));
        QVERIFY(statuses.contains(QStringLiteral("online")));
        QVERIFY(statuses.contains(QStringLiteral("offline")));
        QCOMPARE(rooms, 1);
        QCOMPARE(friends.value(QStringLiteral("incoming")).toArray().size(), 1);
        // From here on the order does count: the first friend has the one unread message and an
        // open room.
        const QString mira = list.at(0).toObject().value(QStringLiteral("id")).toString();
        QCOMPARE(list.at(0).toObject().value(QStringLiteral("unread")).toInt(), 1);
        c.send(op("join", {{QStringLiteral("with"), mira}}));
        // The demo room answers a join like a real one, with a code of valid form. As just one
        // friend has a room, it has to be this first one.
        QVERIFY(
            server::presence::valid_join_code(c.next(QStringLiteral("join")).value(QStringLiteral("code")).toString()));
    }
};

QTEST_GUILESS_MAIN(TestServerSocial)
#include "test_server_social.moc"
