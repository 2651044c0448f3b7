/*
 * Exercises the launcher's social service against a scripted WebSocket server over real local
 * sockets, but on a clock that moves only when a test moves it. Network traffic arrives while
 * wait_for_io runs the event loop; the service acts on it in the next clock frame, so a typical
 * test pushes a message, ticks once and then looks at signals and state. Rig ties server, clock
 * and service together and redirects the global api::base_override for its lifetime. The last
 * tests need no connection and call the presence and time-text functions directly.
 */
#include "launcher/api.h"
#include "launcher/social.h"
#include "runtime/frame_clock.h"
#include "support/test_support.h"
#include "support/ws_fixture.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QWebSocket>

#include <limits>

using runtime::FrameClock;
using social::Social;
using test_support::wait_for_io;

using namespace Qt::StringLiterals;

namespace {

// Short enough that running one frame hardly moves the countdowns, which are seconds long.
constexpr double FRAME = 1.0 / 60.0;

QString repeat(const char* unit, int times)
{
    // The count is of units, not of QChars: a character outside the BMP takes two QChars, so 400
    // of them make a string of length 800.
    return QString::fromUtf8(unit).repeated(times);
}

QJsonObject json(const char* text)
{
    // Text that is not a JSON object gives an empty object without any error, so a slip in a
    // literal shows up only as a message that does nothing.
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// A social service pointed at a scripted WebSocket server, on a manual clock.
struct Rig {
    test_support::WsFixture server;
    FrameClock clock{FrameClock::Mode::Manual};
    // Declaration order matters: the service takes the clock and the spy takes the service, so
    // each must be built after, and destroyed before, what it refers to.
    Social social{clock};
    QSignalSpy notices{&social, &Social::notice};
    int flushes = 0;

    // The override is global. A test that needs another address sets it after building the Rig,
    // and the destructor clears it for the next test.
    Rig() { api::base_override = server.http_base(); }
    ~Rig() { api::base_override.clear(); }

    bool client_is(QAbstractSocket::SocketState state) const
    {
        // False for every state when there is no socket, so asking for UnconnectedState means a
        // closed socket that the service has not yet dropped.
        return social.socket() && social.socket()->state() == state;
    }

    // Starts the service and runs its first open frame (the one that says hello).
    bool open(const QString& session = QStringLiteral("session-1"))
    {
        // The first attempt is made inside start itself; no frame has to run before the socket
        // connects.
        social.start(session);
        return await_open(1);
    }

    // The number is the total the server has seen since the Rig was built, so a first reconnect
    // waits for 2 and reads what arrived at index 1.
    bool await_open(int connections)
    {
        if (!wait_for_io(
                [&] { return server.connections() == connections && client_is(QAbstractSocket::ConnectedState); }))
            return false;
        // The service notices the open socket in a frame, and only then sends its hello, which the
        // next wait looks for on the server's side.
        clock.tick(FRAME);
        return wait_for_io([&] { return !server.received_on(connections - 1).isEmpty(); });
    }

    // Waits until the client has seen the server's close; no frame runs.
    bool await_closed()
    {
        // Relies on the service keeping the closed socket until its next frame; after that frame
        // socket() is null and this would time out.
        return wait_for_io([&] { return client_is(QAbstractSocket::UnconnectedState); });
    }

    // What the client sent on one connection (the newest by default), as op
    // names ("ping" for the keep-alive text). Everything sent so far has
    // arrived once a marker sent after it has.
    QStringList sent(int connection = -1)
    {
        if (connection < 0)
            connection = server.connections() - 1;
        // A new tag per call, so that the marker of an earlier call cannot end the wait too soon.
        const QString tag = QStringLiteral("flush-%1").arg(++flushes);
        // The marker travels on the current connection, so asking for an older one ends in the
        // "marker lost" result. Both failure texts are op names no test expects, so the comparison
        // fails and shows the cause.
        if (!social.history(tag))
            return {QStringLiteral("<not connected>")};
        // Compared as exact text, so it must match the service's output to the letter: compact
        // JSON with the keys in alphabetical order.
        const QString marker = QStringLiteral("{\"op\":\"history\",\"with\":\"%1\"}").arg(tag);
        if (!wait_for_io([&] { return server.received_on(connection).contains(marker); }))
            return {QStringLiteral("<marker lost>")};
        QStringList ops;
        for (const QString& text : server.received_on(connection)) {
            const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
            // Markers of this and earlier calls are left out, so the list shows only what the
            // service sent on its own or at the test's request.
            if (message.value(QLatin1String("with")).toString().startsWith(QLatin1String("flush-")))
                continue;
            ops << (message.isEmpty() ? text : message.value(QLatin1String("op")).toString());
        }
        return ops;
    }

    // Sends `text` from the server and waits until the client's socket has
    // received it; no frame runs meanwhile.
    bool push(const QString& text, bool binary = false)
    {
        QWebSocket* socket = social.socket();
        if (!socket)
            return false;
        // Connected before anything is sent, so the arrival cannot be missed.
        bool arrived = false;
        const auto text_seen = QObject::connect(socket, &QWebSocket::textMessageReceived, socket,
                                                [&](const QString& message) { arrived |= message == text; });
        const auto bytes_seen = QObject::connect(
            socket, &QWebSocket::binaryMessageReceived, socket,
            [&](const QByteArray& message) { arrived |= message == text.toUtf8(); });
        const bool sent = binary ? server.send_binary(text.toUtf8()) : server.send_text(text);
        const bool ok = sent && wait_for_io([&] { return arrived; });
        // The lambdas hold references to locals of this call; left connected, a later message
        // would write to a variable that no longer exists.
        QObject::disconnect(text_seen);
        QObject::disconnect(bytes_seen);
        return ok;
    }

    // Sends `message` and runs the one frame that handles it.
    bool deliver(const QJsonObject& message, bool binary = false)
    {
        if (!push(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)), binary))
            return false;
        // One tick also handles whatever earlier push calls left waiting, within the limit per
        // frame.
        clock.tick(FRAME);
        return true;
    }
};

} // namespace

class TestSocial : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void empty_session_stays_stopped()
    {
        Rig rig;
        bool socket_made = false;
        // Looked at in every frame, because a socket that is made and dropped again would not show
        // at the end.
        connect(&rig.clock, &FrameClock::frame, this,
                [&] { socket_made |= !rig.social.findChildren<QWebSocket*>().isEmpty(); });
        rig.social.start(QString());
        QVERIFY(rig.social.stopped());
        QVERIFY(!rig.social.socket());
        // Longer than two of the longest waits between attempts (60 s), so even a service that had
        // backed off fully would have tried again.
        rig.clock.advance(130.0, 0.5);
        QVERIFY(!socket_made);
        QCOMPARE(rig.server.connections(), 0);
    }

    void without_an_address_attempts_back_off_data()
    {
        QTest::addColumn<QString>("base");
        QTest::newRow("no social address") << u"ftp://127.0.0.1:1"_s;
        QTest::newRow("an address that cannot be opened") << u"http://bad host:1"_s;
    }
    void without_an_address_attempts_back_off()
    {
        QFETCH(QString, base);
        Rig rig;
        // Set after the Rig's constructor, which has just put the server's address there.
        api::base_override = base;
        QList<double> attempts;
        bool socket_made = false;
        double last_left = 0.0;
        connect(&rig.clock, &FrameClock::frame, this, [&] {
            // A new attempt sets a fresh wait; between attempts it only counts down.
            if (rig.social.retry_left() > last_left)
                attempts << double(rig.clock.monotonic_ms()) / 1000.0;
            last_left = rig.social.retry_left();
            socket_made |= rig.social.socket() != nullptr;
        });

        rig.social.start(QStringLiteral("session-1"));
        QVERIFY(!rig.social.stopped());
        // Taken after start, whose own attempt has already set the first wait. Left at 0, the
        // first frame would see 1.75 s as a rise and record an attempt that never was.
        last_left = rig.social.retry_left();
        rig.clock.advance(200.0, 0.25);
        // The waits double from 2 s and then hold at 60 s: 2, 2+4=6, 6+8=14, 14+16=30, 30+32=62,
        // then 122 and 182. Steps of 0.25 s add up exactly in binary, so the times can be compared
        // without a tolerance.
        QCOMPARE(attempts, (QList<double>{2, 6, 14, 30, 62, 122, 182}));
        QVERIFY(!socket_made);

        // Each attempt resolves the address anew: the next one finds the server.
        api::base_override = rig.server.http_base();
        // The attempt after 182 s is due at 242 s. The clock stands at 200 s, so this stops one
        // step short, at 241.75 s, and the next tick of 0.25 s must make the socket.
        rig.clock.advance(41.75, 0.25);
        QVERIFY(!rig.social.socket());
        rig.clock.tick(0.25);
        QVERIFY(rig.social.socket());
        QVERIFY(rig.await_open(1));
        QCOMPARE(rig.server.path_of(0), QStringLiteral("/social"));
    }

    void unanswered_handshake_counts_as_a_failed_attempt()
    {
        // Takes connections and never answers: the handshake hangs.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        QList<QTcpSocket*> accepted;
        // The TCP connection is accepted and kept, so the client sees an open line without the
        // HTTP answer that would complete the WebSocket handshake.
        connect(&silent, &QTcpServer::newConnection, this, [&] { accepted << silent.nextPendingConnection(); });
        Rig rig;
        api::base_override = u"http://127.0.0.1:%1"_s.arg(silent.serverPort());

        rig.social.start(QStringLiteral("session-1"));
        rig.clock.tick(FRAME);
        QVERIFY(wait_for_io([&] { return accepted.size() == 1; }));
        // Half a second short of the time-out the socket must still be there; the 0.75 s that
        // follow carry the clock past it.
        rig.clock.advance(Social::CONNECT_TIMEOUT_SECONDS - 0.5, 0.25);
        QVERIFY(rig.social.socket());
        rig.clock.advance(0.75, 0.25);
        QVERIFY(!rig.social.socket());
        QVERIFY(!rig.social.stopped());
        QVERIFY(rig.social.retry_left() > 0.0);

        // The time-out has set a fresh wait like any other failure; one step more than that brings
        // the second attempt.
        rig.clock.advance(rig.social.retry_left() + 0.25, 0.25);
        QVERIFY(wait_for_io([&] { return accepted.size() == 2; }));
        // The sockets are children of the silent server. Deleting them here takes them off it, and
        // if a check fails earlier the server deletes them itself.
        qDeleteAll(accepted);
    }

    // A server that takes the connection and the hello but never says
    // "welcome": no sync goes out, the player is never online, and once the
    // connect time-out has passed the connection counts as a failed attempt,
    // with the growing waits of every failure.
    void unwelcomed_connection_counts_as_a_failed_attempt()
    {
        Rig rig;
        QSignalSpy changes(&rig.social, &Social::connection_changed);
        QVERIFY(rig.open(QStringLiteral("my-session")));
        const QJsonObject hello = QJsonDocument::fromJson(rig.server.received().first().toUtf8()).object();
        QCOMPARE(hello, json(R"({"op":"hello","session":"my-session"})"));

        rig.clock.advance(Social::CONNECT_TIMEOUT_SECONDS - 0.5, 0.1);
        QCOMPARE(rig.sent(), (QStringList{u"hello"_s}));
        QVERIFY(rig.client_is(QAbstractSocket::ConnectedState));
        // Stops in the very frame that drops the socket, at most 2 s on. A single longer advance
        // would already have counted down part of the new wait, and retry_left could not be
        // compared with the full value.
        const auto tick_until_dropped = [&rig] {
            for (int i = 0; i < 20 && rig.social.socket(); ++i)
                rig.clock.tick(0.1);
        };
        tick_until_dropped();
        QVERIFY(!rig.social.socket());
        QVERIFY(!rig.social.stopped());
        QCOMPARE(rig.social.retry_left(), Social::RETRY_FIRST_SECONDS);

        // The next attempt after 2 s, the one after that after 4 s.
        rig.clock.advance(Social::RETRY_FIRST_SECONDS + 0.1, 0.1);
        QVERIFY(rig.await_open(2));
        rig.clock.advance(Social::CONNECT_TIMEOUT_SECONDS - 0.5, 0.1);
        QVERIFY(rig.client_is(QAbstractSocket::ConnectedState));
        tick_until_dropped();
        QVERIFY(!rig.social.socket());
        // The wait doubled although the server took the connection and the hello; only a welcome
        // counts as success.
        QCOMPARE(rig.social.retry_left(), 2 * Social::RETRY_FIRST_SECONDS);
        QVERIFY(!rig.social.online());
        // Never online means nothing to report: neither attempt nor drop raises
        // connection_changed.
        QVERIFY(changes.isEmpty());
    }

    void welcomed_connection_outlasts_the_connect_time_out()
    {
        Rig rig;
        QVERIFY(rig.open());
        // The welcome comes one second before the time-out, and the clock then runs for twice its
        // length, so a countdown that was not ended by the welcome would have dropped the
        // connection.
        rig.clock.advance(Social::CONNECT_TIMEOUT_SECONDS - 1.0, 0.1);
        QVERIFY(rig.deliver(json(R"({"op":"welcome","id":42})")));
        rig.clock.advance(2 * Social::CONNECT_TIMEOUT_SECONDS, 0.5);
        QVERIFY(rig.client_is(QAbstractSocket::ConnectedState));
        QVERIFY(rig.social.online());
        QCOMPARE(rig.server.connections(), 1);
    }

    // The sync countdown belongs to the service: one that fell due while a
    // new connection waited for its welcome goes out in the welcome's frame.
    void late_welcome_sends_the_overdue_sync_at_once()
    {
        Rig rig;
        QSignalSpy changes(&rig.social, &Social::connection_changed);
        QVERIFY(rig.open());
        QVERIFY(rig.deliver(json(R"({"op":"welcome","id":41})")));
        // Stops 5 s before the next sync is due. The reconnect wait and the 6 s spent unwelcomed
        // on the second connection then use up more than that, so the sync is overdue when the
        // welcome arrives.
        rig.clock.advance(Social::SYNC_SECONDS - 5.0, 0.5);
        rig.server.close(1001);
        QVERIFY(rig.await_closed());
        rig.clock.tick(FRAME);
        QVERIFY(!rig.social.online());
        rig.clock.advance(rig.social.retry_left() + 0.1, 0.1);
        QVERIFY(rig.await_open(2));
        rig.clock.advance(6.0, 0.5);
        // The overdue sync is held back while the connection has no welcome.
        QCOMPARE(rig.sent(), (QStringList{u"hello"_s}));

        QVERIFY(rig.deliver(json(R"({"op":"welcome","id":42})")));
        QVERIFY(rig.social.online());
        // One frame has run: the sync went out in the welcome's frame.
        QCOMPARE(rig.sent(), (QStringList{u"hello"_s, u"sync"_s}));
        // The ids arrive as numbers and are kept as text, and the second welcome replaces the 41
        // of the first.
        QCOMPARE(rig.social.me(), QStringLiteral("42"));
        // Online, offline at the close, online again.
        QCOMPARE(changes.size(), 3);
        QCOMPARE(changes.last().at(0).toBool(), true);

        // From then on every 20 s (the ping's own countdown, too, went on
        // from the first connection).
        rig.clock.advance(19.9, 0.1);
        QCOMPARE(rig.sent(), (QStringList{u"hello"_s, u"sync"_s, u"ping"_s}));
        rig.clock.advance(0.2, 0.1);
        QCOMPARE(rig.sent(), (QStringList{u"hello"_s, u"sync"_s, u"ping"_s, u"sync"_s}));
    }

    // A server that floods the connection: each frame handles a bounded
    // share of what arrived, reports at most one invite and one notice,
    // holds a bounded backlog, and says once that some of it was dropped.
    void floods_stay_within_the_frame_budget_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<int>("count");
        QTest::newRow("invites") << "invite" << 20000;
        QTest::newRow("notices") << "notice" << 20000;
        QTest::newRow("messages") << "dm" << 20000;
    }
    void floods_stay_within_the_frame_budget()
    {
        QFETCH(QString, op);
        QFETCH(int, count);
        Rig rig;
        QVERIFY(rig.open());
        QVERIFY(rig.deliver(json(R"({"op":"welcome","id":"7"})")));
        QSignalSpy invites(&rig.social, &Social::invite_received);
        QSignalSpy messages(&rig.social, &Social::message_received);
        int arrived = 0;
        // Counts on the socket itself, so the test knows when the whole flood is in without
        // running a frame. The service must therefore keep its backlog bounded already while
        // receiving.
        connect(rig.social.socket(), &QWebSocket::textMessageReceived, this, [&arrived] { ++arrived; });
        const QJsonObject message = op == QLatin1String("invite")
                                        ? json(R"({"op":"invite","from":{"id":"9","name":"Flo"},"room":{}})")
                                    : op == QLatin1String("notice")
                                        ? json(R"({"op":"notice","message":"again"})")
                                        : json(R"({"op":"dm","with":"9","message":{"from":"9","text":"hi"}})");
        for (int i = 0; i < count; ++i)
            QVERIFY(rig.server.send(message));
        QVERIFY(wait_for_io([&] { return arrived == count; }, 60000));
        QVERIFY(rig.social.waiting_messages() <= Social::INBOX_MAX_MESSAGES);

        int frames = 0;
        qsizetype reported = 0;
        // Invites and notices have waiting lines of their own behind the messages, and these give
        // up one entry per frame at most, so the loop runs until all three are empty.
        while (rig.social.waiting_messages() + rig.social.waiting_invites() + rig.social.waiting_notices() > 0) {
            // Turns a backlog that never empties into a failure instead of an endless loop.
            QVERIFY2(++frames < 1000, "the backlog never drained");
            const qsizetype invites_before = invites.size();
            const qsizetype notices_before = rig.notices.size();
            const qsizetype messages_before = messages.size();
            const int waiting_before = rig.social.waiting_messages();
            rig.clock.tick(FRAME);
            // The connection delivers nothing new inside tick, so the drop in the backlog is what
            // this one frame handled.
            QVERIFY(waiting_before - rig.social.waiting_messages() <= Social::MESSAGES_PER_FRAME);
            QVERIFY(invites.size() - invites_before <= 1);
            QVERIFY(rig.notices.size() - notices_before <= 1);
            QVERIFY(messages.size() - messages_before <= Social::MESSAGES_PER_FRAME);
            QVERIFY(rig.social.waiting_invites() <= Social::INVITES_MAX);
            QVERIFY(rig.social.waiting_notices() <= Social::NOTICES_MAX + 1);
            reported += (invites.size() - invites_before) + (messages.size() - messages_before);
        }
        int dropped_notices = 0;
        for (const QList<QVariant>& notice : rig.notices)
            dropped_notices += notice.at(0).toString() == Social::DROPPED_NOTICE ? 1 : 0;
        // Thousands of messages were dropped, but the user is told once and not once per message.
        QCOMPARE(dropped_notices, 1);
        // Fewer reports than messages sent proves that the surplus was really discarded. The count
        // covers invites and direct messages only and stays 0 for the notice flood.
        if (op != QLatin1String("notice"))
            QVERIFY(reported > 0 && reported < count);
        // The connection still serves: the next message is handled in its frame.
        QVERIFY(rig.deliver(json(R"({"op":"join","with":"9","code":"ABCD"})")));
        QVERIFY(rig.social.online());
    }

    // A friend list past what anyone has: each list keeps its first records,
    // with one notice.
    void long_friend_lists_keep_their_first()
    {
        Rig rig;
        QVERIFY(rig.open());
        QJsonArray many;
        // Ids run from 0 to 50 past the bound, equal to their position, so the last record kept
        // shows where the list was cut.
        for (int i = 0; i < Social::LIST_MAX_RECORDS + 50; ++i)
            many.append(QJsonObject{{QStringLiteral("id"), QString::number(i)}});
        // No welcome has been delivered: friend lists are taken from the hello onwards. The short
        // outgoing list shows that the bound applies to each list by itself.
        QVERIFY(rig.deliver({{QStringLiteral("op"), QStringLiteral("friends")},
                             {QStringLiteral("friends"), many},
                             {QStringLiteral("incoming"), many},
                             {QStringLiteral("outgoing"), QJsonArray{many.at(0)}}}));
        QCOMPARE(rig.social.friends().size(), Social::LIST_MAX_RECORDS);
        QCOMPARE(rig.social.friends().last().toObject().value(QLatin1String("id")).toString(),
                 QString::number(Social::LIST_MAX_RECORDS - 1));
        QCOMPARE(rig.social.incoming().size(), Social::LIST_MAX_RECORDS);
        QCOMPARE(rig.social.outgoing().size(), 1);
        // Two of the three lists were cut, by the same message, and that gives one notice.
        QCOMPARE(rig.notices.size(), 1);
        QCOMPARE(rig.notices.first().at(0).toString(), Social::DROPPED_NOTICE);
    }

    void long_history_keeps_its_newest()
    {
        Rig rig;
        QVERIFY(rig.open());
        // Unlike friend lists, which are cut at the end, a history loses its beginning, since its
        // newest messages stand last.
        QSignalSpy histories(&rig.social, &Social::history_loaded);
        // 199,999 empty messages and a marked last one. The text is put together by hand and
        // pushed as it is, without building a JSON tree of 200,000 objects first.
        const QString history = u"{\"op\":\"history\",\"with\":\"9\",\"messages\":["_s + repeat("{},", 199999)
                                + u"{\"text\":\"last\"}]}"_s;
        QVERIFY(rig.push(history));
        rig.clock.tick(FRAME);
        QCOMPARE(histories.size(), 1);
        const QJsonArray kept = histories.first().at(1).value<QJsonArray>();
        QCOMPARE(kept.size(), Social::HISTORY_MAX_MESSAGES);
        QCOMPARE(kept.last().toObject().value(QLatin1String("text")).toString(), QStringLiteral("last"));
        QCOMPARE(rig.notices.size(), 1);
        QCOMPARE(rig.notices.first().at(0).toString(), Social::DROPPED_NOTICE);

        // A history within the bound is taken whole, without a word.
        QVERIFY(rig.deliver(json(R"({"op":"history","with":"9","messages":[{},{},{}]})")));
        QCOMPARE(histories.last().at(1).value<QJsonArray>().size(), 3);
        // Still the one notice from the long history.
        QCOMPARE(rig.notices.size(), 1);
    }

    void friends_lists_are_replaced_whole_data()
    {
        QTest::addColumn<bool>("binary");
        QTest::newRow("text frame") << false;
        QTest::newRow("binary frame") << true;
    }
    void friends_lists_are_replaced_whole()
    {
        QFETCH(bool, binary);
        Rig rig;
        QVERIFY(rig.open());
        QSignalSpy changed(&rig.social, &Social::friends_changed);
        QVERIFY(rig.deliver(
            json(R"({"op":"friends","friends":[{"id":"old"}],"incoming":[{"id":"x","name":"Xu"}],"outgoing":[]})")));
        QCOMPARE(rig.social.incoming().size(), 1);

        // Nothing here is a message the client knows: all of it is passed over.
        for (const char* junk :
             {"pong", "not json", "[1,2]", R"({"op":"unknown"})", R"({"op":5})", R"({"friends":[]})"})
            QVERIFY(rig.push(QString::fromUtf8(junk)));
        QVERIFY(rig.deliver(json(R"({"op":"friends",
            "friends":[{"id":"a","name":"Ann","unread":2},"junk",{"id":7,"unread":1.9}],
            "incoming":"not a list",
            "outgoing":[{"id":"c","name":"Cy"}]})"),
                            binary));

        // The junk was pushed without a frame, so this one frame handled it together with the new
        // list. A count of 2, one per real list, shows that none of it raised the signal; even the
        // object with a friends field is ignored, as it has no op.
        QCOMPARE(changed.size(), 2);
        const auto args = changed.last();
        // The entry that is no object is left out, and the rest keep their JSON types, the numeric
        // id 7 included. The array is wrapped in an object because json() returns only objects.
        const QJsonArray friends = json(R"({"a":[{"id":"a","name":"Ann","unread":2},{"id":7,"unread":1.9}]})")
                                       .value(QLatin1String("a"))
                                       .toArray();
        QCOMPARE(args.at(0).value<QJsonArray>(), friends);
        // A field that is not a list counts as an empty one; the earlier request from Xu does not
        // linger.
        QCOMPARE(args.at(1).value<QJsonArray>(), QJsonArray());
        QCOMPARE(args.at(2).value<QJsonArray>().size(), 1);
        QCOMPARE(rig.social.friends(), friends);
        QVERIFY(rig.social.incoming().isEmpty());
        QCOMPARE(rig.social.outgoing().first().toObject().value(QLatin1String("name")).toString(),
                 QStringLiteral("Cy"));
        // Looked up by text although the id came as the number 7. The record is handed out as
        // received, fraction and all.
        QCOMPARE(rig.social.friend_record(QStringLiteral("7")).value(QLatin1String("unread")).toDouble(), 1.9);
        QVERIFY(rig.social.friend_record(QStringLiteral("c")).isEmpty()); // requests are not friends
        // Only whole unread messages count: 2 and 1.9 give 3.
        QCOMPARE(rig.social.unread_total(), 3);
        QVERIFY(rig.notices.isEmpty());

        // Counts too large to add up stop at the largest total instead of wrapping.
        QVERIFY(rig.deliver(json(R"({"op":"friends","friends":[{"id":"a","unread":9e18},{"id":"b","unread":9e18}]})")));
        // Each 9e18 fits a qint64, whose maximum is about 9.22e18, but the sum of 1.8e19 does not.
        QCOMPARE(rig.social.unread_total(), std::numeric_limits<qint64>::max());

        // A negative count is none: the badge never shows a negative number.
        QVERIFY(rig.deliver(json(R"({"op":"friends","friends":[{"id":"a","unread":-1},{"id":"b","unread":2}]})")));
        // The -1 counts as 0 and is not subtracted, or the total would be 1.
        QCOMPARE(rig.social.unread_total(), 2);
    }

    void join_codes_data()
    {
        QTest::addColumn<QJsonValue>("code");
        QTest::addColumn<QJsonValue>("delivered");
        QTest::addColumn<bool>("ready");
        QTest::addColumn<bool>("expect_delivered");
        // Marks a field that is left out of the message altogether, which is not the same as a
        // JSON null.
        const QJsonValue absent(QJsonValue::Undefined);
        QTest::newRow("four capitals, delivered")
            << QJsonValue(QStringLiteral("ABCD")) << QJsonValue(true) << true << true;
        // With the row before it this gives the accepted ends, four and eight characters; the rows
        // for three and nine sit just outside them.
        QTest::newRow("eight, digits 2 to 9")
            << QJsonValue(QStringLiteral("HJKN2389")) << QJsonValue(false) << true << false;
        QTest::newRow("delivered absent") << QJsonValue(QStringLiteral("WXYZ")) << absent << true << false;
        // Only a JSON true counts as delivered. Text and numbers read as false, but they do not
        // make the code itself invalid.
        QTest::newRow("delivered as text")
            << QJsonValue(QStringLiteral("WXYZ")) << QJsonValue(QStringLiteral("true")) << true << false;
        QTest::newRow("delivered as 1") << QJsonValue(QStringLiteral("WXYZ")) << QJsonValue(1) << true << false;
        QTest::newRow("lower case") << QJsonValue(QStringLiteral("abcd")) << QJsonValue(true) << false << false;
        QTest::newRow("one lower-case letter")
            << QJsonValue(QStringLiteral("ABcD")) << QJsonValue(true) << false << false;
        // I, O, 0 and 1 are refused wherever they stand, each tested in an otherwise valid code.
        QTest::newRow("letter I") << QJsonValue(QStringLiteral("ABCI")) << QJsonValue(true) << false << false;
        QTest::newRow("letter O") << QJsonValue(QStringLiteral("OBCD")) << QJsonValue(true) << false << false;
        QTest::newRow("digit 0") << QJsonValue(QStringLiteral("ABC0")) << QJsonValue(true) << false << false;
        QTest::newRow("digit 1") << QJsonValue(QStringLiteral("1BCD")) << QJsonValue(true) << false << false;
        QTest::newRow("three characters") << QJsonValue(QStringLiteral("ABC")) << QJsonValue(true) << false << false;
        // The letters skip I, so the length is all that is wrong here.
        QTest::newRow("nine characters") << QJsonValue(QStringLiteral("ABCDEFGHJ")) << QJsonValue(true) << false
                                         << false;
        // A pattern that ends in $ would accept this one, because $ also matches before a final
        // line break.
        QTest::newRow("trailing line break")
            << QJsonValue(QStringLiteral("ABCD\n")) << QJsonValue(true) << false << false;
        QTest::newRow("absent") << absent << QJsonValue(true) << false << false;
    }
    void join_codes()
    {
        QFETCH(QJsonValue, code);
        QFETCH(QJsonValue, delivered);
        QFETCH(bool, ready);
        QFETCH(bool, expect_delivered);
        Rig rig;
        QVERIFY(rig.open());
        QSignalSpy joins(&rig.social, &Social::join_ready);
        QJsonObject message{{QStringLiteral("op"), QStringLiteral("join")},
                            {QStringLiteral("with"), QStringLiteral("f1")}};
        if (!code.isUndefined())
            message.insert(QStringLiteral("code"), code);
        if (!delivered.isUndefined())
            message.insert(QStringLiteral("delivered"), delivered);
        QVERIFY(rig.deliver(message));

        // A bad code drops the whole message: no signal is raised, not even one with an empty
        // code.
        QCOMPARE(joins.size(), ready ? 1 : 0);
        if (ready) {
            QCOMPARE(joins.first().at(0).toString(), QStringLiteral("f1"));
            QCOMPARE(joins.first().at(1).toString(), code.toString());
            QCOMPARE(joins.first().at(2).toBool(), expect_delivered);
        }
    }

    void notices_and_refusals_data()
    {
        QTest::addColumn<QJsonObject>("message");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<QString>("refused_reason");
        QTest::addColumn<QString>("refused_message");
        // Longer than the 300 characters a notice may have, so a cut is visible.
        const QString long_text = repeat("n", 400);
        // A null reason leaves the field out. In the rows an empty expected text stands for a
        // signal that must not be raised.
        const auto op = [](const char* name, const char* reason, const QString& text) {
            QJsonObject message{{QStringLiteral("op"), QString::fromUtf8(name)}, {QStringLiteral("message"), text}};
            if (reason)
                message.insert(QStringLiteral("reason"), QString::fromUtf8(reason));
            return message;
        };
        QTest::newRow("notice of 400") << op("notice", nullptr, long_text) << long_text.left(300) << QString()
                                       << QString();
        // The limit counts whole characters, not QChars: 300 of these are 600 QChars. Cutting at
        // 300 QChars would keep only 150 of them.
        QTest::newRow("notice of 400 non-BMP characters")
            << op("notice", nullptr, repeat("\U0001F600", 400)) << repeat("\U0001F600", 300) << QString() << QString();
        // Errors other than a refusal are shown like a plain notice, cut in the same way, and the
        // service goes on.
        QTest::newRow("other error of 400")
            << op("error", "rate", long_text) << long_text.left(300) << QString() << QString();
        // A refusal goes out through its own signal, with its text uncut, and raises no notice.
        QTest::newRow("banned of 400") << op("error", "banned", long_text) << QString() << QStringLiteral("banned")
                                       << long_text;
        QTest::newRow("link") << op("error", "link", QStringLiteral("Link your account.")) << QString()
                              << QStringLiteral("link") << QStringLiteral("Link your account.");
    }
    void notices_and_refusals()
    {
        QFETCH(QJsonObject, message);
        QFETCH(QString, notice);
        QFETCH(QString, refused_reason);
        QFETCH(QString, refused_message);
        Rig rig;
        QVERIFY(rig.open());
        QSignalSpy refusals(&rig.social, &Social::refused);
        QVERIFY(rig.deliver(message));

        QCOMPARE(rig.notices.size(), notice.isEmpty() ? 0 : 1);
        if (!notice.isEmpty())
            QCOMPARE(rig.notices.first().at(0).toString(), notice);
        QCOMPARE(refusals.size(), refused_reason.isEmpty() ? 0 : 1);
        // Stopped and refused go together: a notice or a minor error must not end the service.
        QCOMPARE(rig.social.stopped(), !refused_reason.isEmpty());
        if (!refused_reason.isEmpty()) {
            QCOMPARE(refusals.first().at(0).toString(), refused_reason);
            QCOMPARE(refusals.first().at(1).toString(), refused_message);
            // A refusal leaves the connection to the server to close.
            QVERIFY(rig.client_is(QAbstractSocket::ConnectedState));
        }
    }

    void refusal_then_close_stops_reconnecting()
    {
        Rig rig;
        QVERIFY(rig.open());
        QVERIFY(rig.deliver(json(R"({"op":"friends","friends":[{"id":"a"}],"incoming":[],"outgoing":[]})")));
        QSignalSpy refusals(&rig.social, &Social::refused);
        const QString reason_text = repeat("b", 400);
        // The refusal and the close both arrive before the next frame.
        rig.server.send(QJsonObject{{QStringLiteral("op"), QStringLiteral("error")},
                                    {QStringLiteral("reason"), QStringLiteral("banned")},
                                    {QStringLiteral("message"), reason_text}});
        // No frame runs between the two. The next one must handle the waiting message before the
        // close, or the reason would be lost and the service would go on to reconnect.
        rig.server.close(1000);
        QVERIFY(rig.await_closed());
        rig.clock.tick(FRAME);

        QCOMPARE(refusals.size(), 1);
        QCOMPARE(refusals.first().at(1).toString(), reason_text);
        QVERIFY(rig.social.stopped());
        QVERIFY(!rig.social.socket());
        // Stopping after a refusal is not the same as stop(), which empties the lists.
        QCOMPARE(rig.social.friends().size(), 1); // the lists stay until stop()
        bool attempted = false;
        // Checked in every frame, so that even a short-lived attempt is caught.
        connect(&rig.clock, &FrameClock::frame, this, [&] { attempted |= rig.social.socket() != nullptr; });
        rig.clock.advance(130.0, 0.5);
        QVERIFY(!attempted);
        QCOMPARE(rig.server.connections(), 1);
    }

    void close_code_4003_ends_reconnecting()
    {
        Rig rig;
        QSignalSpy changes(&rig.social, &Social::connection_changed);
        QVERIFY(rig.open());
        QVERIFY(rig.deliver(json(R"({"op":"welcome","id":"me-1"})")));
        QVERIFY(rig.social.online());

        // A normal close: back after the reconnect delay.
        rig.server.close(1000);
        // Still online at this point: the close takes effect in the frame that follows.
        QVERIFY(rig.await_closed());
        rig.clock.tick(FRAME);
        QVERIFY(!rig.social.online());
        // The welcome raised the first signal and the close the second.
        QCOMPARE(changes.size(), 2);
        QCOMPARE(changes.last().at(0).toBool(), false);
        // 1.9 s without a socket and then 0.2 s more enclose the first reconnect wait of 2 s. The
        // welcome had succeeded, so the wait starts from its smallest value.
        rig.clock.advance(1.9, 0.1);
        QVERIFY(!rig.social.socket());
        rig.clock.advance(0.2, 0.1);
        QVERIFY(rig.social.socket());
        QVERIFY(rig.await_open(2));
        // Index 1 is the second connection, which says hello afresh and, without a welcome,
        // nothing more.
        QCOMPARE(rig.sent(1), (QStringList{u"hello"_s}));

        // 4003: no further attempts until the next start.
        rig.server.close(4003, QStringLiteral("refused"));
        QVERIFY(rig.await_closed());
        rig.clock.tick(FRAME);
        QVERIFY(rig.social.stopped());
        bool attempted = false;
        connect(&rig.clock, &FrameClock::frame, this, [&] { attempted |= rig.social.socket() != nullptr; });
        // Over two minutes is past the longest wait twice, so a mere back-off would show as an
        // attempt.
        rig.clock.advance(130.0, 0.5);
        QVERIFY(!attempted);
        QCOMPARE(rig.server.connections(), 2);

        // A new start lifts the stop that the close code set, even though it had ended all
        // attempts.
        rig.social.start(QStringLiteral("session-2"));
        QVERIFY(rig.await_open(3));
    }

    // A listener that starts the service again while it reports the closed
    // connection is obeyed, whatever the close code was.
    void start_from_the_close_report_data()
    {
        QTest::addColumn<int>("code");
        QTest::newRow("normal close") << 1000;
        QTest::newRow("close code 4003") << Social::CLOSE_REFUSED;
    }
    void start_from_the_close_report()
    {
        QFETCH(int, code);
        Rig rig;
        QVERIFY(rig.open());
        QVERIFY(rig.deliver(json(R"({"op":"welcome","id":"me-1"})")));
        // start runs here inside the service's own handling of the close. What the service does
        // after raising the signal must not overwrite the new session, neither with a reconnect
        // wait nor, for 4003, with the stopped state.
        connect(&rig.social, &Social::connection_changed, this, [&](bool online) {
            if (!online)
                rig.social.start(QStringLiteral("session-2"));
        });
        rig.server.close(code);
        QVERIFY(rig.await_closed());
        rig.clock.tick(FRAME);
        QVERIFY(!rig.social.stopped());
        // The new attempt is made at once, in the same frame, and not after the wait that a closed
        // connection otherwise brings.
        QVERIFY(rig.social.socket());
        QVERIFY(rig.await_open(2));
        QCOMPARE(rig.social.session(), QStringLiteral("session-2"));
    }

    void outgoing_text_is_stripped_and_cut_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("expected");
        const QString fifty = repeat("abcdefghij", 5);
        const QString six_hundred = repeat("0123456789", 60);
        // A friend query is cut to 40 characters; spaces and tabs at its ends go first.
        QTest::newRow("add 50 characters")
            << u"add_friend"_s << (u"  "_s + fifty + u"\t "_s) << u"query"_s << fifty.left(40);
        // Stripping has to come before the cut: of the first 40 characters as typed, 30 are
        // spaces, and only 10 of the name would be left.
        QTest::newRow("add 40 after strip")
            << u"add_friend"_s << (QString(30, u' ') + fifty.left(40)) << u"query"_s << fifty.left(40);
        QTest::newRow("add short") << u"add_friend"_s << u" Ann#1234 "_s << u"query"_s << u"Ann#1234"_s;
        QTest::newRow("say stripped") << u"say"_s << u"  hello there \n"_s << u"text"_s << u"hello there"_s;
        // 602 characters as typed. The text is stripped to 600 and then cut to the 500 that a
        // message may have.
        QTest::newRow("say 600") << u"say"_s << (u" "_s + six_hundred + u" "_s) << u"text"_s << six_hundred.left(500);
        // 502 characters with nothing to strip at the ends. The cut at 500 falls between the two
        // spaces, and the space that is now last stays: the text is not stripped a second time.
        QTest::newRow("say keeps inner spaces at the cut")
            << u"say"_s << (QString(499, u'x') + u"  y"_s) << u"text"_s << (QString(499, u'x') + u' ');
    }
    void outgoing_text_is_stripped_and_cut()
    {
        QFETCH(QString, operation);
        QFETCH(QString, input);
        QFETCH(QString, field);
        QFETCH(QString, expected);
        Rig rig;
        QVERIFY(rig.open());
        // Both return whether the text was handed to an open connection; no frame has to run for
        // it to be sent.
        const bool handed = operation == QLatin1String("say") ? rig.social.say(QStringLiteral("f1"), input)
                                                              : rig.social.add_friend(input);
        QVERIFY(handed);
        const QString op = operation == QLatin1String("say") ? QStringLiteral("dm") : QStringLiteral("friend_add");
        QVERIFY(wait_for_io([&] { return !rig.server.received_op(op).isEmpty(); }));
        const QJsonObject sent = rig.server.received_op(op).first();
        QCOMPARE(sent.value(field).toString(), expected);
        // The outgoing message names its receiver in "to", while an incoming one names the friend
        // in "with".
        if (op == QLatin1String("dm"))
            QCOMPARE(sent.value(QLatin1String("to")).toString(), QStringLiteral("f1"));
    }

    void mark_read_offline_clears_unread()
    {
        Rig rig;
        QVERIFY(rig.open());
        QVERIFY(rig.deliver(json(
            R"({"op":"friends","friends":[{"id":"a","unread":3},{"id":"b","unread":2}],"incoming":[],"outgoing":[]})")));
        rig.server.close(1001);
        QVERIFY(rig.await_closed());
        rig.clock.tick(FRAME);
        QVERIFY(!rig.social.socket());

        // False says that the server was not told; the local count is cleared all the same, and
        // only for this friend.
        QCOMPARE(rig.social.mark_read(QStringLiteral("a")), false);
        QCOMPARE(rig.social.friend_record(QStringLiteral("a")).value(QLatin1String("unread")).toInt(), 0);
        QCOMPARE(rig.social.friend_record(QStringLiteral("b")).value(QLatin1String("unread")).toInt(), 2);
        QCOMPARE(rig.social.unread_total(), 2);
        QCOMPARE(rig.social.say(QStringLiteral("a"), QStringLiteral("hi")), false);
        QCOMPARE(rig.social.refresh(), false);

        // Nothing was queued for the next connection.
        rig.clock.advance(2.0, 0.1);
        QVERIFY(rig.await_open(2));
        // Checked on the new connection: a mark_read, say or refresh kept from the offline time
        // would follow the hello.
        QCOMPARE(rig.sent(1), (QStringList{u"hello"_s}));
    }

    void stop_always_reports_empty_lists()
    {
        Rig rig;
        QSignalSpy changed(&rig.social, &Social::friends_changed);
        QSignalSpy changes(&rig.social, &Social::connection_changed);
        const auto all_empty = [&] {
            const auto args = changed.last();
            return args.at(0).value<QJsonArray>().isEmpty() && args.at(1).value<QJsonArray>().isEmpty()
                   && args.at(2).value<QJsonArray>().isEmpty();
        };
        // Even a service that was never started reports its empty lists, so a listener can rely on
        // one friends_changed per stop.
        rig.social.stop();
        QCOMPARE(changed.size(), 1);
        QVERIFY(all_empty());

        QVERIFY(rig.open());
        QVERIFY(rig.deliver(json(R"({"op":"welcome","id":"me"})")));
        QVERIFY(rig.deliver(
            json(R"({"op":"friends","friends":[{"id":"a"}],"incoming":[{"id":"b"}],"outgoing":[{"id":"c"}]})")));
        rig.social.stop();
        // The early stop, the delivered lists and this stop.
        QCOMPARE(changed.size(), 3);
        QVERIFY(all_empty());
        QVERIFY(rig.social.friends().isEmpty() && rig.social.incoming().isEmpty() && rig.social.outgoing().isEmpty());
        QVERIFY(!rig.social.socket());
        QVERIFY(!rig.social.online());
        QCOMPARE(changes.last().at(0).toBool(), false);
        // The own id outlives stop(), unlike the lists and the online state.
        QCOMPARE(rig.social.me(), QStringLiteral("me"));
        // The service lets go of its socket at once, but the close handshake still has to reach
        // the server, with the code for a normal end.
        QVERIFY(wait_for_io([&] { return rig.server.client_close_code(0) == 1000; }));

        rig.social.stop();
        QCOMPARE(changed.size(), 4);
        QVERIFY(all_empty());
        // The welcome and the first stop after it. The last stop found the service offline already
        // and reports no change, though it does report its lists again.
        QCOMPARE(changes.size(), 2);
    }

    void counts_as_online_data()
    {
        QTest::addColumn<QJsonValue>("status"); // undefined: no status at all
        QTest::addColumn<QString>("presence");
        QTest::addColumn<bool>("online");
        QTest::newRow("in game") << QJsonValue(QStringLiteral("in_game")) << "in_game" << true;
        QTest::newRow("online") << QJsonValue(QStringLiteral("online")) << "online" << true;
        QTest::newRow("offline") << QJsonValue(QStringLiteral("offline")) << "offline" << false;
        QTest::newRow("no status") << QJsonValue(QJsonValue::Undefined) << "offline" << false;
        // A JSON null is taken like a missing status, as offline.
        QTest::newRow("null") << QJsonValue() << "offline" << false;
        // The unknown text is passed on by presence, but only the two known statuses count as
        // online.
        QTest::newRow("a status the launcher does not know") << QJsonValue(QStringLiteral("away")) << "away" << false;
        // A status that is there but no text becomes an empty presence, unlike a missing one.
        QTest::newRow("not a text") << QJsonValue(1) << "" << false;
    }
    void counts_as_online()
    {
        QFETCH(QJsonValue, status);
        QFETCH(QString, presence);
        QFETCH(bool, online);
        QJsonObject record{{QStringLiteral("id"), QStringLiteral("7")}};
        if (!status.isUndefined())
            record.insert(QStringLiteral("status"), status);
        QCOMPARE(social::presence(record), presence);
        QCOMPARE(social::counts_as_online(record), online);
    }

    void status_text_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("expected");
        // The clock stands at 1 000 000 s; times below are in milliseconds.
        QTest::newRow("in game, default activity")
            << uR"({"status":"in_game","activity":"Playing Velmora"})"_s << u"In game"_s;
        // The parts come in a fixed order: room, activity, detail, time. "In a " is taken off the
        // activity, and since 999,700,000 ms lies 300 s before the clock, the time reads 5 min.
        QTest::newRow("in game, everything")
            << uR"({"status":"in_game","activity":"In a Duel","detail":"Frost Keep","since":999700000,"room":{"players":1,"capacity":2}})"_s
            << u"In game · Room 1/2 · Duel · Frost Keep · 5 min"_s;
        // An empty room object still counts as a room and shows the default counts, 1 of 2.
        QTest::newRow("in game, \"In the \" removed, room defaults")
            << uR"({"status":"in_game","activity":"In the Arena","room":{}})"_s << u"In game · Room 1/2 · Arena"_s;
        // The prefixes are taken off one after the other, first "In a ", then the "In the " that
        // this uncovers.
        QTest::newRow("in game, both prefixes")
            << uR"({"status":"in_game","activity":"In a In the Pit"})"_s << u"In game · Pit"_s;
        // Without a room object the whole room part is left out, defaults included.
        QTest::newRow("in game, room not an object")
            << uR"({"status":"in_game","room":3,"detail":"Lobby"})"_s << u"In game · Lobby"_s;
        QTest::newRow("in game, just started")
            << uR"({"status":"in_game","activity":"Training","since":999990000,"room":{"players":3,"capacity":4}})"_s
            << u"In game · Room 3/4 · Training · 10 s"_s;
        // Counts no room holds are taken as absent.
        QTest::newRow("in game, room counts out of range")
            << uR"({"status":"in_game","room":{"players":9.2e18,"capacity":1e300}})"_s << u"In game · Room 1/2"_s;
        // 0 and 999 are the ends of the accepted range; the next row has -3 and 1000, both
        // outside, and each falls back to its own default.
        QTest::newRow("in game, room counts at the edge")
            << uR"({"status":"in_game","room":{"players":0,"capacity":999}})"_s << u"In game · Room 0/999"_s;
        QTest::newRow("in game, negative room counts")
            << uR"({"status":"in_game","room":{"players":-3,"capacity":1000}})"_s << u"In game · Room 1/2"_s;
        QTest::newRow("online, no activity") << uR"({"status":"online"})"_s << u"Online · In the launcher"_s;
        QTest::newRow("online, activity")
            << uR"({"status":"online","activity":"Browsing the shop"})"_s << u"Online · Browsing the shop"_s;
        // A time of 0 means that none is known, so the text ends after "Offline" instead of
        // counting from 1970.
        QTest::newRow("status absent, seen 0") << uR"({"seen":0})"_s << u"Offline"_s;
        QTest::newRow("offline, seen 61 s ago")
            << uR"({"status":"offline","seen":999939000})"_s << u"Offline · last seen 1 min ago"_s;
        // A status other than the known ones reads as offline here too. 90,000,000 ms are 25 h,
        // shown as one whole day.
        QTest::newRow("unknown status, seen 25 h ago")
            << uR"({"status":"away","seen":910000000})"_s << u"Offline · last seen 1 d ago"_s;
        QTest::newRow("offline, seen just now")
            << uR"({"status":"offline","seen":999990000})"_s << u"Offline · last seen just now"_s;
    }
    void status_text()
    {
        QFETCH(QString, item);
        QFETCH(QString, expected);
        FrameClock clock(FrameClock::Mode::Manual);
        // 1,000,000 s in milliseconds. The text functions read the time from the clock they are
        // given, so the results do not depend on the day the test runs.
        clock.set_unix_time_ms(1'000'000'000);
        QCOMPARE(social::status_text(json(item.toUtf8().constData()), clock), expected);
    }

    void ago_data()
    {
        QTest::addColumn<qint64>("now_ms");
        QTest::addColumn<qint64>("at_ms");
        QTest::addColumn<bool>("running");
        QTest::addColumn<QString>("expected");
        const qint64 now = 1'700'000'000'000;
        QTest::newRow("running 59 s") << now << now - 59'000 << true << u"59 s"_s;
        QTest::newRow("running 60 s") << now << now - 60'000 << true << u"1 min"_s;
        // Units are cut, not rounded: 3599 s is one second short of an hour and gives 59 min.
        QTest::newRow("running 3599 s") << now << now - 3'599'000 << true << u"59 min"_s;
        QTest::newRow("running 3600 s") << now << now - 3'600'000 << true << u"1 h"_s;
        QTest::newRow("running 86400 s") << now << now - 86'400'000 << true << u"1 d"_s;
        // Under a minute the two forms part: a running time shows its seconds, a past one only
        // "just now". From a minute on they differ by the word "ago".
        QTest::newRow("seen 59 s ago") << now << now - 59'000 << false << u"just now"_s;
        QTest::newRow("seen 61 s ago") << now << now - 61'000 << false << u"1 min ago"_s;
        QTest::newRow("seen 25 h ago") << now << now - 90'000'000 << false << u"1 d ago"_s;
        // A time ahead of the clock, as when server and player clocks disagree, counts as zero
        // seconds and never as a negative span.
        QTest::newRow("future, running") << now << now + 30'000 << true << u"0 s"_s;
        QTest::newRow("future, not running") << now << now + 30'000 << false << u"just now"_s;
        // Both times are cut to whole seconds before they are subtracted.
        QTest::newRow("whole seconds, 59.499 s") << qint64(100'999) << qint64(41'500) << true << u"59 s"_s;
        // 101 - 41 = 60 s gives 1 min although only 59.001 s lie between the times; in the row
        // before, 100 - 41 = 59 s.
        QTest::newRow("whole seconds, 59.001 s") << qint64(101'000) << qint64(41'999) << true << u"1 min"_s;
    }
    void ago()
    {
        QFETCH(qint64, now_ms);
        QFETCH(qint64, at_ms);
        QFETCH(bool, running);
        QFETCH(QString, expected);
        FrameClock clock(FrameClock::Mode::Manual);
        clock.set_unix_time_ms(now_ms);
        QCOMPARE(social::_ago(at_ms, running, clock), expected);
    }
};

// Supplies main with a QCoreApplication, whose event loop the sockets need; no window system is
// required.
QTEST_GUILESS_MAIN(TestSocial)
#include "test_social.moc"
