// The launcher's own update as the window runs it: the real window against a
// loopback server that offers a launcher, a ticket and a pack.

#include "window/launcher_update_rules.h"
#include "window/main.h"
#include "window/shell.h"
#include "window/sounds.h"

#include "boot/boot.h"
#include "launcher/downloader.h"
#include "launcher/self_update.h"
#include "pack_builder.h"
#include "runtime/app.h"
#include "runtime/frame_clock.h"
#include "runtime/main_window.h"
#include "runtime/state_file.h"
#include "support/http_fixture.h"
#include "support/test_support.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

using test_support::HttpReply;
using test_support::HttpRequest;

namespace {

// Both sentences are compared whole, so a change of wording in the rules has to be made here too.
// v1.0.1 is the version the launcher under test runs as.
const QString UP_TO_DATE = QStringLiteral("The launcher is up to date (v1.0.1).");
const QString NOT_VERIFIED = QStringLiteral("Launcher update failed: The launcher update could not be verified.");

// The default platform is the one the launcher under test names when it asks for a ticket, so
// `_info("1.0.2")` alone is an offer it accepts.
QJsonObject _info(const QString& version, const QStringList& platforms = {QStringLiteral("linux")})
{
    return QJsonObject{{QStringLiteral("launcher"),
                        QJsonObject{{QStringLiteral("version"), version},
                                    {QStringLiteral("platforms"), QJsonArray::fromStringList(platforms)}}}};
}

// A launcher pack of 1.0.2, signed with `key` ("" for none).
QByteArray _pack(const QString& folder, const QString& key)
{
    // Another call with the same folder uses the same path. That is fine, because callers keep the
    // bytes read back at the end and not the file.
    const QString path = folder + QStringLiteral("/fixture.pck");
    // write_pack() answers with an empty string when it worked, as sign_pack() does below. A
    // failure ends the whole program, since QVERIFY returns without a value and cannot be used in
    // a function that returns one.
    if (!pack_builder::write_pack(path, {{QStringLiteral("launcher/version"), "1.0.2\n", {}},
                                         {boot::module_entry(), {}, QStringLiteral(VELMORA_PROBE_MODULE_1_0_2)}})
             .isEmpty())
        qFatal("cannot write the fixture pack");
    if (!key.isEmpty() && !pack_builder::sign_pack(path, key).isEmpty())
        qFatal("cannot sign the fixture pack");
    return test_support::read_file(path);
}

// The real launcher window, signed out, whose server is an HttpFixture that
// serves `info`, the ticket `ticket` and the pack `pack` at /files/launcher.pck.
struct Launcher {
    // Members are destroyed from the last to the first, so the order here matters: the user data
    // and the server outlive the window and the app, and the clock outlives the app that holds its
    // address.
    test_support::TempUserData data;
    test_support::HttpFixture server;
    // The server's handlers read the fields from here to `stall_file` at each request. A test can
    // therefore change them after the window is open, and the next reply follows. With this
    // default, equal to the running version, no update is offered.
    QJsonObject info = _info(QStringLiteral("1.0.1"));
    QJsonObject ticket;
    QByteArray pack;
    // A stalled request is counted by the server but gets no reply until answer_stalled(). It is
    // then answered by what the handler gives at that moment, so a flag must be cleared before
    // that call.
    bool stall_ticket = false;
    bool stall_file = false;
    int restarts = 0;
    QStringList sounds;

    // The tests move this clock themselves, which lets them look just before and just after the
    // restart delay.
    runtime::FrameClock clock{runtime::FrameClock::Mode::Manual};
    std::unique_ptr<runtime::App> app;
    std::unique_ptr<runtime::MainWindow> main_window;
    // Null until open(), so the helpers that go through shell() may only be used after it. The
    // destructor deletes nothing through this pointer.
    LauncherWindow* launcher = nullptr;

    Launcher()
    {
        // The pack has to exist before the ticket, which takes its size from it. A test that swaps
        // the pack must also put the new size into the ticket.
        pack = _pack(data.path(), QStringLiteral(VELMORA_PACK_SIGNING_KEY_FILE));
        ticket = QJsonObject{{QStringLiteral("ok"), true},
                             {QStringLiteral("url"), server.url(QStringLiteral("/files/launcher.pck"))},
                             {QStringLiteral("version"), QStringLiteral("1.0.2")},
                             {QStringLiteral("size"), double(pack.size())}};
        server.on("/launcher/info", [this](const HttpRequest&) { return HttpReply::json(info); });
        server.on("/launcher/download",
                  [this](const HttpRequest&) { return stall_ticket ? HttpReply::stalled() : HttpReply::json(ticket); });
        server.on("/files/launcher.pck", [this](const HttpRequest& request) {
            return stall_file ? HttpReply::stalled() : test_support::serve_bytes(request, pack);
        });
        // Counts restarts in place of carrying them out, which would take the test program down
        // with them.
        self_update::restart_override = [this] { ++restarts; };
    }
    ~Launcher()
    {
        // The override is not a member and would outlive this object, while its lambda holds
        // `this`. It has to go before the object does.
        self_update::restart_override = nullptr;
        // The window was built on a reference to the app, so it is taken down while the app, the
        // clock and `sounds` still exist.
        main_window.reset();
    }

    // Opens the window; its set-up loads the info document.
    void open()
    {
        // The server option points the app at the fixture's own origin, so its info and ticket
        // requests reach the handlers set in the constructor.
        app = std::make_unique<runtime::App>(QStringList{QStringLiteral("velmora-launcher"), QStringLiteral("--"),
                                                         QStringLiteral("--server=") + server.origin()},
                                             &clock);
        main_window = std::make_unique<runtime::MainWindow>(*app);
        launcher = new LauncherWindow(*app);
        main_window->show_root(launcher);
        // The sounds object is both sender and context, so the connection ends with it. Keys are
        // kept in the order they were played.
        QObject::connect(shell().sounds, &window::MenuSounds::played, shell().sounds,
                         [this](const QString& key) { sounds << key; });
        // The count rises when the request reaches the server, which is before the window has the
        // reply. The second condition waits until the shell has stored the document, so a test
        // must serve one with at least one member.
        QVERIFY(frames_until([this] { return info_loads() == 1 && !shell().info.isEmpty(); }));
    }

    window::Shell& shell() { return launcher->shell(); }
    downloader::Downloader& updater() { return *shell().updater; }
    // Null when no popup is open. It is read anew at each call, so a popup that replaced another
    // is seen at once.
    QWidget* popup() { return shell().notice; }
    // Empty without a popup. The update's own popup is "LauncherUpdate", while one opened through
    // _popup() is "Notice".
    QString popup_name() { return popup() ? popup()->objectName() : QString(); }
    QString popup_text()
    {
        const auto* text = popup() ? popup()->findChild<QLabel*>(QStringLiteral("Text")) : nullptr;
        return text ? text->text() : QString();
    }
    // Empty when no toast shows, both before the first one and after its time has run out.
    QString toast() { return shell().status_override; }

    // Counts all requests since the server started, stalled ones included. The numbers never go
    // down, so tests compare with running totals such as 2, 3 and 4.
    int requests_to(const QByteArray& path)
    {
        int count = 0;
        for (const HttpRequest& request : server.requests())
            count += request.path() == path ? 1 : 0;
        return count;
    }
    int info_loads() { return requests_to("/launcher/info"); }
    int tickets() { return requests_to("/launcher/download"); }

    // Returns whether `done` came true within `real_ms` of real time. Tests also use it negated
    // with 300 ms, to show that something does not happen in that time.
    bool frames_until(const std::function<bool()>& done, int real_ms = 20000)
    {
        return test_support::run_frames_with_io(clock, done, real_ms);
    }
    // A manual info load ("Check for updates"), run until its reply was
    // taken: the Api's request count goes back to what it was.
    void check_manually(const std::function<bool()>& answered)
    {
        // `true` marks the load as asked for by the user, which lets it answer with a toast where
        // an automatic load stays silent. The caller picks a condition that only this load's
        // reply, or a request that follows from it, can fulfil.
        shell()._load_info(true);
        QVERIFY(frames_until(answered));
    }
    // Tests read the overlay and the state right after this turns true, without running more
    // frames, so they rely on the pack being installed by then.
    bool downloaded() { return updater().phase() == downloader::Phase::Done; }

    // Reads the state file from disk at each call and not what the app holds in memory. The result
    // is empty as long as no update has been recorded.
    QString state_version()
    {
        runtime::StateFile state;
        state.load(boot::state_path());
        return state.value(QStringLiteral("overlay"), QStringLiteral("version")).toString();
    }
};

} // namespace

// Each test builds a fresh Launcher, sets its document, ticket, pack and stall flags, and only
// then calls open(), because the automatic info load in there already starts an update. Stalling a
// reply holds the update at a chosen step so that the test can look at it or interfere. Letting
// the reply go and ticking the clock brings it to its end: a restart or a toast.
class TestLauncherUpdate : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void up_to_date_data()
    {
        QTest::addColumn<QJsonObject>("info");
        QTest::newRow("the same version") << _info(QStringLiteral("1.0.1"));
        QTest::newRow("an older one") << _info(QStringLiteral("1.0.0"));
        // The number alone would be an offer; it is the missing "linux" that makes it none.
        QTest::newRow("newer for another platform only")
            << _info(QStringLiteral("1.0.2"), {QStringLiteral("windows"), QStringLiteral("android")});
        // A document without launcher data counts as up to date and not as an error. The
        // `channels` member is needed because open() waits for a document that is not empty.
        QTest::newRow("no launcher member") << QJsonObject{{QStringLiteral("channels"), QJsonObject{}}};
    }
    // Nothing happens on an automatic load; a manual check says so.
    void up_to_date()
    {
        QFETCH(QJsonObject, info);
        Launcher l;
        l.info = info;
        l.open();
        QCOMPARE(l.popup(), nullptr);
        QCOMPARE(l.toast(), QString());
        // The toast itself is the sign that the reply was taken, since the automatic load before
        // it left none.
        l.check_manually([&] { return !l.toast().isEmpty(); });
        QCOMPARE(l.toast(), UP_TO_DATE);
        QCOMPARE(l.popup(), nullptr);
        // The decision is made from the info document alone, without asking for a ticket.
        QCOMPARE(l.tickets(), 0);
    }

    // The whole update: popup with its progress bar, the ticket asked for
    // without a session, the pack downloaded, verified and installed, the
    // ready sentence, the sound, and the restart 1.2 s after it.
    void a_newer_launcher_is_installed_and_restarted_into()
    {
        Launcher l;
        l.info = _info(QStringLiteral("1.0.2"), {QStringLiteral("windows"), QStringLiteral("linux")});
        // Holds the download back, so that the popup can be looked at while its bar is still at
        // the minimum.
        l.stall_file = true;
        l.open();

        QCOMPARE(l.popup_name(), QStringLiteral("LauncherUpdate"));
        const auto* title = l.popup()->findChild<QLabel*>(QStringLiteral("Title"));
        QVERIFY(title);
        QCOMPARE(title->text(), QStringLiteral("Updating the launcher"));
        QCOMPARE(l.popup_text(), QStringLiteral("Velmora Launcher v1.0.2 is out (you have v1.0.1). Downloading it "
                                                "now; the launcher restarts when it is done."));
        auto* progress = l.popup()->findChild<QProgressBar*>(QStringLiteral("UpdateProgress"));
        QVERIFY(progress);
        QCOMPARE(progress->parentWidget(), title->parentWidget());
        // indexOf() counts from 0, so the bar is the third item of the layout that also holds the
        // title. It would be -1 if the bar sat in a nested layout.
        QCOMPARE(progress->parentWidget()->layout()->indexOf(progress), 2);
        QVERIFY(!progress->isTextVisible());
        QVERIFY(progress->minimumHeight() >= 22);
        QCOMPARE(progress->value(), progress->minimum());
        // "Close" is the only button: the popup offers no way to cancel the update or to restart
        // earlier.
        const QList<QPushButton*> buttons = l.popup()->findChildren<QPushButton*>();
        QCOMPARE(buttons.size(), 1);
        QCOMPARE(buttons.first()->text(), QStringLiteral("Close"));

        QVERIFY(l.frames_until([&] { return l.tickets() == 1; }));
        // The ticket request is still the last one here, because the pack is requested only once
        // the ticket has been answered. The whole object is compared, so one more member, such as
        // a session, would fail the test.
        const QJsonObject asked = l.server.requests().last().json().object();
        QCOMPARE(asked, (QJsonObject{{QStringLiteral("channel"), QStringLiteral("launcher")},
                                     {QStringLiteral("platform"), QStringLiteral("linux")}}));

        // The flag goes first: the held request is answered by the handler as it stands now, and
        // would only stall again otherwise.
        l.stall_file = false;
        l.server.answer_stalled();
        QVERIFY(l.frames_until([&] { return l.downloaded(); }));
        // The pointer from before the download is still good because the same popup stays open to
        // the end.
        QCOMPARE(progress->value(), progress->maximum());
        QCOMPARE(l.popup_text(), QString::fromUtf8("Launcher v1.0.2 is ready. Restarting\u2026"));
        QVERIFY(l.sounds.contains(QStringLiteral("UNLOCK_REL")));
        // What is installed is the served pack byte for byte, and the file it was downloaded to is
        // gone from the downloads folder.
        QCOMPARE(l.data.read(QLatin1String(boot::OVERLAY)), l.pack);
        QCOMPARE(l.state_version(), QStringLiteral("1.0.2"));
        QVERIFY(!l.data.exists(QStringLiteral("downloads/launcher-1.0.2.pck")));

        // The delay is 1.2 s: after 1.1 s nothing has happened, and 1.1 + 0.15 = 1.25 s is just
        // past it. Exactly one restart must follow.
        QCOMPARE(l.restarts, 0);
        l.clock.tick(1.1);
        QCOMPARE(l.restarts, 0);
        l.clock.tick(0.15);
        QCOMPARE(l.restarts, 1);
    }

    // While the update is asked for or downloads, further checks do nothing.
    void a_second_check_while_updating_sends_nothing_data()
    {
        QTest::addColumn<bool>("while_asking");
        QTest::newRow("while the ticket is asked for") << true;
        QTest::newRow("while downloading") << false;
    }
    void a_second_check_while_updating_sends_nothing()
    {
        QFETCH(bool, while_asking);
        Launcher l;
        l.info = _info(QStringLiteral("1.0.2"));
        // The first row holds the ticket back, so the pack is never asked for. The second lets the
        // ticket through and holds the pack.
        l.stall_ticket = while_asking;
        l.stall_file = true;
        l.open();
        QVERIFY(l.frames_until([&] { return l.tickets() == 1; }));
        // A ticket request alone does not show that the download has begun, so the second row also
        // waits for the request for the pack.
        if (!while_asking)
            QVERIFY(l.frames_until([&] { return l.requests_to("/files/launcher.pck") == 1; }));
        QWidget* first = l.popup();
        QVERIFY(first);

        // The info document itself is loaded again, so the total is 2. What must not follow is a
        // second ticket.
        l.check_manually([&] { return l.info_loads() == 2; });
        // The reply is taken in the frames after it came.
        QVERIFY(!l.frames_until([&] { return l.popup() != first || l.tickets() != 1; }, 300));
        // The same pointer means that the popup was neither closed nor built again.
        QCOMPARE(l.popup(), first);
        QCOMPARE(l.tickets(), 1);
        QCOMPARE(l.toast(), QString()); // not even when asked for
    }

    // The file is named after the info document's version when the ticket
    // names none, and that version goes into the overlay state.
    void a_ticket_without_version()
    {
        Launcher l;
        l.info = _info(QStringLiteral("1.0.2"));
        l.ticket.remove(QStringLiteral("version"));
        l.stall_file = true;
        l.open();
        // The held pack keeps the downloader in this phase, in which its target path is already
        // set.
        QVERIFY(l.frames_until([&] { return l.updater().phase() == downloader::Phase::Connecting; }));
        QCOMPARE(l.updater().target(), l.data.file(QStringLiteral("downloads/launcher-1.0.2.pck")));
        l.stall_file = false;
        l.server.answer_stalled();
        QVERIFY(l.frames_until([&] { return l.downloaded(); }));
        QCOMPARE(l.state_version(), QStringLiteral("1.0.2"));
    }

    // "Close" does not stop the update, and another popup that replaced the
    // update's receives the ready sentence.
    void the_update_goes_on_without_its_popup_data()
    {
        QTest::addColumn<bool>("another_popup");
        QTest::newRow("closed at once") << false;
        QTest::newRow("replaced by a room invite") << true;
    }
    void the_update_goes_on_without_its_popup()
    {
        QFETCH(bool, another_popup);
        Launcher l;
        l.info = _info(QStringLiteral("1.0.2"));
        l.stall_file = true;
        l.open();
        QCOMPARE(l.popup_name(), QStringLiteral("LauncherUpdate"));
        if (another_popup) {
            // This popup takes the place of the update's, so shell().notice now points to it.
            l.shell()._popup(QStringLiteral("Room invite"), QStringLiteral("Mira invites you to her room."));
        } else {
            auto* close = l.popup()->findChild<QPushButton*>(QStringLiteral("ClosePopup"));
            QVERIFY(close);
            close->click();
            // No frames are needed in between, as the click closes the popup at once.
            QCOMPARE(l.popup(), nullptr);
        }
        l.stall_file = false;
        l.server.answer_stalled();
        QVERIFY(l.frames_until([&] { return l.downloaded(); }));
        if (another_popup) {
            QCOMPARE(l.popup_name(), QStringLiteral("Notice"));
            // The invite's popup stays, but its text gives way to the ready sentence, since the
            // restart is about to close everything.
            QCOMPARE(l.popup_text(), QString::fromUtf8("Launcher v1.0.2 is ready. Restarting\u2026"));
        } else {
            // A popup the player has closed is not opened again for the ready sentence.
            QCOMPARE(l.popup(), nullptr);
        }
        l.clock.tick(1.25);
        QCOMPARE(l.restarts, 1);
    }

    // Only a pack signed with the build's key is installed.
    void the_signature_decides_data()
    {
        QTest::addColumn<QString>("signing");
        QTest::addColumn<bool>("installed");
        QTest::newRow("none") << QString() << false;
        QTest::newRow("bad") << QStringLiteral("bad") << false;
        QTest::newRow("another key") << QStringLiteral("other") << false;
        QTest::newRow("valid") << QStringLiteral("build") << true;
    }
    void the_signature_decides()
    {
        QFETCH(QString, signing);
        QFETCH(bool, installed);
        Launcher l;
        if (signing.isEmpty()) {
            // The empty key leaves the pack unsigned.
            l.pack = _pack(l.data.path(), {});
        } else if (signing == u"bad") {
            // Turns over one bit after signing. The size stays the same, so only the content no
            // longer fits the signature.
            l.pack[40] = char(l.pack[40] ^ 0x01);
        } else if (signing == u"other") {
            const QString key = l.data.file(QStringLiteral("other.pem"));
            QString public_key;
            // Makes a key pair that has nothing to do with the build's. The pack is signed
            // properly, but with a key the launcher does not accept.
            QCOMPARE(pack_builder::new_signing_key(key, &public_key), QString());
            l.pack = _pack(l.data.path(), key);
        }
        // The replaced pack may have another size. With the right one in the ticket, the signature
        // is all that can decide.
        l.ticket.insert(QStringLiteral("size"), double(l.pack.size()));
        l.info = _info(QStringLiteral("1.0.2"));
        l.open();
        // busy() is false before the start as well, so the phase has to have left Idle before "not
        // busy" means finished.
        QVERIFY(l.frames_until([&] { return l.updater().phase() != downloader::Phase::Idle && !l.updater().busy(); }));
        // Past the 1.2 s delay in all rows, so that a count of 0 below shows that no restart was
        // planned, and not that it was still to come.
        l.clock.tick(1.25);
        if (installed) {
            QCOMPARE(l.restarts, 1);
            QCOMPARE(l.data.read(QLatin1String(boot::OVERLAY)), l.pack);
            return;
        }
        QCOMPARE(l.toast(), NOT_VERIFIED);
        QCOMPARE(l.popup(), nullptr);
        QCOMPARE(l.restarts, 0);
        QVERIFY(!l.data.exists(QLatin1String(boot::OVERLAY)));
        // Neither the overlay nor the state may show a trace of a refused pack, since both are
        // what the next start-up finds.
        QCOMPARE(l.state_version(), QString());
    }

    // A pack refused after its download (signed, but not what it was
    // announced as, or not for this device) is told once and not fetched
    // again while the launcher runs; the same version in another pack is.
    void a_refused_pack_is_told_once_and_not_fetched_again_data()
    {
        // The file name of a prepared pack without its ending. Empty means the default pack with
        // one bit turned over.
        QTest::addColumn<QString>("refused_pack");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("sentence");
        QTest::newRow("the built-in build announced as newer")
            << QStringLiteral("probe_1.0.1") << QStringLiteral("1.0.3")
            << QStringLiteral("The launcher update is version 1.0.1, not the announced 1.0.3.");
        QTest::newRow("a module for another platform")
            << QStringLiteral("other_platform_1.0.2") << QStringLiteral("1.0.2")
            << QStringLiteral("The launcher update does not run on this device.");
        QTest::newRow("a bad signature") << QString() << QStringLiteral("1.0.2")
                                         << QStringLiteral("The launcher update could not be verified.");
    }
    void a_refused_pack_is_told_once_and_not_fetched_again()
    {
        QFETCH(QString, refused_pack);
        QFETCH(QString, version);
        QFETCH(QString, sentence);
        // The ticket's version and link stay the same when the pack is replaced further down, so
        // its size and sha256 are all that tells the new pack from the refused one.
        const auto digest = [](const QByteArray& bytes) {
            return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
        };
        Launcher l;
        // Damaged before the digest is taken, so size and sha256 in the ticket match the bytes
        // that arrive and the refusal comes from the signature alone.
        if (refused_pack.isEmpty())
            l.pack[l.pack.size() / 2] = char(l.pack[l.pack.size() / 2] ^ 0x01);
        else
            l.pack = test_support::read_file(QStringLiteral(VELMORA_TEST_PACKS "/") + refused_pack
                                             + QStringLiteral(".pck"));
        l.info = _info(version);
        l.ticket.insert(QStringLiteral("version"), version);
        l.ticket.insert(QStringLiteral("size"), double(l.pack.size()));
        l.ticket.insert(QStringLiteral("sha256"), digest(l.pack));
        l.open();
        QVERIFY(l.frames_until([&] { return !l.toast().isEmpty(); }));
        QCOMPARE(l.toast(), QStringLiteral("Launcher update failed: ") + sentence);
        QCOMPARE(l.popup(), nullptr);
        QCOMPARE(l.restarts, 0);
        QVERIFY(!l.data.exists(QLatin1String(boot::OVERLAY)));
        QCOMPARE(l.requests_to("/files/launcher.pck"), 1);

        // The toast goes; the next checks ask for the ticket, see the same
        // pack, and neither fetch it nor say anything.
        l.clock.tick(6.5);
        QCOMPARE(l.toast(), QString());
        // Counting starts at 2 because the automatic load in open() made the first ticket request.
        // Each check adds one, so the total equals `check`.
        for (int check = 2; check <= 3; ++check) {
            l.check_manually([&] { return l.tickets() == check; });
            // The ticket has been requested by now. These 300 ms give its reply time to be taken
            // and to cause a download or a popup, if it were going to.
            QVERIFY(!l.frames_until([&] { return l.requests_to("/files/launcher.pck") != 1 || l.popup(); }, 300));
            QCOMPARE(l.toast(), QString());
        }

        // Another pack of that version (the server mended it) is fetched.
        const QString good_version = version == u"1.0.3" ? QStringLiteral("1.0.3") : QStringLiteral("1.0.2");
        l.pack = test_support::read_file(QStringLiteral(VELMORA_TEST_PACKS "/probe_") + good_version
                                         + QStringLiteral(".pck"));
        l.ticket.insert(QStringLiteral("size"), double(l.pack.size()));
        l.ticket.insert(QStringLiteral("sha256"), digest(l.pack));
        // The fourth ticket: one from open(), two from the loop and this one.
        l.check_manually([&] { return l.tickets() == 4; });
        // The downloader still reads "done" from the refused pack until the
        // new one is asked for: the installed state is what tells.
        QVERIFY(l.frames_until([&] { return l.state_version() == version; }));
        QCOMPARE(l.requests_to("/files/launcher.pck"), 2);
        // The popup did not show for the refused pack, but it does for one that is really fetched.
        QCOMPARE(l.popup_name(), QStringLiteral("LauncherUpdate"));
        l.clock.tick(1.25);
        QCOMPARE(l.restarts, 1);
    }

    // The offered version is installed already, and this launcher is not it
    // (started with --no-update, or its start-up could not load it): a
    // download and a restart would only bring up this launcher again.
    void an_update_installed_already_is_not_fetched_again()
    {
        Launcher l;
        // Both files are written before open(), so the app finds them as an earlier update would
        // have left them.
        l.data.write(QLatin1String(boot::OVERLAY), l.pack);
        l.data.write(QLatin1String(boot::STATE), "[overlay]\nversion=\"1.0.2\"\nattempts=0\n");
        l.info = _info(QStringLiteral("1.0.2"));
        l.open();
        QCOMPARE(l.popup(), nullptr);
        l.check_manually([&] { return !l.toast().isEmpty(); });
        // 1.0.2 is newer than the running 1.0.1, yet it counts as up to date because the state
        // names it as installed. The sentence still gives the running version.
        QCOMPARE(l.toast(), UP_TO_DATE);
        QCOMPARE(l.tickets(), 0);
        QCOMPARE(l.restarts, 0);
    }

    // Every failure closes the update popup and toasts the reason.
    void failures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QString>("toast");
        QTest::newRow("refused with a reason")
            << 404
            << QJsonObject{{QStringLiteral("ok"), false},
                           {QStringLiteral("error"), QStringLiteral("No launcher for linux.")}}
            << QStringLiteral("Launcher update failed: No launcher for linux.");
        QTest::newRow("refused without one")
            << 200 << QJsonObject{{QStringLiteral("ok"), false}}
            << QStringLiteral("Launcher update failed: The launcher update is unavailable right now.");
        // The empty object is a mark for the handler in failures(), which then sends an HTML page
        // in place of JSON.
        QTest::newRow("no object") << 502 << QJsonObject()
                                   << QStringLiteral("Launcher update failed: Couldn't reach the Velmora server.");
        // The version would become part of a file name, and "../" would lead out of the downloads
        // folder. The ticket is refused before the downloader gets a target.
        QTest::newRow("a version that would leave the folder")
            << 200
            << QJsonObject{{QStringLiteral("ok"), true},
                           {QStringLiteral("url"), QStringLiteral("http://127.0.0.1:1/x")},
                           {QStringLiteral("version"), QStringLiteral("../../../escape")}}
            << QStringLiteral("Launcher update failed: The launcher update is unavailable right now.");
        // This ticket is accepted, and its missing version is filled in from the info document. It
        // is the downloader that turns down the ftp link.
        QTest::newRow("the download fails")
            << 200
            << QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("url"), QStringLiteral("ftp://127.0.0.1/x")}}
            << QStringLiteral("Launcher update failed: Bad download link.");
    }
    void failures()
    {
        QFETCH(int, status);
        QFETCH(QJsonObject, reply);
        QFETCH(QString, toast);
        Launcher l;
        l.info = _info(QStringLiteral("1.0.2"));
        // Takes the place of the constructor's handler. The values it refers to are declared
        // before `l`, so they are still there as long as its server runs.
        l.server.on("/launcher/download", [&](const HttpRequest&) {
            return reply.isEmpty() ? HttpReply::text(status, "<html>bad gateway</html>")
                                   : HttpReply::json(reply, status);
        });
        l.open();
        QVERIFY(l.frames_until([&] { return l.toast() == toast; }));
        QCOMPARE(l.popup(), nullptr);
        QCOMPARE(l.restarts, 0);
        QVERIFY(!l.updater().target().contains(QStringLiteral("escape")));
    }

    // A download refused after the popup was replaced leaves the other popup open.
    void a_failure_leaves_another_popup_open()
    {
        Launcher l;
        l.info = _info(QStringLiteral("1.0.2"));
        l.stall_file = true;
        l.open();
        QVERIFY(l.frames_until([&] { return l.requests_to("/files/launcher.pck") == 1; }));
        QWidget* invite = l.shell()._popup(QStringLiteral("Room invite"), QStringLiteral("Join?"));
        // The held request is answered by this new handler, so the running download ends with a
        // 403 and not with the pack.
        l.server.on("/files/launcher.pck", [](const HttpRequest&) { return HttpReply::text(403); });
        l.server.answer_stalled();
        QVERIFY(l.frames_until([&] { return !l.toast().isEmpty(); }));
        QCOMPARE(l.toast(), QStringLiteral("Launcher update failed: Download link expired. Press the button again."));
        // A failure closes only the update's own popup. The same pointer shows that the invite was
        // left alone and not opened anew.
        QCOMPARE(l.popup(), invite);
    }
};

// The tests build real widgets, so they need the QApplication that this macro sets up in a program
// that uses Qt Widgets.
QTEST_MAIN(TestLauncherUpdate)
#include "test_launcher_update.moc"
