/*
 * Checks the launcher's sign-in, stored session and profile against a local HTTP server, an
 * in-memory secret store and a clock moved by hand. A sign-in hands a login page to open_url, asks
 * /login/status again and again as frames run, and on an "ok" reply keeps the session and asks
 * /launcher/me for the profile. Two kinds of waiting are kept apart: advancing the clock moves
 * countdowns and time-outs, while wait_for_io lets replies come in with the clock standing still.
 * The store and the server address are globals, so init() must set them before a case uses the
 * account, and cleanup() must clear them after it.
 */
#include "launcher/account.h"
#include "launcher/api.h"

#include "runtime/app.h"
#include "runtime/frame_clock.h"
#include "runtime/state_file.h"
#include "support/http_fixture.h"
#include "support/memory_store.h"
#include "support/test_support.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

#include <algorithm>
#include <map>
#include <memory>

using test_support::HttpFixture;
using test_support::HttpReply;
using test_support::HttpRequest;
using test_support::MemoryStore;

namespace {

// Text that is not JSON, or whose top level is not an object, gives an empty object rather than a
// failure, so a typing error in a literal shows up as a missing key later on.
QJsonObject _object(const char* json)
{
    return QJsonDocument::fromJson(json).object();
}

} // namespace

// Qt Test runs init() before and cleanup() after every case, and again for each row of its _data
// function, so no row sees what another one stored, requested or opened.
class TestAccount : public QObject {
    Q_OBJECT

    std::unique_ptr<test_support::TempUserData> _data;
    // In manual mode: time passes in tick() and advance() alone, so a case can stop just short of
    // a limit and then step over it.
    std::unique_ptr<runtime::FrameClock> _clock;
    // Holds the command line settings; cases that need a launcher with no server replace it by one
    // started with an empty --server=.
    std::unique_ptr<runtime::App> _app;
    std::unique_ptr<HttpFixture> _server;
    std::unique_ptr<api::Api> _api;
    std::unique_ptr<account::Account> _account;
    // account::store points here without owning it, so this object has to outlive each use of that
    // pointer.
    std::unique_ptr<MemoryStore> _store;
    // The addresses given to open_url, in order; an empty list means that no browser would have
    // been opened.
    QStringList _opened;
    // Read by the handler at each request, so a new value counts from the next poll on and does
    // not alter a reply already sent.
    HttpReply _status_reply;
    HttpReply _me_reply;

    // Compares the path without its query, so "/login/status" also finds
    // "/login/status?state=...". The matches are copies in order of arrival, and later requests do
    // not show up in a list already taken.
    QList<HttpRequest> _requests_to(const QByteArray& path) const
    {
        QList<HttpRequest> found;
        for (const HttpRequest& request : _server->requests()) {
            if (request.path() == path)
                found.append(request);
        }
        return found;
    }
    // Counts the polls that have reached the server, not those that were merely due; wait for the
    // I/O first when the count has to be final.
    int _polls() const { return int(_requests_to("/login/status").size()); }

    // Waits until the status request in flight has been answered.
    void _settle_poll()
    {
        // The clock stands still while this waits, so neither the poll's own time-out nor the
        // countdown to the next poll can run down in the meantime.
        QVERIFY(test_support::wait_for_io([&] { return !_account->polling(); }));
    }
    // Runs frames until the next status request goes out, then waits for its
    // reply without running frames (frame time must not race real I/O).
    bool _poll_once()
    {
        // The count is compared afterwards, so that a poll which ended without reaching the
        // server, or a second one sent along the way, makes the result false.
        const int before = _polls();
        // At most 200 frames of 0.05 s, which is 10 s of clock time and five times the polling
        // interval: a sign-in that has stopped polling ends the loop instead of hanging it.
        for (int frame = 0; frame < 200 && !_account->polling(); ++frame)
            _clock->tick(0.05);
        // The result is returned and not verified here, since a failed QVERIFY returns only from
        // the function it stands in; the caller's QVERIFY is what ends the case.
        return _account->polling() && test_support::wait_for_io([&] { return !_account->polling(); })
               && _polls() == before + 1;
    }
    // The Api's requests on their way.
    int _on_its_way() const
    {
        // The search goes through the Api's whole object tree, so it finds replies that belong to
        // a network manager inside it. Finished replies may still be there waiting for deletion,
        // which is why they are left out of the count below.
        const QList<QNetworkReply*> replies = _api->findChildren<QNetworkReply*>();
        return int(std::count_if(replies.begin(), replies.end(),
                                 [](const QNetworkReply* reply) { return !reply->isFinished(); }));
    }
    // Waits until no request is on its way but the `stalled` ones (to a
    // handler that never answers). A request goes out as it is asked for, so
    // one asked for in error has then reached the server and is counted
    // there, with no time given to it.
    void _no_more_io(int stalled = 0)
    {
        // At most `stalled` and not exactly that many: a stalled request may itself have timed out
        // by now, and that must not keep the wait from ending.
        QVERIFY(test_support::wait_for_io([&] { return _on_its_way() <= stalled; }));
    }

private Q_SLOTS:
    // Built from the bottom up: the clock before the App, Api and Account that are given it, and
    // the server before its origin can be used as the address.
    void init()
    {
        _data = std::make_unique<test_support::TempUserData>();
        _store = std::make_unique<MemoryStore>();
        // Set before the Account exists, so that its first question about a session already goes
        // to the memory store and not to a keyring of the machine.
        account::store = _store.get();
        _clock = std::make_unique<runtime::FrameClock>(runtime::FrameClock::Mode::Manual);
        _app = std::make_unique<runtime::App>(QStringList{QStringLiteral("velmora-launcher")}, _clock.get());
        _server = std::make_unique<HttpFixture>();
        // "pending" is the answer that keeps a sign-in going, so a case which sets no reply of its
        // own polls on until it cancels or runs out of time.
        _status_reply = HttpReply::json(QJsonObject{{QStringLiteral("status"), QStringLiteral("pending")}});
        _me_reply = HttpReply::json(_object(R"({"ok":true,"name":"Ann","id":"42","avatar":"a1"})"));
        // Both handlers return the members as they are when a request comes in, which lets a case
        // change the server's mind between two requests without registering a handler again.
        _server->on("/login/status", [this](const HttpRequest&) { return _status_reply; });
        _server->on("/launcher/me", [this](const HttpRequest&) { return _me_reply; });
        api::base_override = _server->origin();
        _api = std::make_unique<api::Api>(*_clock);
        _account = std::make_unique<account::Account>(*_api, *_clock);
        _opened.clear();
        // Takes the place of the browser: the address is noted and nothing is opened. With the
        // empty string returned here, sign_in() goes on to poll.
        _account->open_url = [this](const QString& url) {
            _opened.append(url);
            return QString();
        };
    }
    void cleanup()
    {
        account::_forget_store_answers(); // nothing the store said outlives the case
        // The reverse of the order in init(): the Account goes before the Api and the clock it was
        // given by reference, and the App before the clock it points to.
        _account.reset();
        _api.reset();
        _server.reset();
        _app.reset();
        _clock.reset();
        // Cleared before the store itself is destroyed, so the global never points to a dead
        // object.
        account::store = nullptr;
        _store.reset();
        _data.reset();
        // The next case gets a server of its own; a leftover origin would name one that is gone.
        api::base_override.clear();
    }

    void sign_in_opens_the_login_page()
    {
        // One sign-in at a time: a second press while the first is open returns false, keeps the
        // state and opens no second page. After a cancel, the next press draws a new state, so
        // replies for the old login cannot be mixed up with it.
        QVERIFY(_account->sign_in());
        QVERIFY(_account->signing_in());
        const QString state = _account->state();
        // The state is 32 lowercase hex digits, which is 128 bits; it ties the page in the browser
        // to the polls of this launcher.
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(state).hasMatch());
        QCOMPARE(_opened, QStringList{_server->origin() + QStringLiteral("/login?app=launcher&state=") + state});
        QVERIFY(!_account->sign_in());
        QCOMPARE(_account->state(), state);
        QCOMPARE(_opened.size(), 1);
        _account->cancel();
        QVERIFY(_account->sign_in());
        QVERIFY(_account->state() != state);
    }

    void no_sign_in_without_server()
    {
        // Both sources of an address have to go: the override set by init(), and the setting,
        // which the new App takes from an empty --server=. With neither, a press is turned down
        // before any page is opened.
        api::base_override.clear();
        _app = std::make_unique<runtime::App>(
            QStringList{QStringLiteral("velmora-launcher"), QStringLiteral("--"), QStringLiteral("--server=")},
            _clock.get());
        QVERIFY(!_account->sign_in());
        QVERIFY(!_account->signing_in());
        QVERIFY(_opened.isEmpty());
    }

    void polls_every_two_seconds_one_at_a_time()
    {
        // Each check stops at 1.9 s and then goes on to 2.05 s, on either side of the two seconds.
        // The margins also keep rounding in the sum of many 0.05 s frames from deciding the
        // result.
        QVERIFY(_account->sign_in());
        _clock->advance(1.9, 0.05);
        // Lets a poll sent too early reach the server before the count is read; without this, the
        // zero below could just mean that it had not arrived yet.
        _no_more_io();
        QCOMPARE(_polls(), 0);
        _clock->advance(0.15, 0.05);
        QVERIFY(_account->polling());
        _settle_poll();
        QCOMPARE(_polls(), 1);
        // The target is compared whole, so the state must be the one parameter sent with a poll.
        QCOMPARE(_requests_to("/login/status").at(0).target,
                 QByteArray("/login/status?state=") + _account->state().toLatin1());

        // The next poll counts from the reply.
        _clock->advance(1.9, 0.05);
        // The countdown starts at the reply and not at the request: 1.9 s after the reply there is
        // still one poll, and at 2.05 s there are two.
        _no_more_io();
        QCOMPARE(_polls(), 1);
        _clock->advance(0.15, 0.05);
        _settle_poll();
        QCOMPARE(_polls(), 2);

        // A poll that gets no answer holds back the next one.
        _status_reply = HttpReply::stalled();
        // 2.1 s is enough for the third poll to go out; its handler never answers, so polling()
        // stays true from here on.
        _clock->advance(2.1, 0.05);
        QVERIFY(test_support::wait_for_io([&] { return _polls() == 3; }));
        // The poll has been out for about 14.1 s after this, the time of seven intervals, and no
        // fourth one has been sent.
        _clock->advance(14.0, 0.5);
        // One request may stay open, the stalled poll. Without that allowance this wait could not
        // end, as the reply never comes.
        _no_more_io(1);
        QCOMPARE(_polls(), 3);
        QVERIFY(_account->polling());
        // Its time-out ends it; polling goes on.
        _clock->advance(1.5, 0.5);
        QVERIFY(test_support::wait_for_io([&] { return !_account->polling(); }));
        QVERIFY(_account->signing_in());
    }

    // The same name is used in the status reply and the profile, and the expected value holds for
    // both, so the limit of 32 characters is checked on each way into the saved name.
    void ok_signs_in_and_fetches_the_profile_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("short name") << QStringLiteral("Ann") << QStringLiteral("Ann");
        // The emoji takes two UTF-16 units, so 31 letters and the emoji are 32 characters but 33
        // units. A cut at 32 units would leave half of it.
        QTest::newRow("40 characters cut to 32") << QString(40, QLatin1Char('n')) << QString(32, QLatin1Char('n'));
        // Cut by characters: one that takes two UTF-16 units is kept whole or not at all.
        QTest::newRow("emoji as 32nd character") << QString(31, QLatin1Char('n')) + QStringLiteral("\U0001F600nn")
                                                 << QString(31, QLatin1Char('n')) + QStringLiteral("\U0001F600");
        // 40 emoji are 80 units, and the 32 that are kept are 64. A cut that counted units would
        // keep just 16 of them.
        QTest::newRow("40 emoji cut to 32")
            << QStringLiteral("\U0001F600").repeated(40) << QStringLiteral("\U0001F600").repeated(32);
    }
    void ok_signs_in_and_fetches_the_profile()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        _status_reply = HttpReply::json(QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")},
                                                    {QStringLiteral("session"), QStringLiteral("s-123")},
                                                    {QStringLiteral("name"), name}});
        // The profile may arrive while the status reply is still looked at:
        // it names the player the same way, so either order saves one name.
        _me_reply = HttpReply::json(QJsonObject{{QStringLiteral("ok"), true},
                                                {QStringLiteral("name"), name},
                                                {QStringLiteral("id"), QStringLiteral("42")}});
        // The spies are connected before the press, since a signal sent before a spy exists is not
        // recorded.
        QSignalSpy signed_in(_account.get(), &account::Account::signed_in);
        QSignalSpy failed(_account.get(), &account::Account::sign_in_failed);
        QSignalSpy profile(_account.get(), &account::Account::profile_changed);
        QVERIFY(_account->sign_in());
        // One poll does it all: by the time it has been answered, the session is stored, the name
        // is saved and signed_in has been sent.
        QVERIFY(_poll_once());
        QCOMPARE(signed_in.size(), 1);
        QCOMPARE(signed_in.at(0).at(0).toString(), expected);
        QCOMPARE(failed.size(), 0);
        QVERIFY(!_account->signing_in());
        QVERIFY(account::session() == QStringLiteral("s-123"));
        QCOMPARE(account::saved_name(), expected);
        QVERIFY(_account->signed_in_now());

        // The case never calls refresh(): the request for the profile comes from the sign-in
        // itself, and its reply arrives some time after signed_in.
        QVERIFY(test_support::wait_for_io([&] { return profile.size() == 1; }));
        const auto me = _requests_to("/launcher/me");
        QCOMPARE(me.size(), 1);
        QCOMPARE(me.at(0).method, QByteArray("POST"));
        QVERIFY(me.at(0).json().object() == (QJsonObject{{QStringLiteral("session"), QStringLiteral("s-123")}}));
        QCOMPARE(_account->profile().value(QStringLiteral("id")).toString(), QStringLiteral("42"));
        QCOMPARE(account::saved_name(), expected);
        // No more polls after the sign-in ended.
        _clock->advance(5.0, 0.1);
        _no_more_io();
        QCOMPARE(_polls(), 1);
    }

    // The last length that is accepted and the first that is refused: 1024 characters are kept,
    // 1025 end the sign-in with a failure.
    void session_length_limit_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("usable");
        QTest::newRow("1024 characters") << 1024 << true;
        QTest::newRow("1025 characters") << 1025 << false;
    }
    // A session that could never be read back is refused with a sentence:
    // nothing is stored, no sign-in is announced, no profile is asked for.
    void session_length_limit()
    {
        // Follows one value through every place a session could leave a trace: the signals, the
        // secret store, the account file, the saved name and the request for the profile. For the
        // refused length, none of them may hold anything but the failure.
        QFETCH(int, length);
        QFETCH(bool, usable);
        _status_reply = HttpReply::json(QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")},
                                                    {QStringLiteral("session"), QString(length, QLatin1Char('s'))},
                                                    {QStringLiteral("name"), QStringLiteral("Ann")}});
        QSignalSpy signed_in(_account.get(), &account::Account::signed_in);
        QSignalSpy failed(_account.get(), &account::Account::sign_in_failed);
        QVERIFY(_account->sign_in());
        QVERIFY(_poll_once());
        QVERIFY(!_account->signing_in());
        QCOMPARE(signed_in.size(), usable ? 1 : 0);
        QCOMPARE(failed.size(), usable ? 0 : 1);
        if (!usable)
            QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("The online server sent an invalid login."));
        // With a store that answers, the secret goes there and the account file is written beside
        // it, so both exist for a usable session and neither for an unusable one.
        QCOMPARE(int(_store->secrets.size()), usable ? 1 : 0);
        QCOMPARE(_data->exists(QStringLiteral("launcher_account.cfg")), usable);
        QCOMPARE(account::saved_name(), usable ? QStringLiteral("Ann") : QString());
        QCOMPARE(_account->signed_in_now(), usable);
        QCOMPARE(account::session().size(), usable ? length : 0);
        // The profile request of a usable session is waited for; none may follow an unusable one.
        if (usable)
            QVERIFY(test_support::wait_for_io([&] { return !_requests_to("/launcher/me").isEmpty(); }));
        else
            _no_more_io();
        // Counted after the wait above, so a request made in error for the refused session would
        // already be in the list.
        QCOMPARE(_requests_to("/launcher/me").size(), usable ? 1 : 0);
    }

    // The secret store's prompt (a new keyring, a locked one) may stay open
    // for as long as the player likes; nothing waits for it. The player is
    // signed in when the server's answer comes, frames go on meanwhile, and a
    // prompt left open past the time-out, or refused, leaves the session in
    // the owner-only account file, as where no store answers at all.
    void a_keyring_prompt_during_a_sign_in_data()
    {
        QTest::addColumn<QString>("prompt");     // what the player does with it
        QTest::addColumn<bool>("kept_in_store"); // where the session ends up
        QTest::newRow("never answered") << "open" << false;
        QTest::newRow("answered in time") << "accept" << true;
        QTest::newRow("cancelled") << "cancel" << false;
    }
    void a_keyring_prompt_during_a_sign_in()
    {
        QFETCH(QString, prompt);
        QFETCH(bool, kept_in_store);
        // From here on, the store keeps its questions open until answer_held() is called, as a
        // keyring does behind its prompt. It has to be set before the poll whose reply saves the
        // session.
        _store->holds = true;
        _status_reply = HttpReply::json(_object(R"({"status":"ok","session":"s-kept","name":"Ann"})"));
        QSignalSpy signed_in(_account.get(), &account::Account::signed_in);
        QSignalSpy failed(_account.get(), &account::Account::sign_in_failed);
        QSignalSpy profile(_account.get(), &account::Account::profile_changed);
        QVERIFY(_account->sign_in());
        // The reply is handled while the store is still holding its question, and yet signed_in is
        // sent and session() already gives the new value: the sign-in does not depend on the
        // store's answer.
        QVERIFY(_poll_once());
        QCOMPARE(signed_in.size(), 1);
        QVERIFY(account::session() == QStringLiteral("s-kept"));
        QCOMPARE(_store->waiting(), 1);
        // The profile arrives while the prompt is open, and names the file.
        QVERIFY(test_support::wait_for_io([&] { return profile.size() == 1; }));
        const QString file = _data->file(QStringLiteral("launcher_account.cfg"));
        // Loads the file anew at each call, so the state before and after the prompt can be
        // compared. A file that is missing would give an empty state, which the checks on its
        // values then show.
        const auto stored = [&] {
            runtime::StateFile state;
            state.load(file);
            return state;
        };
        // The reference is in the file before the store has accepted the secret, and the session's
        // own text is not. It is kept here because the file may no longer have it at the end.
        const QString ref = stored().value(QStringLiteral("discord"), QStringLiteral("session_ref")).toString();
        QVERIFY(!ref.isEmpty());
        QVERIFY(!_data->read(QStringLiteral("launcher_account.cfg")).contains("s-kept"));

        // The prompt is open: frames run, the player stays signed in.
        const qint64 frames = _clock->frame_count();
        // One second short of the time-out, so the question must still be open. The 2 s further
        // down then end one second past it, and a prompt that nobody answered is given up.
        _clock->advance(account::STORE_TIMEOUT_SECONDS - 1.0, 0.5);
        QVERIFY(_clock->frame_count() > frames);
        QCOMPARE(_store->waiting(), 1);
        QVERIFY(account::session() == QStringLiteral("s-kept"));
        if (prompt != QLatin1String("open")) {
            // Decides what the held question will be told, so it has to be set before
            // answer_held() lets the answer go.
            _store->answers = prompt == QLatin1String("accept");
            _store->answer_held();
        }
        _clock->advance(2.0, 0.5);
        QCOMPARE(_store->waiting(), 0);
        QVERIFY(!account::waiting_for_store());
        // Given up means ended by the time-out. A prompt that was cancelled did get an answer, so
        // it does not count here, though its session ends up in the file just the same.
        QCOMPARE(int(_store->given_up.size()), prompt == QLatin1String("open") ? 1 : 0);
        QCOMPARE(signed_in.size(), 1);
        QCOMPARE(failed.size(), 0);
        QVERIFY(account::session() == QStringLiteral("s-kept"));
        const runtime::StateFile after = stored();
        // The file holds one of two things: the reference, when the store has the secret, or else
        // the session itself. Both at once, or neither, would fail these two checks.
        QCOMPARE(after.has_key(QStringLiteral("discord"), QStringLiteral("session_ref")), kept_in_store);
        QCOMPARE(after.value(QStringLiteral("discord"), QStringLiteral("session")).toString(),
                 kept_in_store ? QString() : QStringLiteral("s-kept"));
        QCOMPARE(_store->secrets.count(ref) == 1, kept_in_store);
        // An unanswered prompt could still be accepted later, so the entry is also removed from
        // the store, once, now that the file holds the session.
        if (prompt == QLatin1String("open"))
            QVERIFY(std::count(_store->removed.begin(), _store->removed.end(), ref) == 1);
        // What the profile wrote into the file meanwhile is kept.
        QCOMPARE(after.value(QStringLiteral("discord"), QStringLiteral("id")).toString(), QStringLiteral("42"));
        QCOMPARE(account::saved_name(), QStringLiteral("Ann"));
        // Later questions read the file alone.
        const int gets = _store->gets;
        QVERIFY(account::session() == QStringLiteral("s-kept"));
        QCOMPARE(_store->gets, gets);
    }

    // A stored session behind a store that has not answered reads as none
    // until the answer comes, which the account reports; one that never
    // comes is given up and asked again later.
    void a_stored_session_behind_a_slow_store_data()
    {
        QTest::addColumn<bool>("answers");
        QTest::newRow("answers late") << true;
        QTest::newRow("never answers") << false;
    }
    void a_stored_session_behind_a_slow_store()
    {
        QFETCH(bool, answers);
        // Used as the store's key and written into the file as session_ref, which is how the
        // session is found again.
        const QString ref = QStringLiteral("feedfacefeedfacefeedfacefeedface");
        _store->secrets[ref] = QStringLiteral("s-late");
        _data->write(QStringLiteral("launcher_account.cfg"),
                     "[discord]\nsession_ref=\"" + ref.toLatin1() + "\"\nname=\"Ann\"\n");
        _store->holds = true;
        QSignalSpy found(_account.get(), &account::Account::session_found);
        // False means "not known yet" here: this first call puts the question to the store, and
        // waiting_for_store() tells the case apart from a store that has no session.
        QVERIFY(!_account->signed_in_now());
        QVERIFY(account::waiting_for_store());
        QVERIFY(!_account->signed_in_now());
        QCOMPARE(_store->gets, 1); // one question, however often it is asked
        // The answer comes one second before the time-out in the first row. In the second row
        // nothing answers, and the 2 s below carry the clock one second past the limit.
        _clock->advance(account::STORE_TIMEOUT_SECONDS - 1.0, 0.5);
        if (answers)
            _store->answer_held();
        _clock->advance(2.0, 0.5);
        // session_found tells of an answer that came after signed_in_now() had already said no; a
        // question that was given up sends nothing.
        QCOMPARE(found.size(), answers ? 1 : 0);
        QCOMPARE(_account->signed_in_now(), answers);
        QVERIFY(!account::waiting_for_store());
        QCOMPARE(int(_store->given_up.size()), answers ? 0 : 1);
        if (answers)
            return;
        // A late answer to the question given up changes nothing; the next
        // press asks again and, answered, signs in without the browser.
        QSignalSpy signed_in(_account.get(), &account::Account::signed_in);
        // The press returns true and counts as signing in while it waits for the store, though no
        // page is open yet. The second get shows that giving up was not remembered as "no
        // session".
        QVERIFY(_account->sign_in());
        QVERIFY(_account->signing_in());
        QCOMPARE(_store->gets, 2);
        QVERIFY(_opened.isEmpty());
        // No frame and no I/O is needed after this: the answer itself completes the sign-in,
        // without a poll or a login page.
        _store->answer_held();
        QCOMPARE(signed_in.size(), 1);
        QVERIFY(!_account->signing_in());
        QVERIFY(_opened.isEmpty());
        QVERIFY(account::session() == QStringLiteral("s-late"));
    }

    // A press that finds no session behind the store, once it answered,
    // opens the browser; a cancel while it waits ends it.
    void a_sign_in_press_waits_for_the_store_data()
    {
        QTest::addColumn<bool>("cancelled");
        QTest::newRow("the store has none: the browser") << false;
        QTest::newRow("cancelled while waiting") << true;
    }
    void a_sign_in_press_waits_for_the_store()
    {
        QFETCH(bool, cancelled);
        // The file names a reference that the store does not have, so the answer, when it comes,
        // is that there is no session.
        _data->write(QStringLiteral("launcher_account.cfg"),
                     "[discord]\nsession_ref=\"feedfacefeedfacefeedfacefeedface\"\nname=\"Ann\"\n");
        // The store does not hold its answers yet, so it replies at once. The order matters: with
        // holds set first, this question would stay open and the press below would not start from
        // a known miss.
        QVERIFY(!_account->signed_in_now()); // a miss, kept
        _store->holds = true;
        // The press asks the store again in spite of the miss, and waits: the browser stays shut
        // until the answer is in.
        QVERIFY(_account->sign_in());
        QVERIFY(_account->signing_in());
        QVERIFY(_opened.isEmpty());
        if (cancelled)
            _account->cancel();
        // The answer opens the page at once for a press that is still waiting. After the cancel
        // the same answer opens nothing and does not bring the sign-in back.
        _store->answer_held();
        QCOMPARE(_opened.size(), cancelled ? 0 : 1);
        QCOMPARE(_account->signing_in(), !cancelled);
    }

    // An "error" status ends the sign-in and so does an "ok" without a usable session; anything
    // else leaves it polling. A 5xx reply is not looked into, whatever its body says, while the
    // body of a 404 is.
    void status_replies_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("failure"); // "" when polling goes on
        // The same body as in the row below. The code alone makes the difference: with 404 the
        // message reaches the player, with 503 it is passed over and the next poll goes out.
        QTest::newRow("404 error ends it") << 404 << QByteArray(R"({"status":"error","message":"No such login."})")
                                           << QStringLiteral("No such login.");
        QTest::newRow("503 error ignored")
            << 503 << QByteArray(R"({"status":"error","message":"No such login."})") << QString();
        QTest::newRow("500 ok ignored") << 500 << QByteArray(R"({"status":"ok","session":"x"})") << QString();
        QTest::newRow("error without message")
            << 200 << QByteArray(R"({"status":"error"})") << QStringLiteral("Discord sign-in failed.");
        QTest::newRow("error with empty message")
            << 200 << QByteArray(R"({"status":"error","message":""})") << QStringLiteral("Discord sign-in failed.");
        // 400 letters are cut to 300, so a server cannot fill the launcher's message with a text
        // of any length.
        QTest::newRow("long message cut to 300")
            << 200 << QByteArray(R"({"status":"error","message":")") + QByteArray(400, 'm') + "\"}"
            << QString(300, QLatin1Char('m'));
        // The four bytes are one emoji in UTF-8. With 299 letters before it, it is the 300th
        // character and is kept whole, giving 301 UTF-16 units; the two letters after it are
        // dropped.
        QTest::newRow("message cut by characters")
            << 200 << QByteArray(R"({"status":"error","message":")") + QByteArray(299, 'm') + "\xF0\x9F\x98\x80mm\"}"
            << QString(299, QLatin1Char('m')) + QStringLiteral("\U0001F600");
        QTest::newRow("ok without session") << 200 << QByteArray(R"({"status":"ok","name":"Ann"})")
                                            << QStringLiteral("The online server sent an invalid login.");
        QTest::newRow("ok with empty session") << 200 << QByteArray(R"({"status":"ok","session":""})")
                                               << QStringLiteral("The online server sent an invalid login.");
        // The session has to be a JSON string: the number 12 is refused and not turned into "12".
        QTest::newRow("ok with a number as session") << 200 << QByteArray(R"({"status":"ok","session":12})")
                                                     << QStringLiteral("The online server sent an invalid login.");
        QTest::newRow("still waiting") << 200 << QByteArray(R"({"status":"pending"})") << QString();
        // A missing status, an array or plain text is treated like "pending": one garbled reply
        // does not end a sign-in that may still succeed.
        QTest::newRow("no status") << 200 << QByteArray(R"({})") << QString();
        QTest::newRow("array body") << 200 << QByteArray(R"([{"status":"error"}])") << QString();
        QTest::newRow("not json") << 200 << QByteArray("error") << QString();
    }
    void status_replies()
    {
        QFETCH(int, code);
        QFETCH(QByteArray, body);
        QFETCH(QString, failure);
        // Sent as raw text, so that bodies which are not JSON reach the launcher unchanged.
        _status_reply = HttpReply::text(code, body);
        QSignalSpy signed_in(_account.get(), &account::Account::signed_in);
        QSignalSpy failed(_account.get(), &account::Account::sign_in_failed);
        QVERIFY(_account->sign_in());
        QVERIFY(_poll_once());
        QCOMPARE(signed_in.size(), 0);
        QVERIFY(!_data->exists(QStringLiteral("launcher_account.cfg")));
        if (failure.isEmpty()) {
            QCOMPARE(failed.size(), 0);
            QVERIFY(_account->signing_in());
            // A second poll is the proof that the sign-in goes on; signing_in() alone could stay
            // true with the countdown stopped.
            QVERIFY(_poll_once());
        } else {
            QCOMPARE(failed.size(), 1);
            QCOMPARE(failed.at(0).at(0).toString(), failure);
            QVERIFY(!_account->signing_in());
            // 3 s is longer than the polling interval, so a poll that outlived the failure would
            // have been sent and counted.
            _clock->advance(3.0, 0.1);
            _no_more_io();
            QCOMPARE(_polls(), 1);
        }
    }

    void cancel_while_polling_ignores_ok()
    {
        _status_reply = HttpReply::json(_object(R"({"status":"ok","session":"s-1","name":"Ann"})"));
        QSignalSpy signed_in(_account.get(), &account::Account::signed_in);
        QSignalSpy failed(_account.get(), &account::Account::sign_in_failed);
        QVERIFY(_account->sign_in());
        const QString state = _account->state();
        // 2.05 s brings out the first poll. Advancing the clock does not wait for I/O, so the "ok"
        // is still on its way when cancel() is called below; the check of polling() makes sure of
        // that.
        _clock->advance(2.05, 0.05);
        QVERIFY(_account->polling());
        _account->cancel();
        // The server is told, so the browser page can say so.
        QVERIFY(test_support::wait_for_io([&] { return _requests_to("/login/cancel").size() == 1; }));
        QCOMPARE(_requests_to("/login/cancel").at(0).method, QByteArray("POST"));
        QVERIFY(_requests_to("/login/cancel").at(0).json().object() == (QJsonObject{{QStringLiteral("state"), state}}));
        // The cancel does not take the poll back: its "ok" still arrives, and is dropped without a
        // signal, a session or a file.
        _settle_poll();
        QCOMPARE(_polls(), 1);
        QCOMPARE(signed_in.size(), 0);
        QCOMPARE(failed.size(), 0);
        QVERIFY(account::session().isEmpty());
        QVERIFY(!_data->exists(QStringLiteral("launcher_account.cfg")));
        // More than two intervals, in case the late reply had started the countdown again.
        _clock->advance(5.0, 0.1);
        _no_more_io();
        QCOMPARE(_polls(), 1);
    }

    void new_sign_in_waits_for_the_old_poll()
    {
        // The old login would succeed if its reply were taken for the new one. The name and
        // session "old" would then turn up in the checks below.
        _status_reply = HttpReply::json(_object(R"({"status":"ok","session":"old","name":"Old"})"));
        QSignalSpy signed_in(_account.get(), &account::Account::signed_in);
        QVERIFY(_account->sign_in());
        const QString old_state = _account->state();
        _clock->advance(2.05, 0.05);
        QVERIFY(_account->polling());
        _account->cancel();
        // Accepted at once although the old poll is still out, and with a state of its own. What
        // has to wait is the new login's first poll.
        QVERIFY(_account->sign_in());
        const QString new_state = _account->state();
        // Frames run while the old poll is still out: the new countdown waits.
        _clock->advance(3.0, 0.05);
        _settle_poll();
        QCOMPARE(_polls(), 1);
        QCOMPARE(signed_in.size(), 0);
        QVERIFY(account::session().isEmpty());

        // Changed after the old poll has settled, so that poll was answered with "ok" and the new
        // login's poll gets "pending".
        _status_reply = HttpReply::json(_object(R"({"status":"pending"})"));
        // The new countdown starts when the old poll ends and not at the press: the 3 s that ran
        // before have not been counted, so 1.9 s is still too early.
        _clock->advance(1.9, 0.05);
        _no_more_io();
        QCOMPARE(_polls(), 1);
        _clock->advance(0.15, 0.05);
        _settle_poll();
        const auto polls = _requests_to("/login/status");
        QCOMPARE(polls.size(), 2);
        // The state tells which login a poll belongs to; the second one must not repeat the state
        // that was cancelled.
        QCOMPARE(QUrlQuery(QString::fromLatin1(polls.at(0).query())).queryItemValue(QStringLiteral("state")),
                 old_state);
        QCOMPARE(QUrlQuery(QString::fromLatin1(polls.at(1).query())).queryItemValue(QStringLiteral("state")),
                 new_state);
    }

    void deadline()
    {
        // The server is taken away after the press, as sign_in() would refuse to start without
        // one. A sign-in under way keeps going until its deadline.
        QSignalSpy failed(_account.get(), &account::Account::sign_in_failed);
        QVERIFY(_account->sign_in());
        const qint64 started = _clock->monotonic_ms();
        // Without a server every poll answers at once (code 0) and is ignored.
        api::base_override.clear();
        _app = std::make_unique<runtime::App>(
            QStringList{QStringLiteral("velmora-launcher"), QStringLiteral("--"), QStringLiteral("--server=")},
            _clock.get());
        // 599.5 s must not be enough and 600.5 s must be, so the deadline is placed to within one
        // second, in steps of 0.5 s.
        _clock->advance(599.5, 0.5);
        QCOMPARE(failed.size(), 0);
        QVERIFY(_account->signing_in());
        _clock->advance(1.0, 0.5);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("Discord sign-in timed out. Try again."));
        QVERIFY(!_account->signing_in());
        // Checked against the constant as well, so that a deadline which fires before SIGN_IN_MS
        // has passed would fail here.
        QVERIFY(_clock->monotonic_ms() - started >= account::Account::SIGN_IN_MS);
    }

    // The deadline is looked at between polls, not while one is out. A reply that comes in late
    // therefore still decides: "ok" signs in, "pending" leads to the time-out one frame later.
    void deadline_during_a_poll_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("signs_in");
        QTest::newRow("pending reply, then timed out") << QByteArray(R"({"status":"pending"})") << false;
        QTest::newRow("ok reply still signs in")
            << QByteArray(R"({"status":"ok","session":"late","name":"Ann"})") << true;
    }
    void deadline_during_a_poll()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, signs_in);
        _status_reply = HttpReply::text(200, body);
        QSignalSpy signed_in(_account.get(), &account::Account::signed_in);
        QSignalSpy failed(_account.get(), &account::Account::sign_in_failed);
        QVERIFY(_account->sign_in());
        // Close to the deadline, with polls answered at once (no server).
        api::base_override.clear();
        _app = std::make_unique<runtime::App>(
            QStringList{QStringLiteral("velmora-launcher"), QStringLiteral("--"), QStringLiteral("--server=")},
            _clock.get());
        // Leaves 5 s before the deadline at 600 s. The next poll is due within about two seconds,
        // so it goes out to the real server in time.
        _clock->advance(595.0, 0.5);
        api::base_override = _server->origin();
        // _poll_once() would also wait for the reply, which has to stay out here until the
        // deadline has passed.
        for (int frame = 0; frame < 200 && !_account->polling(); ++frame)
            _clock->tick(0.05);
        QVERIFY(_account->polling());
        // The deadline passes while the reply is out; nothing is tested then.
        _clock->advance(10.0, 0.5);
        QCOMPARE(failed.size(), 0);
        _settle_poll();
        // "ok" signs in as the reply is handled, before another frame can test the deadline. In
        // the other row nothing has happened yet, and `failed` is still empty.
        QCOMPARE(signed_in.size(), signs_in ? 1 : 0);
        QCOMPARE(failed.size(), 0);
        // A single frame with no poll out is enough to find the deadline passed. It must do
        // nothing when the reply has already ended the sign-in.
        _clock->tick(1.0 / 60.0);
        QCOMPARE(failed.size(), signs_in ? 0 : 1);
        QVERIFY(!_account->signing_in());
        if (signs_in)
            QVERIFY(account::session() == QStringLiteral("late"));
    }

    // ---- profile -------------------------------------------------------

    void refresh_replies_data()
    {
        // Three outcomes: a good profile replaces the old one, a verdict on the session signs out,
        // and any other reply leaves both the session and the old profile alone.
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("signed_out"); // reason, or "" when the session stays
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("200 ok") << 200 << QByteArray(R"({"ok":true,"name":"Bob","id":"77","avatar":"h"})") << QString()
                                << QString() << true;
        // "ok" has to be the JSON value true; the number 1 is not accepted, so the old profile
        // stays.
        QTest::newRow("200 ok not true") << 200 << QByteArray(R"({"ok":1,"name":"Bob","id":"77"})") << QString()
                                         << QString() << false;
        QTest::newRow("200 not an object") << 200 << QByteArray("[]") << QString() << QString() << false;
        // A 401 needs no body: the reason "link" and the sentence for the player come from the
        // launcher.
        QTest::newRow("401") << 401 << QByteArray() << QStringLiteral("link")
                             << QStringLiteral("Your Discord login expired. Sign in again.") << false;
        // A 403 whose body is an object signs the player out with the reason and message in it.
        // When the object is empty, the reason is "banned" and the message stays empty.
        QTest::newRow("403 with reason") << 403 << QByteArray(R"({"reason":"suspended","message":"Until May."})")
                                         << QStringLiteral("suspended") << QStringLiteral("Until May.") << false;
        QTest::newRow("403 empty object") << 403 << QByteArray("{}") << QStringLiteral("banned") << QString() << false;
        // A 403 whose body is not an object does not count as a verdict on the player, so nobody
        // is signed out.
        QTest::newRow("403 without object") << 403 << QByteArray("Forbidden") << QString() << QString() << false;
        QTest::newRow("500") << 500 << QByteArray(R"({"ok":true,"name":"Bob","id":"77"})") << QString() << QString()
                             << false;
    }
    void refresh_replies()
    {
        QFETCH(int, code);
        QFETCH(QByteArray, body);
        QFETCH(QString, signed_out);
        QFETCH(QString, message);
        QFETCH(bool, accepted);
        // Stores a session directly, without going through a sign-in, so that refresh() has
        // something to ask about.
        account::save(QStringLiteral("s-9"), QStringLiteral("Ann"));
        // A first good profile, so "unchanged" is visible.
        _account->refresh();
        QSignalSpy profile(_account.get(), &account::Account::profile_changed);
        QVERIFY(test_support::wait_for_io([&] { return profile.size() == 1; }));
        const QJsonObject previous = _account->profile();
        QCOMPARE(previous.value(QStringLiteral("id")).toString(), QStringLiteral("42"));
        // The first refresh has already sent one signal; cleared, the count below is about the
        // second alone.
        profile.clear();

        _me_reply = HttpReply::text(code, body);
        QSignalSpy out(_account.get(), &account::Account::signed_out);
        _account->refresh();
        // Waits for either signal, since the row decides which one comes. Once nothing more is on
        // its way, the sum must still be one: a reply is reported as a profile or as a sign-out,
        // not as both.
        QVERIFY(test_support::wait_for_io([&] { return profile.size() + out.size() == 1; }));
        _no_more_io();
        QCOMPARE(profile.size() + out.size(), 1);
        if (!signed_out.isEmpty()) {
            QCOMPARE(out.at(0).at(0).toString(), signed_out);
            QCOMPARE(out.at(0).at(1).toString(), message);
            QVERIFY(_account->profile().isEmpty());
            QVERIFY(!_data->exists(QStringLiteral("launcher_account.cfg")));
            QVERIFY(!_account->signed_in_now());
            QVERIFY(_store->secrets.empty());
            return;
        }
        QVERIFY(account::session() == QStringLiteral("s-9"));
        // A refused reply also sends profile_changed, with the profile from before, so a listener
        // gets an answer to every row that does not sign out.
        const QJsonObject expected = accepted ? QJsonDocument::fromJson(body).object() : previous;
        QCOMPARE(_account->profile(), expected);
        QCOMPARE(profile.at(0).at(0).toJsonObject(), expected);
        // Reads the file as well, because the profile in memory could be right while the saved
        // name and id were not. A refused reply must leave "Ann" and "42" there.
        runtime::StateFile file;
        QVERIFY(file.load(_data->file(QStringLiteral("launcher_account.cfg"))));
        QCOMPARE(file.value(QStringLiteral("discord"), QStringLiteral("name")).toString(),
                 accepted ? QStringLiteral("Bob") : QStringLiteral("Ann"));
        QCOMPARE(file.value(QStringLiteral("discord"), QStringLiteral("id")).toString(),
                 accepted ? QStringLiteral("77") : QStringLiteral("42"));
    }

    void refresh_cuts_the_name_and_reads_numbers_as_text()
    {
        account::save(QStringLiteral("s-9"), QStringLiteral("Ann"));
        // The id comes as a JSON number too large for 32 bits. It has to be saved as its plain
        // digits, not shortened to a form like 1.23e+12.
        _me_reply = HttpReply::json(QJsonObject{{QStringLiteral("ok"), true},
                                                {QStringLiteral("name"), QString(40, QLatin1Char('b'))},
                                                {QStringLiteral("id"), 1234567890123.0}});
        QSignalSpy profile(_account.get(), &account::Account::profile_changed);
        _account->refresh();
        QVERIFY(test_support::wait_for_io([&] { return profile.size() == 1; }));
        QCOMPARE(account::saved_name(), QString(32, QLatin1Char('b')));
        runtime::StateFile file;
        QVERIFY(file.load(_data->file(QStringLiteral("launcher_account.cfg"))));
        QCOMPARE(file.value(QStringLiteral("discord"), QStringLiteral("id")).toString(),
                 QStringLiteral("1234567890123"));
    }

    void no_refresh_without_session()
    {
        QSignalSpy profile(_account.get(), &account::Account::profile_changed);
        QSignalSpy out(_account.get(), &account::Account::signed_out);
        // With no session stored there is nothing to ask about: no request goes out, and neither
        // signal is sent.
        _account->refresh();
        _no_more_io();
        QCOMPARE(_server->request_count(), 0);
        QCOMPARE(profile.size(), 0);
        QCOMPARE(out.size(), 0);
    }

    // A profile reply is about the session it was asked for: once that
    // session is no longer the stored one, the reply names nobody, signs
    // nobody out, and writes nothing.
    void late_reply_for_another_session_data()
    {
        QTest::addColumn<QString>("next"); // the session stored when the reply comes; "" for none
        QTest::addColumn<int>("old_code"); // the answer about the old session
        QTest::newRow("signed out, then a success") << QString() << 200;
        // "deleted" is a mark for the test and not a session: this row removes the account file
        // and never calls sign_out().
        QTest::newRow("file deleted from outside, then a success") << QStringLiteral("deleted") << 200;
        QTest::newRow("another player, then a success") << QStringLiteral("s-B") << 200;
        QTest::newRow("another player, then expired") << QStringLiteral("s-B") << 401;
        QTest::newRow("another player, then banned") << QStringLiteral("s-B") << 403;
    }
    void late_reply_for_another_session()
    {
        QFETCH(QString, next);
        QFETCH(int, old_code);
        // While true, a question about the old session gets no answer, which leaves time to change
        // the stored session behind the request.
        bool hold = true;
        // Takes over the path from the handler set in init(). It answers by the session that was
        // asked about, so the old and the new request can be open side by side and get different
        // replies.
        _server->on("/launcher/me", [&](const HttpRequest& request) {
            const QString asked = request.json().object().value(QStringLiteral("session")).toString();
            if (asked == QLatin1String("s-B"))
                return HttpReply::json(_object(R"({"ok":true,"name":"Bea","id":"2"})"));
            if (hold)
                return HttpReply::stalled();
            if (old_code == 200)
                return HttpReply::json(_object(R"({"ok":true,"name":"Ann","id":"1","avatar":"a"})"));
            return HttpReply::text(old_code, R"({"reason":"banned"})");
        });
        account::save(QStringLiteral("s-A"), QStringLiteral("Ann"));
        QSignalSpy profile(_account.get(), &account::Account::profile_changed);
        QSignalSpy out(_account.get(), &account::Account::signed_out);
        _account->refresh();
        // The old request has to be at the server before the session changes; otherwise it would
        // not be a late reply that is tested.
        QVERIFY(test_support::wait_for_io([&] { return _requests_to("/launcher/me").size() == 1; }));

        if (next == QLatin1String("deleted")) {
            QVERIFY(QFile::remove(_data->file(QStringLiteral("launcher_account.cfg"))));
        } else {
            // The old request stays stalled through all of this. The new player's profile
            // overtakes it and is complete, with id "2", before the old answer is let go.
            _account->sign_out();
            if (!next.isEmpty()) {
                account::save(next, QStringLiteral("Bea"));
                _account->refresh();
                QVERIFY(test_support::wait_for_io([&] { return profile.size() == 1; }));
                QCOMPARE(_account->profile().value(QStringLiteral("id")).toString(), QStringLiteral("2"));
            }
        }
        // The rows get here with different counts: signing out has sent one signal, deleting the
        // file none. So the test compares with what was there before, and not with fixed numbers.
        const int profiles_before = int(profile.size());
        const int outs_before = int(out.size());
        const QJsonObject profile_before = _account->profile();

        // Has to be cleared before answer_stalled(): a handler asked again while it is still true
        // would stall once more.
        hold = false;
        _server->answer_stalled();
        _no_more_io();
        QCOMPARE(int(profile.size()), profiles_before);
        QCOMPARE(int(out.size()), outs_before);
        QCOMPARE(_account->profile(), profile_before);
        // The old reply names "Ann" with id "1". Had it been written, these values in the new
        // player's file would have been replaced, or the 401 or 403 would have removed the file.
        if (next == QLatin1String("s-B")) {
            QVERIFY(account::session() == QStringLiteral("s-B"));
            runtime::StateFile file;
            QVERIFY(file.load(_data->file(QStringLiteral("launcher_account.cfg"))));
            QCOMPARE(file.value(QStringLiteral("discord"), QStringLiteral("name")).toString(), QStringLiteral("Bea"));
            QCOMPARE(file.value(QStringLiteral("discord"), QStringLiteral("id")).toString(), QStringLiteral("2"));
        } else {
            // With no session left, a success that comes late must not create the file again or
            // fill in a profile.
            QVERIFY(!_data->exists(QStringLiteral("launcher_account.cfg")));
            QVERIFY(_account->profile().isEmpty());
        }
    }

    void avatar_url_data()
    {
        QTest::addColumn<QByteArray>("profile");
        QTest::addColumn<QString>("expected");
        // The host is a macro holding a string literal, joined to the scheme when the test is
        // compiled, so the rows follow whichever host the build was given.
        const QString host = QStringLiteral("https://" VELMORA_AVATAR_HOST);
        QTest::newRow("id and hash") << QByteArray(R"({"ok":true,"id":"42","avatar":"a1b2"})")
                                     << host + QStringLiteral("/avatars/42/a1b2.png?size=128");
        QTest::newRow("empty avatar") << QByteArray(R"({"ok":true,"id":"42","avatar":""})") << QString();
        QTest::newRow("no id") << QByteArray(R"({"ok":true,"avatar":"a1b2"})") << QString();
        // The avatar text comes from the server and is escaped before it goes into the path: in
        // "../x?y" the slash becomes %2F and the question mark %3F, so it can neither add a path
        // segment nor start the query early.
        QTest::newRow("path characters stay in their segment")
            << QByteArray(R"({"ok":true,"id":"42","avatar":"../x?y"})")
            << host + QStringLiteral("/avatars/42/..%2Fx%3Fy.png?size=128");
    }
    void avatar_url()
    {
        QFETCH(QByteArray, profile);
        QFETCH(QString, expected);
        // Before a profile has arrived there is no address, the same empty answer as for a profile
        // without an id or an avatar.
        QCOMPARE(_account->avatar_url(), QString());
        account::save(QStringLiteral("s-9"), QStringLiteral("Ann"));
        _me_reply = HttpReply::text(200, profile);
        QSignalSpy changed(_account.get(), &account::Account::profile_changed);
        _account->refresh();
        QVERIFY(test_support::wait_for_io([&] { return changed.size() == 1; }));
        QCOMPARE(_account->avatar_url(), expected);
    }

    void sign_out()
    {
        // Sets up everything that signing out has to end: a stored session, a loaded profile and a
        // sign-in under way.
        account::save(QStringLiteral("s-9"), QStringLiteral("Ann"));
        QSignalSpy profile(_account.get(), &account::Account::profile_changed);
        _account->refresh();
        QVERIFY(test_support::wait_for_io([&] { return profile.size() == 1; }));
        QVERIFY(_account->sign_in());
        // Read before sign_out(), to compare with the state that the server is told to cancel.
        const QString state = _account->state();
        QSignalSpy out(_account.get(), &account::Account::signed_out);
        _account->sign_out();
        // Signing out ends the sign-in under way on the server too.
        QVERIFY(test_support::wait_for_io([&] { return _requests_to("/login/cancel").size() == 1; }));
        QVERIFY(_requests_to("/login/cancel").at(0).json().object() == (QJsonObject{{QStringLiteral("state"), state}}));
        QCOMPARE(out.size(), 1);
        // The reason tells the player's own sign-out from one the server brought about, such as
        // "link" or "banned"; there is no message to show for it.
        QCOMPARE(out.at(0).at(0).toString(), QStringLiteral("signed_out"));
        QCOMPARE(out.at(0).at(1).toString(), QString());
        QVERIFY(!_account->signing_in());
        QVERIFY(_account->profile().isEmpty());
        QVERIFY(!_account->signed_in_now());
        QVERIFY(!_data->exists(QStringLiteral("launcher_account.cfg")));
        QVERIFY(_store->secrets.empty());
    }
};

// Supplies main(), which creates the Qt application object before the cases run. The .moc file is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestAccount)
#include "test_account.moc"
