// The server's HTTP API: sign-in states, profile, privacy, info document,
// bad input and the request size limit.
#include "server_fixture.h"

#include "core/connection_guard.h"
#include "core/http_connection.h"
#include "core/rate_limit.h"
#include "core/sessions.h"
#include "core/sign_in.h"
#include "core/social_hub.h"
#include "core/storage.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QJsonDocument>
#include <QTcpSocket>
#include <QTest>
#include <QUrlQuery>
#include <algorithm>

using server_test::Reply;
using server_test::ServerFixture;

namespace {

// The descriptors the server says it holds; -1 when the line is missing.
double descriptors_in(const QByteArray& text)
{
    // The name is matched together with the space after it, so a longer metric name with the same
    // beginning is not taken for it. The value is read as a double because the text format allows
    // forms such as 1e+03.
    for (const QByteArray& line : text.split('\n')) {
        if (line.startsWith("velmora_open_descriptors "))
            return line.mid(line.indexOf(' ') + 1).toDouble();
    }
    return -1;
}

} // namespace

// Each test builds a fixture of its own, or none, so no test sees the players, states or clock of
// another. Qt Test runs the private slots; a slot ending in _data supplies rows, and the slot of
// the same name without the ending runs once per row and fetches its columns. The helpers stand
// outside the slots section so that they are not run as tests.
class TestServerApi : public QObject {
    Q_OBJECT

private:
    // Sends the form the development sign-in page would send. It does not open the page first, so
    // a test decides whether the server has seen the state in a page request before.
    static Reply _dev_submit(ServerFixture& f, const QString& state, const QString& name)
    {
        // The fully encoded form keeps spaces, quotes and characters outside ASCII intact on their
        // way to the server.
        QUrlQuery form;
        form.addQueryItem(QStringLiteral("state"), state);
        form.addQueryItem(QStringLiteral("name"), name);
        return f.post(QStringLiteral("/login"), form.toString(QUrl::FullyEncoded).toUtf8(),
                      QByteArrayLiteral("application/x-www-form-urlencoded"));
    }
    // Polls as the launcher does. This is more than a look: once the sign-in is finished, the
    // first answer carries the session and later ones do not, so a test that still needs the
    // session must not poll in between.
    static Reply _status(ServerFixture& f, const QString& state)
    {
        return f.get(QStringLiteral("/login/status?state=") + state);
    }

    // Every write to `table` fails as on a full disk; reads go on working.
    static bool _fill_the_disk(ServerFixture& f, const QString& table)
    {
        // The trigger refuses each INSERT into the table while SELECT goes on working. SQLite can
        // raise the error inside the trigger itself.
        if (ServerFixture::test_database().isEmpty())
            return f.run_sql(QStringLiteral("CREATE TRIGGER disk_full BEFORE INSERT ON %1 "
                                            "BEGIN SELECT RAISE(FAIL, 'database or disk is full'); END")
                                 .arg(table));
        // PostgreSQL triggers call a function, so that has to exist first; if creating it fails,
        // the && skips the trigger and the result is false.
        return f.run_sql(QStringLiteral("CREATE FUNCTION disk_full() RETURNS trigger AS $$ BEGIN "
                                        "RAISE EXCEPTION 'could not extend file: No space left on device'; "
                                        "END $$ LANGUAGE plpgsql"))
               && f.run_sql(QStringLiteral("CREATE TRIGGER disk_full BEFORE INSERT ON %1 "
                                           "FOR EACH ROW EXECUTE FUNCTION disk_full()")
                                .arg(table));
    }
    // A WebSocket frame as a client sends it, masked or (wrongly) not.
    static QByteArray _client_frame(int opcode, const QByteArray& payload, bool masked)
    {
        // Builds one final frame. The length goes into the 7 low bits of the second byte, so the
        // payload may have at most 125 bytes; longer ones need an extended length this does not
        // write. "ping" as masked text becomes 0x81, 0x84, the 4 mask bytes and 4 payload bytes,
        // 10 in all.
        QByteArray frame;
        frame.append(char(0x80 | opcode));
        frame.append(char((masked ? 0x80 : 0) | payload.size()));
        const QByteArray mask("\x12\x34\x56\x78", 4);
        if (masked)
            frame.append(mask);
        // Each payload byte is combined with the mask byte at its position modulo 4, so byte 4
        // uses mask byte 0 again.
        for (qsizetype i = 0; i < payload.size(); ++i)
            frame.append(masked ? char(payload[i] ^ mask[i % 4]) : payload[i]);
        return frame;
    }

private Q_SLOTS:
    void sign_in_goes_from_pending_to_ok_once()
    {
        ServerFixture f;
        const QString state = ServerFixture::new_state();
        // A state the server has not met yet is reported as pending, since the launcher may poll
        // before the browser has opened the page. Opening the page does not change that either.
        QCOMPARE(_status(f, state).object().value(QStringLiteral("status")).toString(), QStringLiteral("pending"));
        const Reply page = f.get(QStringLiteral("/login?app=launcher&state=") + state);
        QCOMPARE(page.code, 200);
        QVERIFY(page.body.contains("Sign in as"));
        // The header keeps the page from being shown inside another site's frame, where a click
        // could be led astray.
        QVERIFY(page.headers.value("content-security-policy").contains("frame-ancestors 'none'"));
        QCOMPARE(_status(f, state).object().value(QStringLiteral("status")).toString(), QStringLiteral("pending"));

        QCOMPARE(_dev_submit(f, state, QStringLiteral("  Ada   Quill ")).code, 200);
        const QJsonObject ok = _status(f, state).object();
        QCOMPARE(ok.value(QStringLiteral("status")).toString(), QStringLiteral("ok"));
        // The blanks around the name are gone and the run of three inside has become one.
        QCOMPARE(ok.value(QStringLiteral("name")).toString(), QStringLiteral("Ada Quill"));
        const QString session = ok.value(QStringLiteral("session")).toString();
        // 32 bytes are 256 bits and base64 carries 6 per character, which makes 43 characters
        // without padding.
        QCOMPARE(session.size(), 43); // 32 random bytes, base64url
        // Only the hash is stored.
        QVERIFY(f.server().storage().session_player(session, ServerFixture::START_MS, 1000) == std::nullopt);
        // Looking up the session as the launcher holds it finds nothing, while its hash finds the
        // player. A copy of the table therefore does not contain usable sessions.
        QVERIFY(f.server().storage().session_player(server::Sessions::hash(session), ServerFixture::START_MS, 1000));

        // The first poll took the session, so a second one gets an error and no session, and a
        // state seen by someone else later is worth nothing.
        const QJsonObject again = _status(f, state).object();
        QCOMPARE(again.value(QStringLiteral("status")).toString(), QStringLiteral("error"));
        QVERIFY(!again.contains(QStringLiteral("session")));
        // The used state cannot sign in anyone else.
        QCOMPARE(_dev_submit(f, state, QStringLiteral("Mallory")).code, 409);
        QCOMPARE(f.get(QStringLiteral("/login?app=launcher&state=") + state).code, 409);
    }

    // Cancelling in the launcher ends the sign-in on the server too: the
    // browser is told so whether it opened the page before or after, and
    // nothing sent under the state afterwards signs anyone in.
    void a_cancelled_sign_in_ends_on_the_server_data()
    {
        QTest::addColumn<bool>("page_open");
        QTest::newRow("page open in the browser") << true;
        QTest::newRow("page not opened yet") << false;
    }
    void a_cancelled_sign_in_ends_on_the_server()
    {
        QFETCH(bool, page_open);
        ServerFixture f;
        const QString state = ServerFixture::new_state();
        // In the row without an open page the cancel is the first the server hears of this state,
        // so it has to record a cancellation for a sign-in it does not know.
        if (page_open)
            QCOMPARE(f.get(QStringLiteral("/login?app=launcher&state=") + state).code, 200);
        const Reply cancelled = f.post_json(QStringLiteral("/login/cancel"), {{QStringLiteral("state"), state}});
        QCOMPARE(cancelled.code, 200);
        QCOMPARE(cancelled.object().value(QStringLiteral("status")).toString(), QStringLiteral("cancelled"));

        const Reply submitted = _dev_submit(f, state, QStringLiteral("Ada"));
        // The submit is refused with 409 and a page that explains why. Besides the text, the
        // storage is asked, so a player created behind a correct-looking page would be noticed.
        QCOMPARE(submitted.code, 409);
        QVERIFY2(submitted.body.contains("Sign-in cancelled"), submitted.body.constData());
        QVERIFY(submitted.body.contains("cancelled in the launcher"));
        QVERIFY(!submitted.body.contains("You are signed in"));
        QVERIFY(!f.server().storage().player_by_identity(QStringLiteral("dev"), QStringLiteral("ada")));
        const Reply page = f.get(QStringLiteral("/login?app=launcher&state=") + state);
        QCOMPARE(page.code, 409);
        QVERIFY(page.body.contains("cancelled in the launcher"));
        // The launcher's own poll must not go back to pending after a cancel; it gets an error
        // without a session.
        const QJsonObject status = _status(f, state).object();
        QCOMPARE(status.value(QStringLiteral("status")).toString(), QStringLiteral("error"));
        QVERIFY(!status.contains(QStringLiteral("session")));
    }

    // A sign-in already completed stays what it was; a malformed cancel is
    // refused.
    void cancel_leaves_a_finished_sign_in_and_refuses_nonsense()
    {
        ServerFixture f;
        const QString state = ServerFixture::new_state();
        f.get(QStringLiteral("/login?app=launcher&state=") + state);
        QCOMPARE(_dev_submit(f, state, QStringLiteral("Ada")).code, 200);
        // The cancel comes after the name was submitted but before the launcher polled. It answers
        // 200 with "finished", and the poll after it still gets "ok", so a late cancel does not
        // take away a completed sign-in.
        const Reply late = f.post_json(QStringLiteral("/login/cancel"), {{QStringLiteral("state"), state}});
        QCOMPARE(late.code, 200);
        QCOMPARE(late.object().value(QStringLiteral("status")).toString(), QStringLiteral("finished"));
        QCOMPARE(_status(f, state).object().value(QStringLiteral("status")).toString(), QStringLiteral("ok"));

        // "ABC" is a text of the wrong form and 12 is no text at all; both give 400. A GET gives
        // 405 because cancelling changes something and takes a POST.
        QCOMPARE(f.post_json(QStringLiteral("/login/cancel"), {{QStringLiteral("state"), QStringLiteral("ABC")}}).code,
                 400);
        QCOMPARE(f.post_json(QStringLiteral("/login/cancel"), {{QStringLiteral("state"), 12}}).code, 400);
        QCOMPARE(f.get(QStringLiteral("/login/cancel")).code, 405);
    }

    void the_same_name_keeps_its_numeric_id()
    {
        ServerFixture f;
        // The two sign-ins differ in case alone and must lead to one player, while another name
        // gives another id.
        const QString first = f.player_id(f.sign_in(QStringLiteral("Brin")));
        const QString second = f.player_id(f.sign_in(QStringLiteral("brin")));
        QVERIFY(!first.isEmpty());
        QCOMPARE(second, first);
        bool numeric = false;
        // The id travels as a JSON text; parsing it checks that the text is a whole number that
        // fits 64 bits.
        first.toULongLong(&numeric);
        QVERIFY(numeric);
        QVERIFY(f.player_id(f.sign_in(QStringLiteral("Cato"))) != first);
    }

    void sign_in_expires_after_ten_minutes()
    {
        ServerFixture f;
        const QString state = ServerFixture::new_state();
        f.get(QStringLiteral("/login?app=launcher&state=") + state);
        // After 9 minutes the state is still pending; the further 60 s below bring it to exactly
        // ten, where it must already count as expired.
        f.clock().advance(9 * 60, 60);
        QCOMPARE(_status(f, state).object().value(QStringLiteral("status")).toString(), QStringLiteral("pending"));
        f.clock().advance(60, 60);
        const QJsonObject expired = _status(f, state).object();
        QCOMPARE(expired.value(QStringLiteral("status")).toString(), QStringLiteral("error"));
        QVERIFY(!expired.value(QStringLiteral("message")).toString().isEmpty());
        // An expired state answers 410, unlike a used or cancelled one, which answers 409.
        QCOMPARE(_dev_submit(f, state, QStringLiteral("Late")).code, 410);
    }

    // A state used or left to expire is refused long after its record would
    // have been cleared, so nobody can start a new sign-in under it.
    void a_spent_state_never_signs_in_again_data()
    {
        QTest::addColumn<bool>("used");
        QTest::newRow("used") << true;
        QTest::newRow("expired unused") << false;
    }
    void a_spent_state_never_signs_in_again()
    {
        QFETCH(bool, used);
        ServerFixture f;
        const QString state = ServerFixture::new_state();
        QCOMPARE(f.get(QStringLiteral("/login?app=launcher&state=") + state).code, 200);
        // In this row the sign-in is carried through and its session collected, so the state is
        // spent by use. In the other row the page was opened and nothing more happened.
        if (used) {
            QCOMPARE(_dev_submit(f, state, QStringLiteral("Wren")).code, 200);
            QVERIFY(!_status(f, state).object().value(QStringLiteral("session")).toString().isEmpty());
        }
        // The times add up: checks happen after 25 minutes, a day later, and 20 days after that,
        // about three weeks in all.
        for (const double minutes : {25.0, 24 * 60.0, 20 * 24 * 60.0}) {
            f.clock().advance(minutes * 60, 60);
            f.get(QStringLiteral("/login?app=launcher&state=") + ServerFixture::new_state()); // clears old records
            // Used and expired states have different codes, so any refusal from 400 upwards is
            // accepted here. What counts is that neither the page nor the form works again and
            // that the poll brings no session.
            QVERIFY(f.get(QStringLiteral("/login?app=launcher&state=") + state).code >= 400);
            QVERIFY(_dev_submit(f, state, QStringLiteral("Mallory")).code >= 400);
            const QJsonObject status = _status(f, state).object();
            QCOMPARE(status.value(QStringLiteral("status")).toString(), QStringLiteral("error"));
            QVERIFY(!status.contains(QStringLiteral("session")));
        }
    }

    // When the database fails, the page says the server could not complete
    // the sign-in, not that the link was wrong.
    void a_failed_database_write_is_not_a_bad_link_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<bool>("page_first");
        // Renaming a table makes each statement on it fail, reads included. The "full" row differs
        // in that reading still works and just the insert fails, so an error that shows up late,
        // at the write, is covered too.
        QTest::newRow("sign-ins unwritable, page") << QStringLiteral("sign_ins") << false;
        QTest::newRow("players unwritable, submit") << QStringLiteral("players") << true;
        QTest::newRow("disk full, page") << QStringLiteral("full") << false;
    }
    void a_failed_database_write_is_not_a_bad_link()
    {
        QFETCH(QString, table);
        QFETCH(bool, page_first);
        ServerFixture f;
        const QString state = ServerFixture::new_state();
        // To reach the failing write to the players table, the page has to be opened while the
        // database still works.
        if (page_first)
            QCOMPARE(f.get(QStringLiteral("/login?app=launcher&state=") + state).code, 200);
        if (table == u"full")
            QVERIFY(_fill_the_disk(f, QStringLiteral("sign_ins")));
        else
            QVERIFY(f.run_sql(QStringLiteral("ALTER TABLE %1 RENAME TO %1_away").arg(table)));
        const Reply r = page_first ? _dev_submit(f, state, QStringLiteral("Quill"))
                                   : f.get(QStringLiteral("/login?app=launcher&state=") + state);
        // 503 tells the visitor that trying again can help; a 4xx would blame the link.
        QCOMPARE(r.code, 503);
        QVERIFY2(r.body.contains("could not complete the sign-in"), r.body.constData());
    }

    // Sign-in pages are limited per address and in all; a trusted proxy's
    // X-Real-IP names the address, anyone else's is ignored.
    void sign_in_pages_are_rate_limited_data()
    {
        QTest::addColumn<int>("per_address");
        QTest::addColumn<int>("total");
        QTest::addColumn<bool>("behind_proxy");
        QTest::addColumn<QStringList>("visitors"); // X-Real-IP of each visit, in order
        QTest::addColumn<QList<int>>("codes");
        const QStringList same(4, QStringLiteral("203.0.113.7"));
        // With 3 visits allowed per address the fourth is refused. The overall limit of 100 is out
        // of reach, so the refusal can come from the address limit alone.
        QTest::newRow("one address over its limit") << 3 << 100 << true << same << QList<int>{200, 200, 200, 429};
        QTest::newRow("others still welcome")
            << 2 << 100 << true
            << QStringList{QStringLiteral("203.0.113.7"), QStringLiteral("203.0.113.7"), QStringLiteral("203.0.113.7"),
                           QStringLiteral("198.51.100.2")}
            << QList<int>{200, 200, 429, 200};
        // Three different addresses in the header, yet the third visit is refused: without a
        // configured proxy all of them count as the one address the test connects from.
        QTest::newRow("the header means nothing without a proxy")
            << 2 << 100 << false
            << QStringList{QStringLiteral("203.0.113.7"), QStringLiteral("198.51.100.2"), QStringLiteral("192.0.2.9")}
            << QList<int>{200, 200, 429};
        // Past the overall limit an address that came within the minute waits, a new one is let in.
        QTest::newRow("over the overall limit")
            << 100 << 3 << true
            << QStringList{QStringLiteral("203.0.113.1"), QStringLiteral("203.0.113.2"), QStringLiteral("203.0.113.3"),
                           QStringLiteral("203.0.113.1"), QStringLiteral("203.0.113.4")}
            << QList<int>{200, 200, 200, 429, 200};
    }
    void sign_in_pages_are_rate_limited()
    {
        QFETCH(int, per_address);
        QFETCH(int, total);
        QFETCH(bool, behind_proxy);
        QFETCH(QStringList, visitors);
        QFETCH(QList<int>, codes);
        ServerFixture f([&](server::Config& c) {
            c.sign_in_per_address = per_address;
            c.sign_in_total = total;
            if (behind_proxy)
                c.proxy = QHostAddress(QHostAddress::LocalHost);
        });
        // A new state for each visit, so that a refusal cannot stem from the state having been
        // used.
        const auto visit = [&](const QString& from) {
            return f.get(QStringLiteral("/login?app=launcher&state=") + ServerFixture::new_state(),
                         {{QByteArrayLiteral("X-Real-IP"), from.toLatin1()}});
        };
        for (qsizetype i = 0; i < visitors.size(); ++i) {
            const Reply r = visit(visitors[i]);
            QCOMPARE(r.code, codes[i]);
            if (r.code == 429) {
                QVERIFY(r.object()
                            .value(QStringLiteral("error"))
                            .toString()
                            .startsWith(QStringLiteral("Too many sign-ins")));
                // The limits count per minute, and the header tells a client to wait that long.
                QCOMPARE(r.headers.value("retry-after"), QByteArrayLiteral("60"));
            }
        }
        // A minute later the limit has room again.
        f.clock().advance(60, 1);
        // The last visitor comes again; in the rows that end in a refusal this is the very address
        // that was turned away a minute earlier.
        QCOMPARE(visit(visitors.last()).code, 200);
    }

    // A flood of sign-in pages from a few addresses, renewed every two
    // seconds, spends the overall budget for ever; each newcomer still gets
    // in, and what the flood writes stays bounded.
    void a_sign_in_flood_does_not_lock_everyone_out()
    {
        // Tests the limiter on its own with a hand-made clock: 30 visits per address and 600 in
        // all.
        server::RateLimit limit(30, 600);
        qint64 now = 5 * server::RateLimit::MINUTE_MS;
        int flood_in_last_minute = 0;
        constexpr int ROUNDS = 60; // two minutes
        // Each round stands for 2000 ms, so 60 rounds cover 120 s.
        for (int round = 0; round < ROUNDS; ++round, now += 2000) {
            // 21 addresses with 30 visits each make 630 attempts a round, more than the overall
            // 600, while no single address exceeds its own 30 within a round.
            for (int address = 0; address < 21; ++address) {
                for (int visit = 0; visit < 30; ++visit) {
                    const bool allowed = limit.allow(QStringLiteral("198.51.100.%1").arg(address), now);
                    // Counts what got through in rounds 30 to 59, the second minute. The first
                    // minute is left out because the budget is still full when the flood begins.
                    flood_in_last_minute += allowed && round >= ROUNDS / 2 ? 1 : 0;
                }
            }
            const QString newcomer = QStringLiteral("203.0.113.%1").arg(round);
            // Each round brings an address not seen before, one millisecond after the flood has
            // used what it could. It must get in even though the overall budget is spent.
            QVERIFY2(limit.allow(newcomer, now + 1), qPrintable(newcomer));
        }
        // The overall budget's refill, and one visit per flooding address.
        QVERIFY2(flood_in_last_minute <= 600 + 21, qPrintable(QString::number(flood_in_last_minute)));
        // Once the flood is over, a newcomer has its whole minute's worth again.
        now += 2 * server::RateLimit::MINUTE_MS;
        // Two minutes of quiet refill the budget: a fresh address gets 30 visits and the 31st is
        // refused, so the limit per address still holds.
        for (int visit = 0; visit < 30; ++visit)
            QVERIFY(limit.allow(QStringLiteral("192.0.2.1"), now));
        QVERIFY(!limit.allow(QStringLiteral("192.0.2.1"), now));
    }

    void sign_in_refuses_bad_states_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("code");
        // A state has to be 32 lower-case hex digits. The upper-case row has the right length and
        // fails for its letters alone; the row with the other app has a good state and fails for
        // the app.
        QTest::newRow("short state") << QStringLiteral("app=launcher&state=abc") << 400;
        QTest::newRow("upper case") << QStringLiteral("app=launcher&state=0123456789ABCDEF0123456789ABCDEF") << 400;
        QTest::newRow("other app") << QStringLiteral("app=game&state=0123456789abcdef0123456789abcdef") << 400;
        QTest::newRow("markup") << QStringLiteral("app=launcher&state=%3Cscript%3E") << 400;
    }
    void sign_in_refuses_bad_states()
    {
        QFETCH(QString, query);
        QFETCH(int, code);
        ServerFixture f;
        const Reply page = f.get(QStringLiteral("/login?") + query);
        QCOMPARE(page.code, code);
        // The markup row arrives as <script> once decoded, so an error page that repeated the
        // query unescaped would contain it.
        QVERIFY(!page.body.contains("<script>"));
        const Reply status = _status(f, QStringLiteral("not-a-state"));
        // The poll also checks the form of a state. Unlike a well-formed state that is simply
        // unknown, which is pending, this gives 400.
        QCOMPARE(status.code, 400);
        QCOMPARE(status.object().value(QStringLiteral("status")).toString(), QStringLiteral("error"));
    }

    void sign_in_refuses_bad_names_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("empty") << QString();
        QTest::newRow("blank") << QStringLiteral("   ");
        // One character over the limit of 32. The next row does the same with characters that take
        // two UTF-16 units each, 66 units in all.
        QTest::newRow("too long") << QString(33, u'x');
        QTest::newRow("33 characters outside the first plane")
            << QString::fromUcs4(std::u32string(33, U'\U0001F600').data(), 33);
        QTest::newRow("control") << QStringLiteral("a\u0007b");
    }
    void sign_in_refuses_bad_names()
    {
        QFETCH(QString, name);
        ServerFixture f;
        const QString state = ServerFixture::new_state();
        f.get(QStringLiteral("/login?app=launcher&state=") + state);
        QCOMPARE(_dev_submit(f, state, name).code, 400);
        // A refused name does not use up the state: it stays pending, so the visitor can correct
        // the name and submit again.
        QCOMPARE(_status(f, state).object().value(QStringLiteral("status")).toString(), QStringLiteral("pending"));
    }

    // Names count characters: 32 of them fit, whatever their UTF-16 length.
    void sign_in_takes_names_of_32_characters_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("letters") << QString(32, u'y');
        // 32 characters but 64 UTF-16 units; a check based on QString::size() would refuse them.
        QTest::newRow("outside the first plane") << QString::fromUcs4(std::u32string(32, U'\U0001F600').data(), 32);
        // 4 characters in "Zoë " and 28 more make 32, in 4 + 56 = 60 units. The blank inside the
        // name is single and must survive.
        QTest::newRow("mixed") << QStringLiteral("Zoë ")
                                      + QString::fromUcs4(std::u32string(28, U'\U00010348').data(), 28);
    }
    void sign_in_takes_names_of_32_characters()
    {
        QFETCH(QString, name);
        ServerFixture f;
        const QString state = ServerFixture::new_state();
        f.get(QStringLiteral("/login?app=launcher&state=") + state);
        QCOMPARE(_dev_submit(f, state, name).code, 200);
        // The name has to come back unchanged, so one cut in the middle of a surrogate pair would
        // be noticed.
        QCOMPARE(_status(f, state).object().value(QStringLiteral("name")).toString(), name);
    }

    void dev_sign_in_is_off_without_the_option()
    {
        ServerFixture f([](server::Config& c) { c.dev_login = false; });
        const QString state = ServerFixture::new_state();
        // The page answers 503 because there is no way to sign in to offer. The form is tried as
        // well, since it can be posted without the page, and gets 403.
        QCOMPARE(f.get(QStringLiteral("/login?app=launcher&state=") + state).code, 503);
        QCOMPARE(_dev_submit(f, state, QStringLiteral("Eve")).code, 403);
    }

    void me_answers_by_session_data()
    {
        QTest::addColumn<QString>("case_name");
        QTest::addColumn<int>("code");
        QTest::newRow("valid") << QStringLiteral("valid") << 200;
        QTest::newRow("unknown session") << QStringLiteral("unknown") << 401;
        QTest::newRow("idle too long") << QStringLiteral("idle") << 401;
        QTest::newRow("banned") << QStringLiteral("banned") << 403;
        QTest::newRow("session not a text") << QStringLiteral("number") << 400;
        QTest::newRow("not JSON") << QStringLiteral("garbage") << 400;
        QTest::newRow("JSON array") << QStringLiteral("array") << 400;
    }
    void me_answers_by_session()
    {
        QFETCH(QString, case_name);
        QFETCH(int, code);
        ServerFixture f;
        const QString session = f.sign_in(QStringLiteral("Dara"));
        // The body of the valid case; the cases that test the request itself replace it, while
        // "idle" and "banned" keep it and change the server's side.
        QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("session"), session}}).toJson();
        if (case_name == u"unknown")
            body = R"({"session":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"})";
        if (case_name == u"number")
            body = R"({"session":12})";
        if (case_name == u"garbage")
            body = "{session:";
        if (case_name == u"array")
            body = "[]";
        // The fixture lets a session idle for 24 hours; this passes that by 61 s without any use
        // in between.
        if (case_name == u"idle")
            f.clock().advance(24 * 3600 + 61, 3600);
        // The player's id is asked for with the same session, which therefore works right up to
        // the ban.
        if (case_name == u"banned")
            QVERIFY(
                f.server().ban(f.player_id(session), QStringLiteral("banned"), QStringLiteral("Cheating in ranked.")));

        const Reply reply = f.post(QStringLiteral("/launcher/me"), body);
        QCOMPARE(reply.code, code);
        const QJsonObject o = reply.object();
        if (code == 200) {
            // The account has changed no setting yet, so the privacy object shows the defaults:
            // requests from everyone, messages from friends, activity shown, not invisible. The
            // invite comes from the catalogue.
            QCOMPARE(o.value(QStringLiteral("ok")), QJsonValue(true));
            QCOMPARE(o.value(QStringLiteral("name")).toString(), QStringLiteral("Dara"));
            QVERIFY(!o.value(QStringLiteral("id")).toString().isEmpty());
            QVERIFY(o.value(QStringLiteral("avatar")).isString());
            QCOMPARE(o.value(QStringLiteral("invite")).toString(), QStringLiteral("https://discord.gg/velmora"));
            QCOMPARE(o.value(QStringLiteral("privacy")).toObject(),
                     (QJsonObject{{QStringLiteral("requests"), QStringLiteral("everyone")},
                                  {QStringLiteral("messages"), QStringLiteral("friends")},
                                  {QStringLiteral("activity"), true},
                                  {QStringLiteral("invisible"), false}}));
        } else if (code == 403) {
            // A ban has a code and fields of its own, so the launcher can show the operator's
            // message instead of a plain sign-in page.
            QCOMPARE(o.value(QStringLiteral("reason")).toString(), QStringLiteral("banned"));
            QCOMPARE(o.value(QStringLiteral("message")).toString(), QStringLiteral("Cheating in ranked."));
        } else {
            // Refusals carry an error text and no "ok" at all, so a client that looks for that
            // member cannot mistake one for a success.
            QVERIFY(!o.value(QStringLiteral("error")).toString().isEmpty());
            QVERIFY(!o.contains(QStringLiteral("ok")));
        }
    }

    // A database that does not answer knows nothing of the session: the
    // launcher is told to try again (503), never that it is signed out, and
    // the same request succeeds once the database is back.
    void a_database_error_is_never_a_signed_out_session_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("table");
        QTest::addColumn<QJsonObject>("extra");
        const QJsonObject none;
        const QJsonObject privacy{{QStringLiteral("privacy"), QJsonObject{{QStringLiteral("activity"), false}}}};
        const QJsonObject build{{QStringLiteral("channel"), QStringLiteral("stable")},
                                {QStringLiteral("platform"), QStringLiteral("linux")}};
        // The first row loses the table that knows the session. In the second the session can
        // still be found and the lookup of its player fails, a step later.
        QTest::newRow("profile, sessions gone") << QStringLiteral("/launcher/me") << QStringLiteral("sessions") << none;
        QTest::newRow("profile, players gone") << QStringLiteral("/launcher/me") << QStringLiteral("players") << none;
        QTest::newRow("privacy, sessions gone")
            << QStringLiteral("/launcher/privacy") << QStringLiteral("sessions") << privacy;
        QTest::newRow("download, sessions gone")
            << QStringLiteral("/launcher/download") << QStringLiteral("sessions") << build;
    }
    void a_database_error_is_never_a_signed_out_session()
    {
        QFETCH(QString, path);
        QFETCH(QString, table);
        QFETCH(QJsonObject, extra);
        ServerFixture f;
        const QString session = f.sign_in(QStringLiteral("Dara"));
        // The same body is sent before and after the repair, so the difference in the answers
        // comes from the database alone.
        QJsonObject body = extra;
        body.insert(QStringLiteral("session"), session);
        QVERIFY(f.run_sql(QStringLiteral("ALTER TABLE %1 RENAME TO %1_away").arg(table)));
        const Reply down = f.post_json(path, body);
        QCOMPARE(down.code, 503);
        QVERIFY(!down.object().value(QStringLiteral("error")).toString().isEmpty());
        // The header asks the launcher to come back in 5 seconds. A 401 here would make it drop a
        // session that is still good.
        QCOMPARE(down.headers.value("retry-after"), QByteArray("5"));
        QVERIFY(f.run_sql(QStringLiteral("ALTER TABLE %1_away RENAME TO %1").arg(table)));
        // No new sign-in happens in between: the session from before the outage must work at once,
        // which also shows that the server carries on without a restart.
        const Reply back = f.post_json(path, body);
        QCOMPARE(back.code, 200);
        QCOMPARE(back.object().value(QStringLiteral("ok")), QJsonValue(true));
    }

    // The launcher's poll of a sign-in the database cannot read is asked to
    // come again; it is neither "pending" for ever nor spent.
    void a_sign_in_poll_without_the_database_is_answered_503()
    {
        ServerFixture f;
        const QString state = ServerFixture::new_state();
        QCOMPARE(f.get(QStringLiteral("/login?app=launcher&state=") + state).code, 200);
        QCOMPARE(_dev_submit(f, state, QStringLiteral("Quill")).code, 200);
        QVERIFY(f.run_sql(QStringLiteral("ALTER TABLE sign_ins RENAME TO sign_ins_away")));
        // The sign-in is finished at this point and its session is waiting. The poll fails before
        // it can be handed out.
        QCOMPARE(_status(f, state).code, 503);
        QVERIFY(f.run_sql(QStringLiteral("ALTER TABLE sign_ins_away RENAME TO sign_ins")));
        // The failed poll did not use the session up; the first one that works still gets it.
        const QJsonObject ok = _status(f, state).object();
        QCOMPARE(ok.value(QStringLiteral("status")).toString(), QStringLiteral("ok"));
        QVERIFY(!ok.value(QStringLiteral("session")).toString().isEmpty());
    }

    // The operator's address answers what monitoring reads, in the
    // Prometheus text format; the players' address does not.
    void metrics_count_what_happened()
    {
        // Metrics are served on an address of their own with its own port, which is why the
        // requests below use a full URL instead of a path.
        ServerFixture f([](server::Config& c) { c.metrics_host = QHostAddress(QHostAddress::LocalHost); });
        QVERIFY(f.server().metrics_port() != 0);
        const QString base = QStringLiteral("http://127.0.0.1:%1").arg(f.server().metrics_port());
        const QString session = f.sign_in(QStringLiteral("Dara"));
        QCOMPARE(f.post_json(QStringLiteral("/launcher/me"), {{QStringLiteral("session"), session}}).code, 200);
        // One good and one refused request to the same route have to show up as separate counts,
        // told apart by their status.
        QCOMPARE(f.post_json(QStringLiteral("/launcher/me"), {{QStringLiteral("session"), QStringLiteral("x")}}).code,
                 401);
        // An unknown address is counted under the route "other". If the path itself became a
        // label, anyone asking for random addresses could add lines without end.
        QCOMPARE(f.get(QStringLiteral("/nowhere")).code, 404);
        server_test::SocialClient launcher(
            f.url(QStringLiteral("/social")).replace(QStringLiteral("http://"), QStringLiteral("ws://")));
        QVERIFY(launcher.hello(session));
        // With the hello before it, this is the second message, which gives the count of 2
        // expected in the histogram.
        launcher.send(QJsonObject{{QStringLiteral("op"), QStringLiteral("sync")}});
        // Without this wait the metrics might be read before the server has handled the sync.
        QVERIFY(launcher.caught_up());

        const Reply metrics = f.get(base + QStringLiteral("/metrics"));
        QCOMPARE(metrics.code, 200);
        QVERIFY(metrics.headers.value("content-type").startsWith("text/plain; version=0.0.4"));
        const QByteArray text = metrics.body;
        // Each expected text ends with its line break, so a value of 1 is not found in a line that
        // says 10.
        for (const char* line :
             {"velmora_http_requests_total{route=\"/launcher/me\",status=\"200\"} 1\n",
              "velmora_http_requests_total{route=\"/launcher/me\",status=\"401\"} 1\n",
              "velmora_http_requests_total{route=\"other\",status=\"404\"} 1\n",
              "velmora_connections{kind=\"social_launcher\"} 1\n", "velmora_connections{kind=\"social_waiting\"} 0\n",
              "velmora_social_message_seconds_count 2\n", "velmora_database_up 1\n",
              "velmora_database_reconnects_total 0\n", "# TYPE velmora_social_message_seconds histogram\n",
              "velmora_social_message_seconds_bucket{le=\"+Inf\"} 2\n"})
            QVERIFY2(text.contains(line), qPrintable(QString::fromUtf8(line) + QString::fromUtf8(text)));
        // Buckets only grow towards +Inf, and every sample line is a name,
        // optional labels and a number.
        static const QRegularExpression sample(QStringLiteral(R"(^[a-z_]+(\{[^}]*\})? [0-9.e+-]+$)"));
        double below = 0;
        for (const QByteArray& line : text.split('\n')) {
            if (line.isEmpty() || line.startsWith('#'))
                continue;
            QVERIFY2(sample.match(QString::fromUtf8(line)).hasMatch(), line.constData());
            if (line.startsWith("velmora_social_message_seconds_bucket")) {
                // Takes the number after the last space. Buckets are cumulative, each including
                // the ones below it, so a smaller count than in the line before would be wrong.
                const double count = line.mid(line.lastIndexOf(' ') + 1).toDouble();
                QVERIFY2(count >= below, line.constData());
                below = count;
            }
        }
        QVERIFY(descriptors_in(text) > 0);
        QCOMPARE(f.get(base + QStringLiteral("/ready")).code, 200);
        // The players' address answers 404, as for any unknown path, instead of telling that such
        // a page exists elsewhere.
        QCOMPARE(f.get(QStringLiteral("/metrics")).code, 404); // not on the players' address
        QCOMPARE(f.get(QStringLiteral("/ready")).code, 404);
    }

    // Every accepted connection has TCP keepalive on, probing after a
    // minute of silence: a peer gone without a word is found out by the
    // kernel even where the server never writes.
    void accepted_connections_keep_alive()
    {
        ServerFixture f;
        QTcpSocket client;
        client.connectToHost(QHostAddress(QHostAddress::LocalHost), f.server().port());
        QVERIFY(client.waitForConnected(10000));
        int accepted = -1;
        // Accepting happens in the server's event loop after the client is already connected, so
        // the search is repeated until the socket turns up.
        QVERIFY(test_support::wait_for_io([&] {
            // The server runs in this process, so the socket it accepted is among the process's
            // own descriptors. They are tried from 3 upwards, past the standard streams.
            for (int fd = 3; fd < 65536 && accepted < 0; ++fd) {
                sockaddr_in local{};
                sockaddr_in peer{};
                socklen_t size = sizeof local;
                // Fails for files and pipes, and the family check passes over other kinds of
                // sockets, such as Unix ones.
                if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0 || local.sin_family != AF_INET)
                    continue;
                // getsockname writes the length it used into size, so it is set again before the
                // next call.
                size = sizeof peer;
                // The server's end has the listening port as its own and the client's port as its
                // peer. The client's end is in this process too, but with the two the other way
                // round.
                if (ntohs(local.sin_port) == f.server().port()
                    && getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0
                    && ntohs(peer.sin_port) == client.localPort())
                    accepted = fd;
            }
            return accepted >= 0;
        }));
        int on = 0;
        int idle = 0;
        socklen_t size = sizeof on;
        QCOMPARE(getsockopt(accepted, SOL_SOCKET, SO_KEEPALIVE, &on, &size), 0);
        QCOMPARE(on, 1);
        size = sizeof idle;
        // Keepalive alone would use the system's default idle time, which is commonly two hours,
        // so the time set for this connection is checked as well.
        QCOMPARE(getsockopt(accepted, IPPROTO_TCP, TCP_KEEPIDLE, &idle, &size), 0);
        QCOMPARE(idle, int(server::GuardedTcpServer::KEEPALIVE_IDLE_SECONDS));
    }

    void a_session_in_use_stays_alive()
    {
        ServerFixture f;
        const QString session = f.sign_in(QStringLiteral("Eli"));
        // Three gaps of 20 hours add up to 60, far beyond the 24 hours allowed, but no single gap
        // exceeds them. Each use has to move the end of the session forward.
        for (int day = 0; day < 3; ++day) {
            f.clock().advance(20 * 3600, 3600);
            QCOMPARE(f.post_json(QStringLiteral("/launcher/me"), {{QStringLiteral("session"), session}}).code, 200);
        }
    }

    // However short the idle time, a session used within it stays alive, and
    // one left unused ends.
    void a_short_idle_time_keeps_sessions_in_use_data()
    {
        QTest::addColumn<qint64>("idle_ms");
        QTest::addColumn<qint64>("use_every_ms");
        // Each use comes shortly before the session would end. In this row eight uses 25 s apart
        // span 200 s with 30 s allowed, so a server that noted uses just once a minute would lose
        // the session.
        QTest::newRow("30 s, used every 25 s") << qint64(30000) << qint64(25000);
        QTest::newRow("5 s, used every 4.9 s") << qint64(5000) << qint64(4900);
        QTest::newRow("2 min, used every 110 s") << qint64(120000) << qint64(110000);
    }
    void a_short_idle_time_keeps_sessions_in_use()
    {
        QFETCH(qint64, idle_ms);
        QFETCH(qint64, use_every_ms);
        ServerFixture f([idle_ms](server::Config& c) { c.session_idle_ms = idle_ms; });
        const QString session = f.sign_in(QStringLiteral("Ivo"));
        const auto me = [&] {
            return f.post_json(QStringLiteral("/launcher/me"), {{QStringLiteral("session"), session}}).code;
        };
        for (int use = 0; use < 8; ++use) {
            // The whole gap passes in one step, as if the server had seen nothing in between.
            f.clock().advance(double(use_every_ms) / 1000.0, double(use_every_ms) / 1000.0);
            QCOMPARE(me(), 200);
        }
        // 1.2 times the idle time, 36 s in the first row, without a use: now the session has to be
        // gone.
        f.clock().advance(double(idle_ms) * 1.2 / 1000.0, double(idle_ms) * 1.2 / 1000.0);
        QCOMPARE(me(), 401);
    }

    void privacy_round_trip()
    {
        ServerFixture f;
        const QString session = f.sign_in(QStringLiteral("Fen"));
        // Sends just the settings to change; the answer shows the complete set as stored.
        const auto change = [&](const QJsonObject& privacy) {
            return f.post_json(QStringLiteral("/launcher/privacy"),
                               {{QStringLiteral("session"), session}, {QStringLiteral("privacy"), privacy}});
        };
        Reply r = change({{QStringLiteral("requests"), QStringLiteral("nobody")}});
        QCOMPARE(r.code, 200);
        QCOMPARE(r.object().value(QStringLiteral("privacy")).toObject().value(QStringLiteral("requests")).toString(),
                 QStringLiteral("nobody"));
        QCOMPARE(change({{QStringLiteral("invisible"), true}}).code, 200);
        r = change({{QStringLiteral("activity"), false}});
        // Earlier changes are still there: each request touched its own setting, and the one never
        // sent keeps its default of "friends".
        QCOMPARE(r.object().value(QStringLiteral("privacy")).toObject(),
                 (QJsonObject{{QStringLiteral("requests"), QStringLiteral("nobody")},
                              {QStringLiteral("messages"), QStringLiteral("friends")},
                              {QStringLiteral("activity"), false},
                              {QStringLiteral("invisible"), true}}));
        // Refused changes keep what is stored.
        QCOMPARE(change({{QStringLiteral("messages"), QStringLiteral("everyone")}}).code, 400);
        // In turn: a value the setting does not take (above), a text where a boolean belongs, two
        // settings in one request although each would be valid alone, and a setting that does not
        // exist.
        QCOMPARE(change({{QStringLiteral("activity"), QStringLiteral("yes")}}).code, 400);
        QCOMPARE(change({{QStringLiteral("activity"), true}, {QStringLiteral("invisible"), false}}).code, 400);
        QCOMPARE(change({{QStringLiteral("colour"), QStringLiteral("red")}}).code, 400);
        QCOMPARE(f.post_json(QStringLiteral("/launcher/privacy"),
                             {{QStringLiteral("session"), QStringLiteral("x")},
                              {QStringLiteral("privacy"), QJsonObject{{QStringLiteral("invisible"), false}}}})
                     .code,
                 401);
        // Reads the settings through another route, so the check sees what was stored and not what
        // the change route echoed.
        const QJsonObject stored = f.post_json(QStringLiteral("/launcher/me"), {{QStringLiteral("session"), session}})
                                       .object()
                                       .value(QStringLiteral("privacy"))
                                       .toObject();
        QCOMPARE(stored.value(QStringLiteral("activity")), QJsonValue(false));
        QCOMPARE(stored.value(QStringLiteral("invisible")), QJsonValue(true));
        QCOMPARE(stored.value(QStringLiteral("messages")).toString(), QStringLiteral("friends"));
    }

    void info_document_has_its_shape()
    {
        ServerFixture f;
        const Reply r = f.get(QStringLiteral("/launcher/info"));
        QCOMPARE(r.code, 200);
        const QJsonObject info = r.object();
        const QJsonObject stable =
            info.value(QStringLiteral("channels")).toObject().value(QStringLiteral("stable")).toObject();
        QCOMPARE(stable.value(QStringLiteral("version")).toString(), QStringLiteral("1.2.0-7"));
        // The platforms are the keys of the catalogue's "builds"; file names and formats are left
        // for the download itself.
        QCOMPARE(stable.value(QStringLiteral("platforms")).toArray(), QJsonArray{QStringLiteral("linux")});
        // The catalogue states no size, so the 307200 bytes have to come from the file itself.
        QCOMPARE(stable.value(QStringLiteral("sizes")).toObject().value(QStringLiteral("linux")).toInteger(),
                 f.game_bytes().size());
        QCOMPARE(info.value(QStringLiteral("launcher")).toObject(),
                 (QJsonObject{{QStringLiteral("version"), QStringLiteral("1.0.2")},
                              {QStringLiteral("platforms"), QJsonArray{QStringLiteral("linux")}}}));
        QCOMPARE(info.value(QStringLiteral("regions")).toArray().size(), 1);
        // Elements that are not records are dropped, members of the wrong type too.
        const QJsonArray slides = info.value(QStringLiteral("slides")).toArray();
        // The fixture listed two slides, one a record and one the number 7, so one is left.
        QCOMPARE(slides.size(), 1);
        QCOMPARE(slides.at(0).toObject().value(QStringLiteral("image")).toString(),
                 QStringLiteral("builtin:classic_arena"));
        const QJsonObject news = info.value(QStringLiteral("news")).toArray().at(0).toObject();
        // The date is beyond 32 bits and is read as a 64-bit whole number; a rounded or shortened
        // value would show here.
        QCOMPARE(news.value(QStringLiteral("at")).toInteger(), 1766000000000);
        // The wrong type costs the item this one member; the news item itself stays.
        QVERIFY(!news.contains(QStringLiteral("image")));
        // The invite is in the catalogue but not in this document, which anyone can read without a
        // session; /launcher/me gives it to players.
        QVERIFY(!info.contains(QStringLiteral("invite")));
    }

    void info_is_not_sent_again_while_its_tag_holds_data()
    {
        QTest::addColumn<QByteArray>("if_none_match"); // "TAG" stands for the document's tag
        QTest::addColumn<int>("code");
        // The first four rows are forms of If-None-Match that HTTP lets match, weak tags, lists
        // and the star among them. The last two do not match, the final one because the quotes are
        // part of a tag.
        QTest::newRow("its tag") << QByteArray("TAG") << 304;
        QTest::newRow("weak form") << QByteArray("W/TAG") << 304;
        QTest::newRow("among others") << QByteArray("\"0123\", TAG") << 304;
        QTest::newRow("any") << QByteArray("*") << 304;
        QTest::newRow("another tag") << QByteArray("\"0123\"") << 200;
        QTest::newRow("unquoted") << QByteArray("UNQUOTED") << 200;
    }
    void info_is_not_sent_again_while_its_tag_holds()
    {
        QFETCH(QByteArray, if_none_match);
        QFETCH(int, code);
        ServerFixture f;
        const Reply first = f.get(QStringLiteral("/launcher/info"));
        const QByteArray tag = first.headers.value("etag");
        // The row without quotes cuts off the first and last character, so the tag is first
        // checked to have them.
        QVERIFY2(tag.size() > 2 && tag.startsWith('"') && tag.endsWith('"'), tag.constData());
        // no-cache lets a client keep the document but makes it ask each time, and that question
        // is what the tag answers.
        QCOMPARE(first.headers.value("cache-control"), QByteArray("no-cache"));
        // Puts the real tag into the row's text: with the tag "ab" including its quotes, W/TAG
        // becomes W/"ab" and UNQUOTED becomes ab.
        const QByteArray asked = if_none_match.replace("UNQUOTED", tag.mid(1, tag.size() - 2)).replace("TAG", tag);
        const Reply again = f.get(QStringLiteral("/launcher/info"), {{"If-None-Match", asked}});
        QCOMPARE(again.code, code);
        QCOMPARE(again.headers.value("etag"), tag);
        // A 304 has neither a body nor a content type, but it repeats the tag. Any other answer
        // has to be the full document again.
        QCOMPARE(again.body, code == 304 ? QByteArray() : first.body);
        QCOMPARE(again.headers.value("content-type"), code == 304 ? QByteArray() : QByteArray("application/json"));
    }

    void catalogue_edits_are_picked_up()
    {
        ServerFixture f;
        const QByteArray old_tag = f.get(QStringLiteral("/launcher/info")).headers.value("etag");
        QJsonObject catalog = QJsonDocument::fromJson([&] {
                                  QFile in(f.catalog_path(QStringLiteral("catalog.json")));
                                  in.open(QIODevice::ReadOnly);
                                  return in.readAll();
                              }())
                                  .object();
        // QJsonObject hands out copies, so the changed version has to be put back level by level,
        // channel into channels and channels into the catalogue.
        QJsonObject channels = catalog.value(QStringLiteral("channels")).toObject();
        QJsonObject stable = channels.value(QStringLiteral("stable")).toObject();
        stable.insert(QStringLiteral("version"), QStringLiteral("1.2.1-8"));
        channels.insert(QStringLiteral("stable"), stable);
        catalog.insert(QStringLiteral("channels"), channels);
        f.write_catalog(catalog);
        QFile touched(f.catalog_path(QStringLiteral("catalog.json")));
        touched.open(QIODevice::ReadWrite);
        // Two writes within moments of each other can carry the same file time. Setting it 5 s
        // ahead makes the edited file differ from the first one for certain.
        touched.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime);
        touched.close();
        // Gives the server two seconds on its own clock, which does not move unless the test moves
        // it, to look at the file again.
        f.clock().advance(2, 2);
        // A ticket asked for first already sees the edit.
        const QJsonObject ticket = f.post_json(QStringLiteral("/launcher/download"),
                                               {{QStringLiteral("session"), f.sign_in(QStringLiteral("Fen"))},
                                                {QStringLiteral("channel"), QStringLiteral("stable")},
                                                {QStringLiteral("platform"), QStringLiteral("linux")}})
                                       .object();
        QCOMPARE(ticket.value(QStringLiteral("version")).toString(), QStringLiteral("1.2.1-8"));
        // Whoever holds the old document gets the new one, with a new tag.
        const Reply fresh = f.get(QStringLiteral("/launcher/info"), {{"If-None-Match", old_tag}});
        QCOMPARE(fresh.code, 200);
        // If the tag stayed the same, launchers holding the old document would go on getting 304
        // and never see the edit.
        QVERIFY(fresh.headers.value("etag") != old_tag);
        const QJsonObject info = fresh.object();
        QCOMPARE(info.value(QStringLiteral("channels"))
                     .toObject()
                     .value(QStringLiteral("stable"))
                     .toObject()
                     .value(QStringLiteral("version"))
                     .toString(),
                 QStringLiteral("1.2.1-8"));
    }

    void wrong_methods_and_addresses_answer_json()
    {
        ServerFixture f;
        const Reply wrong = f.get(QStringLiteral("/launcher/me"));
        // Errors come as JSON too, so the launcher can show their text without a special case. The
        // known path with the wrong method gives 405, the unknown one 404.
        QCOMPARE(wrong.code, 405);
        QVERIFY(!wrong.object().value(QStringLiteral("error")).toString().isEmpty());
        const Reply missing = f.get(QStringLiteral("/launcher/nothing"));
        QCOMPARE(missing.code, 404);
        QVERIFY(!missing.object().value(QStringLiteral("error")).toString().isEmpty());
        // 70 * 1024 is 71680 bytes, over the limit for a request body. The size decides before the
        // content does: blanks alone would otherwise be a 400 for bad JSON.
        QCOMPARE(f.post(QStringLiteral("/launcher/me"), QByteArray(70 * 1024, ' ')).code, 413);
    }

    void a_head_refusal_has_no_body_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("status");
        // The three refusals arise for different reasons, a wrong method, an unknown path and a
        // link without a signature, and none of them may send its JSON text after a HEAD.
        QTest::newRow("POST address") << QByteArrayLiteral("/launcher/me") << QByteArrayLiteral("405");
        QTest::newRow("unknown address") << QByteArrayLiteral("/launcher/nothing") << QByteArrayLiteral("404");
        QTest::newRow("forged file link") << QByteArrayLiteral("/files/nothing") << QByteArrayLiteral("403");
    }
    void a_head_refusal_has_no_body()
    {
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, status);
        ServerFixture f;
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, f.server().port());
        QVERIFY(socket.waitForConnected(3000));
        // A body after the HEAD answer would be read as the start of the next one.
        socket.write("HEAD " + path + " HTTP/1.1\r\nHost: x\r\n\r\nGET /launcher/info HTTP/1.1\r\nHost: x\r\n\r\n");
        QByteArray answer;
        QVERIFY(test_support::wait_for_io([&] {
            answer += socket.readAll();
            // Two blank lines mean that the headers of both answers have arrived.
            return answer.count("\r\n\r\n") >= 2;
        }));
        QVERIFY2(answer.startsWith("HTTP/1.1 " + status), answer.left(40).constData());
        // The second answer must begin right behind the blank line of the first. A body in between
        // would stand at this place instead of a status line.
        const qsizetype second = answer.indexOf("\r\n\r\n") + 4;
        QVERIFY2(answer.mid(second).startsWith("HTTP/1.1 200"), answer.mid(second, 40).constData());
    }

    void a_connection_closes_when_the_request_asks_data()
    {
        QTest::addColumn<QByteArray>("requests");
        QTest::addColumn<int>("answers");
        QTest::addColumn<bool>("closed");
        const QByteArray info = "GET /launcher/info HTTP/1.1\r\nHost: x\r\n\r\n";
        QTest::newRow("close") << QByteArray("GET /launcher/info HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n") << 1
                               << true;
        // Connection holds a list whose words are compared without regard to case, so "Close" in
        // second place counts.
        QTest::newRow("close among other tokens")
            << QByteArray("GET /launcher/info HTTP/1.1\r\nConnection: TE, Close\r\n\r\n") << 1 << true;
        // HTTP/1.0 closes unless asked to keep the connection, and HTTP/1.1 keeps it unless asked
        // to close; this row and the next two cover the defaults and the exception.
        QTest::newRow("HTTP/1.0") << QByteArray("GET /launcher/info HTTP/1.0\r\n\r\n") << 1 << true;
        QTest::newRow("HTTP/1.0 keep-alive")
            << QByteArray("GET /launcher/info HTTP/1.0\r\nConnection: keep-alive\r\n\r\n") << 1 << false;
        QTest::newRow("HTTP/1.1") << info << 1 << false;
        QTest::newRow("close after a body")
            << QByteArray("POST /launcher/me HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
                          "Connection: close\r\n\r\n{}")
            << 1 << true;
        QTest::newRow("close on the second of two") << info + "GET /launcher/info HTTP/1.1\r\nConnection: close\r\n\r\n"
                                                    << 2 << true;
        QTest::newRow("body then close")
            << QByteArray("POST /launcher/me HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 9\r\n\r\n"
                          "{\"a\":\"\r\n\"}")
                   + "GET /launcher/info HTTP/1.0\r\n\r\n"
            << 2 << true;
    }
    void a_connection_closes_when_the_request_asks()
    {
        QFETCH(QByteArray, requests);
        QFETCH(int, answers);
        QFETCH(bool, closed);
        ServerFixture f;
        // Once the expected answers are in, raw_exchange waits another 250 ms for the connection
        // to end, so "closed" false means it stayed open for that long.
        const auto exchange = server_test::raw_exchange(f.server().port(), requests, answers);
        QCOMPARE(exchange.responses.size(), answers);
        QCOMPARE(exchange.closed, closed);
        QVERIFY(exchange.rest.isEmpty());
    }

    // Requests the HTTP layer would answer as if they were fine get a refusal
    // instead, and the connection closes after it; a WebSocket client's
    // frame that is not masked closes the connection with 1002.
    void protocol_edges_data()
    {
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QList<QByteArray>>("statuses"); // of the answers, in order
        QTest::addColumn<QList<int>>("heads");           // answers to HEAD requests, by position
        QTest::addColumn<bool>("closed");
        QTest::addColumn<QByteArray>("frame");  // sent once the upgrade is answered
        QTest::addColumn<QByteArray>("answer"); // what follows the last answer
        const QByteArray info = "GET /launcher/info HTTP/1.1\r\nHost: x\r\n\r\n";
        // The same plain request with the version as the one thing that varies, so a 505 can have
        // no other cause.
        const auto get_info = [](const char* version) {
            return "GET /launcher/info " + QByteArray(version) + "\r\nHost: x\r\n\r\n";
        };
        const QByteArray upgrade = "GET /social HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                   "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
        // A close frame with a payload of 2 bytes, the code in network order: 3 * 256 + 234 =
        // 1002, the code for a protocol error.
        const QByteArray close_1002("\x88\x02\x03\xea", 4);
        const QList<QByteArray> refused_505{"505"};
        QTest::newRow("HTTP/9.9") << get_info("HTTP/9.9") << refused_505 << QList<int>{} << true << QByteArray()
                                  << QByteArray();
        QTest::newRow("HTTP/1.2") << get_info("HTTP/1.2") << refused_505 << QList<int>{} << true << QByteArray()
                                  << QByteArray();
        QTest::newRow("HTTP/2.0") << get_info("HTTP/2.0") << refused_505 << QList<int>{} << true << QByteArray()
                                  << QByteArray();
        // The position 0 in "heads" tells the parser to expect no body, so a body sent by mistake
        // would be left over and fail the last comparison.
        QTest::newRow("a HEAD refused has no body")
            << QByteArray("HEAD /launcher/info HTTP/2.0\r\nHost: x\r\n\r\n") << refused_505 << QList<int>{0} << true
            << QByteArray() << QByteArray();
        // Three requests go out and two answers are expected: the first is served, the second
        // refused, and the third is never answered because the connection closes.
        QTest::newRow("refused after an answered request")
            << info + get_info("HTTP/9.9") + info << QList<QByteArray>{"200", "505"} << QList<int>{} << true
            << QByteArray() << QByteArray();
        QTest::newRow("TRACE") << QByteArray("TRACE /launcher/info HTTP/1.1\r\nHost: x\r\n\r\n")
                               << QList<QByteArray>{"501"} << QList<int>{} << true << QByteArray() << QByteArray();
        QTest::newRow("unknown method") << QByteArray("BREW /launcher/info HTTP/1.1\r\nHost: x\r\n\r\n")
                                        << QList<QByteArray>{"501"} << QList<int>{} << true << QByteArray()
                                        << QByteArray();
        // The body really has 15 bytes, so the plus sign is all that is wrong. A server and a
        // proxy that read such a length differently would disagree on where the next request
        // starts.
        QTest::newRow("signed length") << QByteArray(
            "POST /launcher/me HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
            "Content-Length: +15\r\n\r\n{\"session\":\"a\"}")
                                       << QList<QByteArray>{"400"} << QList<int>{} << true << QByteArray()
                                       << QByteArray();
        // Two lengths that contradict each other: taking either one would leave the server reading
        // the rest as something it is not.
        QTest::newRow("two lengths") << QByteArray(
            "POST /launcher/me HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
            "Content-Length: 2\r\nContent-Length: 15\r\n\r\n{\"session\":\"a\"}")
                                     << QList<QByteArray>{"400"} << QList<int>{} << true << QByteArray()
                                     << QByteArray();
        // Line feeds without carriage returns are accepted. The HEAD behind them has to be
        // recognised as one, and the 404 after it shows that the answers stay in step.
        QTest::newRow("bare line feeds, then HEAD")
            << QByteArray("GET /launcher/info HTTP/1.1\nHost: x\n\nHEAD /launcher/info HTTP/1.1\r\nHost: x\r\n\r\n"
                          "GET /launcher/nothing HTTP/1.1\r\nHost: x\r\n\r\n")
            << QList<QByteArray>{"200", "200", "404"} << QList<int>{1} << false << QByteArray() << QByteArray();
        QTest::newRow("unmasked frame") << upgrade << QList<QByteArray>{"101"} << QList<int>{} << true
                                        << _client_frame(0x1, "ping", false) << close_1002;
        // Here the frame comes in the same write as the upgrade request, so the bytes read beyond
        // the headers have to reach the WebSocket side and be checked like later ones.
        QTest::newRow("unmasked frame with the upgrade")
            << upgrade + _client_frame(0x1, "ping", false) << QList<QByteArray>{"101"} << QList<int>{} << true
            << QByteArray() << close_1002;
        // The control ping gets a pong that repeats its 13 bytes, 0x0d, and the text "ping" gets
        // the text "pong" of 4. Both answers come in the order of the frames, and the connection
        // stays open.
        QTest::newRow("masked frames") << upgrade << QList<QByteArray>{"101"} << QList<int>{} << false
                                       << _client_frame(0x9, "are you there", true) + _client_frame(0x1, "ping", true)
                                       << QByteArray("\x8a\x0d"
                                                     "are you there"
                                                     "\x81\x04pong");
    }
    void protocol_edges()
    {
        QFETCH(QByteArray, sent);
        QFETCH(QList<QByteArray>, statuses);
        QFETCH(QList<int>, heads);
        QFETCH(bool, closed);
        QFETCH(QByteArray, frame);
        QFETCH(QByteArray, answer);
        ServerFixture f;
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, f.server().port());
        QVERIFY(socket.waitForConnected(3000));
        socket.write(sent);
        QByteArray data;
        QList<server_test::RawResponse> responses;
        // Like raw_exchange, but the socket stays with the test, which still has to send the frame
        // after the answers.
        const auto parse = [&] {
            server_test::RawResponse response;
            while (responses.size() < statuses.size()
                   && server_test::take_response(data, heads.contains(int(responses.size())), response))
                responses.append(response);
        };
        const auto ended = [&] { return socket.state() == QAbstractSocket::UnconnectedState; };
        QVERIFY(test_support::wait_for_io([&] {
            data += socket.readAll();
            parse();
            // An early end also stops the wait, so that a missing answer shows in the count below
            // and not as a timeout.
            return responses.size() == statuses.size() || ended();
        }));
        QCOMPARE(responses.size(), statuses.size());
        for (qsizetype i = 0; i < statuses.size(); ++i) {
            // The answers name HTTP/1.1 whatever version the request claimed.
            QVERIFY2(responses[i].status_line.startsWith("HTTP/1.1 " + statuses[i] + ' '),
                     responses[i].status_line.constData());
            // Codes of three digits sort as texts in the same order as numbers. Refusals with a
            // body have to carry a JSON error; those to HEAD have none to look at.
            if (statuses[i] >= "400" && !heads.contains(int(i)))
                QVERIFY(!QJsonDocument::fromJson(responses[i].body).object().value(QStringLiteral("error")).isNull());
        }
        socket.write(frame);
        // What follows the answers; then either the end or nothing more.
        test_support::wait_for_io([&] {
            data += socket.readAll();
            // Enough bytes have arrived and, where an end is expected, it has come too. More bytes
            // than expected also stop the wait and then fail the exact comparison.
            return data.size() >= answer.size() && (!closed || ended());
        });
        if (!closed) {
            QCOMPARE(f.get(QStringLiteral("/launcher/info")).code, 200); // any late bytes have arrived
            data += socket.readAll();
        }
        QCOMPARE(data, answer);
        QCOMPARE(ended(), closed);
    }

    // HEAD is answered wherever GET is, with the same status and headers and
    // no body; the next answer on the connection follows right after.
    void head_answers_like_get_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("info") << QStringLiteral("/launcher/info");
        QTest::newRow("sign-in page") << QStringLiteral("/login?app=launcher&state=0123456789abcdef0123456789abcdef");
        QTest::newRow("pending sign-in") << QStringLiteral("/login/status?state=0123456789abcdef0123456789abcdef");
        // "file" and "range" are no paths but marks; the test puts a freshly signed link in their
        // place, since the signature cannot be written down beforehand.
        QTest::newRow("signed file link") << QStringLiteral("file");
        QTest::newRow("part of a file") << QStringLiteral("range");
    }
    void head_answers_like_get()
    {
        QFETCH(QString, path);
        ServerFixture f;
        QByteArray extra;
        if (path == u"file" || path == u"range") {
            const QUrl url(f.post_json(QStringLiteral("/launcher/download"),
                                       {{QStringLiteral("session"), f.sign_in(QStringLiteral("Hal"))},
                                        {QStringLiteral("channel"), QStringLiteral("stable")},
                                        {QStringLiteral("platform"), QStringLiteral("linux")}})
                               .object()
                               .value(QStringLiteral("url"))
                               .toString());
            if (path == u"range")
                extra = "Range: bytes=10-99\r\n";
            // Leaves the path with its query, which is what the request line of a raw request
            // holds.
            path = url.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority);
        }
        const QByteArray target = path.toUtf8();
        const QByteArray info = "GET /launcher/info HTTP/1.1\r\nHost: x\r\n\r\n";
        // GET and HEAD go out over raw sockets, because Qt's client would hide a body sent after a
        // HEAD.
        const auto got = server_test::raw_exchange(f.server().port(),
                                                   "GET " + target + " HTTP/1.1\r\nHost: x\r\n" + extra + "\r\n", 1);
        // A second request follows in the same write. If the HEAD answer carried body bytes, they
        // would stand where the second answer is expected.
        const auto head = server_test::raw_exchange(
            f.server().port(), "HEAD " + target + " HTTP/1.1\r\nHost: x\r\n" + extra + "\r\n" + info, 2, {0});
        QCOMPARE(got.responses.size(), 1);
        QCOMPARE(head.responses.size(), 2);
        QCOMPARE(head.responses[0].status_line, got.responses[0].status_line);
        // Comparing alone would also pass for two equal errors, so the GET has to have succeeded,
        // with 206 for the range and 200 for the whole.
        QVERIFY(got.responses[0].status_line.startsWith("HTTP/1.1 2"));
        // A header missing from both counts as equal, since not all of these are sent for every
        // path.
        for (const QByteArray name : {"content-type", "content-length", "content-range", "accept-ranges"})
            QCOMPARE(head.responses[0].headers.value(name), got.responses[0].headers.value(name));
        QVERIFY2(head.responses[1].status_line.startsWith("HTTP/1.1 200"), head.responses[1].status_line.constData());
        QVERIFY(QJsonDocument::fromJson(head.responses[1].body).object().contains(QStringLiteral("channels")));
        QVERIFY(head.rest.isEmpty());
    }

    // HEAD never takes the session a finished sign-in is waiting to give.
    void head_on_a_finished_sign_in_leaves_the_session()
    {
        ServerFixture f;
        const QString state = ServerFixture::new_state();
        f.get(QStringLiteral("/login?app=launcher&state=") + state);
        QCOMPARE(_dev_submit(f, state, QStringLiteral("Ike")).code, 200);
        // A link preview or a proxy may send HEAD on its own. Answering it must not count as the
        // poll that hands out the session, which the check after it then still receives.
        const auto head = server_test::raw_exchange(
            f.server().port(), "HEAD /login/status?state=" + state.toLatin1() + " HTTP/1.1\r\nHost: x\r\n\r\n", 1, {0});
        QCOMPARE(head.responses.size(), 1);
        QVERIFY(head.responses[0].status_line.startsWith("HTTP/1.1 200"));
        QVERIFY(!_status(f, state).object().value(QStringLiteral("session")).toString().isEmpty());
    }

    // A burst of players connecting while the server is busy waits in the
    // listen queue instead of being dropped.
    void a_burst_of_connections_waits_to_be_accepted()
    {
        ServerFixture f;
        constexpr int BURST = 400;
        std::vector<int> sockets;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(f.server().port());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The sockets do not block, so connect returns at once and the loop starts all 400 before
        // any is waited for.
        for (int i = 0; i < BURST; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            QVERIFY(fd >= 0);
            sockets.push_back(fd);
            ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        }
        // The server's event loop does not run here: only the kernel's queue holds them.
        std::vector<pollfd> waiting;
        for (const int fd : sockets)
            waiting.push_back({fd, POLLOUT, 0});
        int established = 0;
        // At most 20 rounds of 25 ms, half a second. The count starts afresh each round because
        // poll reports the state of all sockets again.
        for (int round = 0; round < 20 && established < BURST; ++round) {
            ::poll(waiting.data(), waiting.size(), 25);
            // A socket also becomes writable when its connection failed, so its pending error has
            // to be 0 before it counts as established.
            established = int(std::count_if(waiting.begin(), waiting.end(), [](const pollfd& p) {
                int error = -1;
                socklen_t size = sizeof error;
                return (p.revents & POLLOUT) && ::getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0
                       && error == 0;
            }));
        }
        for (const int fd : sockets)
            ::close(fd);
        // Checked after the sockets are closed, so that a failure does not leave 400 descriptors
        // open for the tests that follow.
        QCOMPARE(established, BURST);
        // The server now finds the whole queue of connections that have already ended, and has to
        // work through them and still answer.
        QCOMPARE(f.get(QStringLiteral("/launcher/info")).code, 200);
    }

    void an_oversized_request_is_cut_off()
    {
        ServerFixture f;
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, f.server().port());
        QVERIFY(socket.waitForConnected(3000));
        const QByteArray body(2 * 1024 * 1024, 'x');
        // The announced length is true: 2 MiB really follow. The server has to answer without
        // waiting for them all.
        socket.write("POST /launcher/me HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: "
                     + QByteArray::number(body.size()) + "\r\n\r\n");
        socket.write(body);
        QByteArray answer;
        test_support::wait_for_io(
            [&] {
                // The answer is collected while the body is still being written, as the connection
                // may end before all of it is out.
                answer += socket.readAll();
                return socket.state() == QAbstractSocket::UnconnectedState;
            },
            10000);
        answer += socket.readAll();
        QVERIFY2(answer.startsWith("HTTP/1.1 413"), answer.left(80).constData());
    }

    // A client that pings and never reads what it is answered is closed once
    // the answers waiting for it pass the cap, and the others are served.
    void a_ping_flood_is_closed_at_the_cap()
    {
        ServerFixture f;
        const int fd = server_test::never_reading_client(f.server().port());
        QVERIFY(fd >= 0);
        const QByteArray upgrade = "GET /social HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                   "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
        // MSG_NOSIGNAL turns a write to a closed connection into an error code; otherwise the
        // signal would end the test program.
        QCOMPARE(::send(fd, upgrade.constData(), size_t(upgrade.size()), MSG_NOSIGNAL), ssize_t(upgrade.size()));
        QByteArray answer;
        // The one time this client reads: it has to know that the upgrade went through before it
        // sends frames.
        QVERIFY(test_support::wait_for_io([&] {
            char buffer[1024];
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got > 0)
                answer.append(buffer, qsizetype(got));
            return answer.contains("\r\n\r\n");
        }));
        QVERIFY2(answer.startsWith("HTTP/1.1 101 "), answer.constData());
        QVERIFY(test_support::wait_for_io([&] { return f.server().hub().connection_count() == 1; }));
        // Whole frames, sent over and over from wherever the last send stopped.
        QByteArray pings;
        // A frame has 2 + 4 + 125 = 131 bytes, so 512 of them make a block of 67072 bytes.
        for (int i = 0; i < 512; ++i)
            pings += _client_frame(0x9, QByteArray(125, 'p'), true);
        // An upper bound for the test itself: a server that never closes the connection fails
        // after 64 MiB instead of being flooded until the time runs out.
        constexpr qint64 MOST = 64 * 1024 * 1024;
        qint64 sent = 0;
        bool cut_off = false;
        test_support::wait_for_io(
            [&] {
                // A send may take part of the block and stop inside a frame. Going on at the
                // remainder keeps the stream whole: after 100000 bytes the next one is at 100000 -
                // 67072 = 32928.
                const qsizetype at = qsizetype(sent % pings.size());
                const ssize_t n = ::send(fd, pings.constData() + at, size_t(pings.size() - at), MSG_NOSIGNAL);
                if (n > 0)
                    sent += n;
                // EAGAIN just means that the buffers are full for the moment. Any other error
                // means that the server has ended the connection.
                cut_off = n < 0 && errno != EAGAIN && errno != EWOULDBLOCK;
                return cut_off || sent > MOST;
            },
            120000);
        ::close(fd);
        QVERIFY2(cut_off, qPrintable(QStringLiteral("%1 bytes of pings sent").arg(sent)));
        // Not before the cap: every ping is answered with a pong of nearly its size.
        QVERIFY(sent > server::HttpConnection::MAX_UNSENT);
        // The hub has to forget the connection as well, and a normal client is still served after
        // it.
        QVERIFY(test_support::wait_for_io([&] { return f.server().hub().connection_count() == 0; }));
        QCOMPARE(f.get(QStringLiteral("/launcher/info")).code, 200);
    }

    // Many connections, each under the request limit, cannot hold more than
    // one bound between them: the one holding most is cut first, the others
    // are kept and the server goes on answering.
    void unfinished_requests_share_one_bound()
    {
        ServerFixture f([](server::Config& c) { c.max_buffered_request_bytes = 2 * 1024 * 1024; });
        // Whenever the sum passes 2 MiB the second holds the most of all.
        const QList<int> kib = {300, 900, 500, 400};
        std::vector<std::unique_ptr<QTcpSocket>> held;
        for (const int size : kib) {
            held.push_back(std::make_unique<QTcpSocket>());
            held.back()->connectToHost(QHostAddress::LocalHost, f.server().port());
            QVERIFY(held.back()->waitForConnected(3000));
            // The header line is never finished, so the server has to keep each of these requests
            // in memory. Together they are 300 + 900 + 500 + 400 = 2100 KiB, over the bound of
            // 2048; without the 900 the rest is 1200.
            held.back()->write("GET /launcher/info HTTP/1.1\r\nHost: x\r\nX-Padding: " + QByteArray(size * 1024, 'a'));
        }
        QByteArray answer;
        // Waits for the second connection in particular, the one that holds most.
        QVERIFY(test_support::wait_for_io([&] {
            answer += held[1]->readAll();
            return held[1]->state() == QAbstractSocket::UnconnectedState;
        }));
        answer += held[1]->readAll();
        QVERIFY2(answer.startsWith("HTTP/1.1 503 "), answer.left(60).constData());
        // Answered after the others' bytes have all arrived: none of them was cut.
        QCOMPARE(f.get(QStringLiteral("/launcher/info")).code, 200);
        // The three smaller ones are still connected: cutting one was enough, and the server did
        // not clear out more than it had to.
        for (const int i : {0, 2, 3})
            QCOMPARE(held[size_t(i)]->state(), QAbstractSocket::ConnectedState);
    }

    // Out of descriptors, the server turns waiting connections away with 503
    // instead of leaving them hanging, and accepts again once it has some.
    void running_out_of_descriptors_turns_connections_away()
    {
        ServerFixture f;
        QCOMPARE(f.get(QStringLiteral("/launcher/info")).code, 200);
        rlimit saved{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
        // Room for four clients and two of their connections in the server.
        rlimit tight = saved;
        // The limit is lowered close to what is in use, so that a few dozen files are enough to
        // reach it.
        tight.rlim_cur = rlim_t(server_test::open_descriptors() + 64);
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &tight), 0);
        std::vector<int> fillers;
        // Opens files until the system refuses, which leaves no descriptor free whatever the count
        // above was.
        for (int fd = ::open("/dev/null", O_RDONLY); fd >= 0; fd = ::open("/dev/null", O_RDONLY))
            fillers.push_back(fd);
        // Gives back exactly 6: four for the clients made here and two for the server's ends of
        // the first two. The third connection then finds none.
        for (int i = 0; i < 6 && !fillers.empty(); ++i) {
            ::close(fillers.back());
            fillers.pop_back();
        }
        std::vector<int> clients;
        for (int i = 0; i < 4; ++i)
            clients.push_back(server_test::never_reading_client(f.server().port()));
        const auto answered = [](int fd, QByteArray& into) {
            char buffer[512];
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got > 0)
                into.append(buffer, qsizetype(got));
            // recv gives 0 when the server has closed the connection and -1 when there is nothing
            // yet, so this is true only at the end, with the answer collected on the way.
            return got == 0;
        };
        QByteArray third;
        QByteArray fourth;
        const bool third_told = test_support::wait_for_io([&] { return answered(clients[2], third); }, 10000);
        // The next one waits for the pause after a shortage to pass.
        f.clock().advance(server::GuardedTcpServer::LONGEST_PAUSE_SECONDS, 1);
        const bool fourth_told = test_support::wait_for_io([&] { return answered(clients[3], fourth); }, 10000);
        // Files and limit are put back before any check. A failing check leaves the test at once,
        // and the process would otherwise stay short of descriptors for the tests after it.
        for (const int fd : fillers)
            ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &saved);
        for (const int fd : clients)
            ::close(fd);
        QVERIFY(!clients.empty() && std::all_of(clients.begin(), clients.end(), [](int fd) { return fd >= 0; }));
        QVERIFY2(third_told && third.startsWith("HTTP/1.1 503 "), third.constData());
        QVERIFY2(fourth_told && fourth.startsWith("HTTP/1.1 503 "), fourth.constData());
        // The pause after the second shortage has to pass too before the server accepts again;
        // then an ordinary request succeeds.
        f.clock().advance(server::GuardedTcpServer::LONGEST_PAUSE_SECONDS, 1);
        const auto fresh = server_test::raw_exchange(f.server().port(),
                                                     "GET /launcher/info HTTP/1.1\r\nHost: x\r\n\r\n", 1);
        QCOMPARE(fresh.responses.size(), 1);
        QVERIFY(fresh.responses[0].status_line.startsWith("HTTP/1.1 200"));
    }

    void a_full_server_turns_connections_away()
    {
        ServerFixture f([](server::Config& c) { c.max_connections = 3; });
        const QString social =
            f.url(QStringLiteral("/social")).replace(QStringLiteral("http://"), QStringLiteral("ws://"));
        // WebSocket connections stay open by themselves, so three of them hold all the places the
        // server has.
        std::vector<std::unique_ptr<server_test::SocialClient>> held;
        for (int i = 0; i < 3; ++i) {
            held.push_back(std::make_unique<server_test::SocialClient>(social));
            QVERIFY(held.back()->open());
        }
        // The fourth connection gets a proper answer with a JSON error, not a silent close.
        const Reply full = f.get(QStringLiteral("/launcher/info"));
        QCOMPARE(full.code, 503);
        QVERIFY(!full.object().value(QStringLiteral("error")).toString().isEmpty());
        held.front()->close();
        // The place becomes free when the server has noticed the close, so the request is repeated
        // until it gets through.
        QVERIFY(test_support::wait_for_io([&] { return f.get(QStringLiteral("/launcher/info")).code == 200; }));
    }

    void stalled_connections_are_closed()
    {
        ServerFixture f;
        server_test::SocialClient social(
            f.url(QStringLiteral("/social")).replace(QStringLiteral("http://"), QStringLiteral("ws://")));
        // A welcomed social connection may be silent for long. It takes part here to show that the
        // limits for HTTP connections do not end it.
        QVERIFY(social.hello(f.sign_in(QStringLiteral("Ada"))));
        // Silent; a request sent a byte at a time; answered and then kept idle.
        const QList<QByteArray> starts = {"", "G", "GET /launcher/info HTTP/1.1\r\nHost: x\r\n\r\n"};
        std::vector<std::unique_ptr<QTcpSocket>> held;
        for (const QByteArray& start : starts) {
            held.push_back(std::make_unique<QTcpSocket>());
            held.back()->connectToHost(QHostAddress::LocalHost, f.server().port());
            QVERIFY(held.back()->waitForConnected(3000));
            held.back()->write(start);
        }
        // The third connection counts as idle from its answer on, so the answer has to be there
        // before the clock moves.
        QVERIFY(test_support::wait_for_io([&] { return held.back()->bytesAvailable() > 0; }));
        const auto all_closed = [&held] {
            return std::all_of(held.begin(), held.end(),
                               [](const auto& s) { return s->state() == QAbstractSocket::UnconnectedState; });
        };
        // Three steps of 15 s make 45 s, during which the second connection goes from "G" to "GET
        // /" and never finishes its request.
        for (const char* trickle : {"E", "T", " /"}) {
            f.clock().advance(15, 1);
            held[1]->write(trickle);
        }
        // A request answered after those frames: a connection their sweeps
        // closed has ended on this side by then, as its end was on its way
        // before the request was sent.
        QCOMPARE(f.get(QStringLiteral("/launcher/info")).code, 200);
        // Silent, trickling or idle after its answer, each is within its limit.
        for (const auto& socket : held)
            QCOMPARE(socket->state(), QAbstractSocket::ConnectedState);
        // 65 s in all. Now all three are over their limits, the trickling one included: its last
        // bytes are 20 s old, but the request has been unfinished since the start.
        f.clock().advance(20, 1);
        QVERIFY(test_support::wait_for_io(all_closed));
        QVERIFY(social.connected());
        QCOMPARE(f.get(QStringLiteral("/launcher/info")).code, 200);
    }

    // Players' messages and the signing key are for the server's owner alone,
    // also in a folder an earlier version left open to everyone.
    void the_data_folder_is_private()
    {
        const auto everyone = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                              | QFileDevice::ReadOther;
        // This runs before the server starts, so the server meets a folder open to all and an
        // empty database file others can read, and has to tighten both.
        ServerFixture f([everyone](server::Config& c) {
            QFile::setPermissions(c.data_dir,
                                  everyone | QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther);
            QFile old(QDir(c.data_dir).filePath(QStringLiteral("velmora.sqlite")));
            old.open(QIODevice::WriteOnly);
            old.setPermissions(everyone);
        });
        QVERIFY(!f.sign_in(QStringLiteral("Oona")).isEmpty()); // writes the database
        // Qt reports the rights of the owner and those of the current user as separate flags. Both
        // are taken away before looking, and whatever remains belongs to the group or to others.
        const auto owner_only = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                | QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser;
        QCOMPARE(QFile::permissions(f.data_dir()) & ~owner_only, QFileDevice::Permissions());
        const QDir data(f.data_dir());
        const QStringList files = data.entryList(QDir::Files);
        QVERIFY(files.contains(QStringLiteral("signing.key")));
        // The write-ahead log is a file SQLite makes by itself beside the database. It holds the
        // same data, so it has to be there for the check below to cover it.
        if (ServerFixture::test_database().isEmpty())
            QVERIFY(files.contains(QStringLiteral("velmora.sqlite-wal")));
        for (const QString& name : files)
            QVERIFY2((QFile::permissions(data.filePath(name)) & ~owner_only) == QFileDevice::Permissions(),
                     qPrintable(name));
    }

    void sql_metacharacters_in_names_are_data()
    {
        ServerFixture f;
        // Pasted into a statement as it is, the quote would end the text and the rest would run as
        // SQL. The name has to come back letter for letter instead.
        const QString name = QStringLiteral("Rob'); DROP TABLE players;--");
        const QString session = f.sign_in(name);
        QVERIFY(!session.isEmpty());
        const Reply me = f.post_json(QStringLiteral("/launcher/me"), {{QStringLiteral("session"), session}});
        QCOMPARE(me.object().value(QStringLiteral("name")).toString(), name);
        QVERIFY(!f.sign_in(QStringLiteral("\" OR 1=1 --")).isEmpty());
        // As part of a statement this condition would be true for each row and return all players;
        // as a plain name it belongs to nobody.
        QCOMPARE(f.server().storage().players_named(QStringLiteral("' OR '1'='1")).size(), 0);
        // The players table is still there and holds the one player with the odd name.
        QCOMPARE(f.server().storage().players_named(name).size(), 1);
    }
};

// Runs the tests with a QCoreApplication, so they need no display.
QTEST_GUILESS_MAIN(TestServerApi)
#include "test_server_api.moc"
