// The action bar's whole flow against the reference server: a signed-in
// player downloads a channel's build, sees it verified and installed,
// presses Play, the demo game starts with the channel and the player's
// name, and the bar shows Play again once the game has quit; a paused
// download continues its partial file; a session the server ended signs the
// player out; room joins; the window minimized only while a game runs.
#include "driver.h"

#include "launcher/account.h"
#include "launcher/downloader.h"
#include "launcher/installer.h"
#include "launcher/settings.h"
#include "launcher/social.h"
#include "runtime/main_window.h"
#include "window/action_bar.h"
#include "window/main.h"
#include "window/shell.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

// A reference server whose Stable build comes from a mirror the test feeds.
struct HeldServer {
    // Members are destroyed from the last to the first: the server goes, then the mirror, and the
    // folder with the build they serve is removed last. Keep this order when adding a member.
    QTemporaryDir catalogue;
    // The bytes of the build as they were written, kept to compare with the installed file.
    QByteArray build;
    std::unique_ptr<shots::HeldMirror> mirror;
    std::unique_ptr<shots::Server> server;
};

// The cast is unchecked: it relies on the root of every launch in these tests being the launcher's
// window.
window::Shell& shell_of(shots::Launch& launch)
{
    return static_cast<LauncherWindow*>(launch.root())->shell();
}

QString status_of(shots::Launch& launch)
{
    return launch.find<QLabel>(QStringLiteral("Status"))->text();
}

// Gives an empty string when no popup is open, so a test can expect "no popup" with the same
// comparison as a title.
QString popup_title(shots::Launch& launch)
{
    window::Shell& shell = shell_of(launch);
    return shell.notice ? shell.notice->findChild<QLabel*>(QStringLiteral("Title"))->text() : QString();
}

} // namespace

// One reference server runs for the whole class, while each test starts its own window against it.
// The tests act as a player would, by clicking the action button, and wait with run_until() for
// its text to change, since that text shows the state of the flow. The server keeps what a test
// does to it, so a test that ends sessions signs in under a name of its own.
class TestPlayFlow : public QObject {
    Q_OBJECT

    std::unique_ptr<shots::Server> _server;
    // Ayla's session, made once and stored by the tests that start their window without
    // _signed_in().
    QString _session;

    static QString _action(shots::Launch& launch) { return launch.find<QPushButton>(QStringLiteral("Action"))->text(); }

    // A start of the window with a session of `name` at `server` stored and
    // `channel` chosen; `prepare` runs on the user data folder first.
    static std::unique_ptr<shots::Launch> _signed_in(shots::Server& server, const QString& name,
                                                     const QString& channel = QStringLiteral("stable"),
                                                     const std::function<void(const QString&)>& prepare = {})
    {
        // Each call asks the server for a new session, so the launches don't share one. Null means
        // that the server gave none, and callers check for it before going on.
        const QString session = server.new_session(name);
        if (session.isEmpty())
            return nullptr;
        shots::Launch::Options options;
        options.server = server.url();
        // The session, the name, the channel and the caller's function are captured by value, so
        // the options don't depend on this function's variables.
        options.prepare = [session, name, channel, prepare](const QString& user_data) {
            account::save(session, name);
            settings::set_value(QStringLiteral("channel"), channel);
            // Runs after the session and the channel are stored, so a caller can add settings or
            // put its own values over these.
            if (prepare)
                prepare(user_data);
        };
        return std::make_unique<shots::Launch>(options);
    }

    // The version the server offers right now. Writing it into the registry makes the installed
    // build count as current, so the bar offers Play and not Update.
    QByteArray _stable_version() const
    {
        return _server->info()
            .value(QStringLiteral("channels"))
            .toObject()
            .value(QStringLiteral("stable"))
            .toObject()
            .value(QStringLiteral("version"))
            .toString()
            .toUtf8();
    }

    // The demo's Stable version in the registry, played by `script`.
    std::function<void(const QString&)> _stable_played_by(const QByteArray& script) const
    {
        // Read while the function is being made, so that running it later needs no request to the
        // server.
        const QByteArray version = _stable_version();
        return [script, version](const QString& user_data) {
            const QString program = user_data + QStringLiteral("/game.sh");
            QFile file(program);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("#!/bin/sh\n" + script + "\n");
            // Closed before it is ever run: that writes out what is buffered, and Linux refuses to
            // start a file that is still open for writing.
            file.close();
            // A new file is not executable, and without this bit the system would not start it.
            QVERIFY(file.setPermissions(file.permissions() | QFileDevice::ExeOwner));
            QFile registry(user_data + QStringLiteral("/installed.cfg"));
            QVERIFY(registry.open(QIODevice::WriteOnly));
            // One section for the channel, with the version, the kind of build and the path to
            // start. The kind "appimage" makes the game a process of its own, here the script.
            registry.write("[stable]\nversion=\"" + version + "\"\nkind=\"appimage\"\nprogram=\"" + program.toUtf8()
                           + "\"\n");
        };
    }

    // 3 MiB of noise as the Stable build, behind a held mirror.
    std::unique_ptr<HeldServer> _held() const
    {
        // Builds the parts in the order in which they need each other: the file, the mirror that
        // serves it, the catalogue that takes the mirror, and the server that reads the catalogue.
        // Any failure returns null, and what was already made is cleaned up with `held`.
        auto held = std::make_unique<HeldServer>();
        const QDir folder(held->catalogue.path());
        folder.mkpath(QStringLiteral("files"));
        // 3 << 20 is 3145728 bytes, which the fill below writes as 786432 numbers of four bytes.
        held->build.resize(3 << 20);
        // The fixed seed gives the same bytes on every run. Noise doesn't repeat, so a part
        // written at the wrong offset can't pass for the right one.
        QRandomGenerator noise(11);
        noise.fillRange(reinterpret_cast<quint32*>(held->build.data()), held->build.size() / 4);
        QFile file(folder.filePath(QStringLiteral("files/velmora-demo-held.AppImage")));
        if (!file.open(QIODevice::WriteOnly) || file.write(held->build) != held->build.size())
            return nullptr;
        // Closing writes out the buffer, so the mirror finds the complete file.
        file.close();
        held->mirror = std::make_unique<shots::HeldMirror>(file.fileName());
        // start() and write_held_catalogue() return an empty string on success. The mirror has to
        // be running before the catalogue is written from it, and || keeps that order and stops at
        // the first failure.
        if (!held->mirror->start().isEmpty()
            || !shots::write_held_catalogue(folder.path(), _server->info(), *held->mirror).isEmpty())
            return nullptr;
        held->server = std::make_unique<shots::Server>(QStringList{QStringLiteral("--catalog"), folder.path()});
        if (!held->server->start().isEmpty())
            return nullptr;
        return held;
    }

private Q_SLOTS:
    void initTestCase()
    {
        _server = std::make_unique<shots::Server>();
        // Compared with an empty string instead of just checked, so a failure prints the reason
        // that start() gave.
        QCOMPARE(_server->start(), QString());
        _session = _server->new_session(QStringLiteral("Ayla"));
        QVERIFY(!_session.isEmpty());
    }
    void cleanupTestCase() { _server.reset(); }

    // One row for each form of build, so both ways of installing are taken from the download to
    // the running game.
    void download_install_and_play_data()
    {
        QTest::addColumn<QString>("channel");
        QTest::addColumn<QString>("shown_channel");
        QTest::newRow("Stable, one executable") << "stable"
                                                << "Stable";
        QTest::newRow("Early Access, an archive") << "early"
                                                  << "Early Access";
    }
    void download_install_and_play()
    {
        QFETCH(QString, channel);
        QFETCH(QString, shown_channel);
        shots::Launch::Options options;
        options.server = _server->url();
        options.prepare = [this, channel](const QString&) {
            account::save(_session, QStringLiteral("Ayla"));
            settings::set_value(QStringLiteral("channel"), channel);
        };
        shots::Launch launch(options);
        // Download appears because the user data starts without any installed build.
        QVERIFY(launch.run_until([&] { return _action(launch) == QLatin1String("Download"); }));

        launch.find<QPushButton>(QStringLiteral("Action"))->click();
        // The longer limit leaves time for the download, the check and the installation, which all
        // lie between Download and Play.
        QVERIFY(launch.run_until([&] { return _action(launch) == QLatin1String("Play"); }, 30000));
        QVERIFY(!installer::version_of(channel).isEmpty());

        QTemporaryDir folder;
        const QString report = folder.filePath(QStringLiteral("report.json"));
        // A started process gets a copy of the environment as it is at that moment. The game
        // starts within the click, so the variable can be taken away again right after it.
        qputenv("VELMORA_DEMO_REPORT", report.toUtf8());
        launch.find<QPushButton>(QStringLiteral("Action"))->click();
        qunsetenv("VELMORA_DEMO_REPORT");
        // Read with no frame in between: the button has to change within the click, not on a later
        // update.
        QCOMPARE(_action(launch), QStringLiteral("Playing"));
        // Waits for both the report and the return of Play. The game has quit by then, so the
        // report is complete when it is read.
        QVERIFY(
            launch.run_until([&] { return QFile::exists(report) && _action(launch) == QLatin1String("Play"); }, 30000));

        QFile file(report);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject shown = QJsonDocument::fromJson(file.readAll()).object();
        QCOMPARE(shown.value(QStringLiteral("Channel")).toString(), shown_channel);
        QCOMPARE(shown.value(QStringLiteral("Player")).toString(), QStringLiteral("Ayla"));
    }

    void an_update_starts_the_game_once_installed()
    {
        shots::Launch::Options options;
        options.server = _server->url();
        options.prepare = [this](const QString& user_data) {
            account::save(_session, QStringLiteral("Ayla"));
            // An older Stable build, still playable.
            const QString program = user_data + QStringLiteral("/old-game");
            QFile old(program);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("#!/bin/sh\n");
            old.close();
            QFile registry(user_data + QStringLiteral("/installed.cfg"));
            QVERIFY(registry.open(QIODevice::WriteOnly));
            // An installed version other than the one the server offers is what turns the button
            // to Update.
            registry.write("[stable]\nversion=\"0.9.3-100\"\nkind=\"appimage\"\nprogram=\"" + program.toUtf8()
                           + "\"\n");
        };
        shots::Launch launch(options);
        QVERIFY(launch.run_until([&] { return _action(launch) == QLatin1String("Update"); }));
        auto& bar = static_cast<LauncherWindow*>(launch.root())->action_bar();

        QTemporaryDir folder;
        const QString report = folder.filePath(QStringLiteral("report.json"));
        qputenv("VELMORA_DEMO_REPORT", report.toUtf8());
        launch.find<QPushButton>(QStringLiteral("Action"))->click();
        // The click starts a download, not the game. This flag is what carries the wish to play
        // through to the end of the installation.
        QVERIFY(bar.play_after);
        // The game starts somewhere inside this wait, so unlike in the test above the variable has
        // to stay set until the report is there.
        const bool started = launch.run_until([&] { return QFile::exists(report); }, 30000);
        // Unset before the result is checked, because a failed check returns at once and would
        // leave the variable to the tests that follow.
        qunsetenv("VELMORA_DEMO_REPORT");
        QVERIFY(started);
        // The wish is used up by the start it was for; if it stayed set, a later installation
        // would start the game unasked.
        QVERIFY(!bar.play_after);
        QVERIFY(installer::version_of(QStringLiteral("stable")) != QLatin1String("0.9.3-100"));
        // Waits for the game to quit, so it doesn't outlive the window that started it.
        QVERIFY(launch.run_until([&] { return _action(launch) == QLatin1String("Play"); }, 30000));
    }

    // Resuming asks for a new ticket, and the download goes on from the
    // partial file: the mirror is asked for the rest only.
    void a_paused_download_resumes_from_its_partial_file()
    {
        const std::unique_ptr<HeldServer> held = _held();
        QVERIFY(held);
        const std::unique_ptr<shots::Launch> launch = _signed_in(*held->server, QStringLiteral("Ayla"));
        QVERIFY(launch);
        QVERIFY(launch->run_until([&] { return _action(*launch) == QLatin1String("Download"); }));
        auto* action = launch->find<QPushButton>(QStringLiteral("Action"));
        downloader::Downloader& downloader = *shell_of(*launch).downloader;
        shots::HeldMirror& mirror = *held->mirror;

        action->click();
        // The mirror holds the request open and sends nothing until it is fed, so the test decides
        // how far the download gets.
        QVERIFY(launch->run_until([&] { return mirror.open_requests() == 1; }));
        // 1 << 20 is 1048576 bytes, a third of the build, so a real remainder is left to fetch.
        const qint64 first_part = 1 << 20;
        mirror.feed(first_part);
        // Exactly this many bytes have to be counted before the pause, or the size of the partial
        // file below would depend on timing.
        QVERIFY(launch->run_until([&] { return downloader.done_bytes() == first_part; }));
        QCOMPARE(_action(*launch), QStringLiteral("Pause"));
        action->click();
        QCOMPARE(_action(*launch), QStringLiteral("Resume"));
        // Waits for the paused request to be closed. Otherwise the wait for one open request after
        // resuming could be met by the old one.
        QVERIFY(launch->run_until([&] { return mirror.open_requests() == 0; }));
        QCOMPARE(QFileInfo(downloader.partial_path()).size(), first_part);

        action->click();
        // Right after the click the bar is asking for a ticket again: the earlier one is not used
        // a second time.
        QVERIFY2(status_of(*launch).startsWith(QLatin1String("Asking the server for Stable v")),
                 qPrintable(status_of(*launch)));
        QVERIFY(launch->run_until([&] { return mirror.open_requests() == 1; }));
        mirror.feed_all();
        QVERIFY(launch->run_until([&] { return _action(*launch) == QLatin1String("Play"); }, 30000));
        // Two requests in all: the first from the beginning, the second from byte 1048576. A
        // download that began again would show 0 twice.
        QCOMPARE(mirror.range_starts, (QList<qint64>{0, first_part}));
        QFile installed(installer::program(QStringLiteral("stable")));
        QVERIFY(installed.open(QIODevice::ReadOnly));
        // The whole build is compared, so a gap, an overlap or a wrong order where the two parts
        // meet would show.
        QVERIFY(installed.readAll() == held->build);
    }

    // The server ended every session of the player: the ticket is refused
    // with 401, and the window shows the player signed out at once.
    void a_ticket_refused_for_the_session_signs_the_player_out()
    {
        // A player of his own, because the sign-out below ends every session of the player, and
        // Ayla's is shared with other tests.
        const std::unique_ptr<shots::Launch> launch = _signed_in(*_server, QStringLiteral("Bram"));
        QVERIFY(launch);
        window::Shell& shell = shell_of(*launch);
        // The sign-out goes by the player's id, which is known only once the profile has arrived.
        QVERIFY(launch->run_until([&] { return !shell.account->profile().isEmpty(); }));
        QVERIFY(launch->run_until([&] { return _action(*launch) == QLatin1String("Download"); }));
        const QString id = shell.account->profile().value(QStringLiteral("id")).toString();
        QVERIFY(!id.isEmpty());
        // operate() returns an empty string on success. The window is told nothing by the test and
        // finds out with its next request, the ticket.
        QCOMPARE(_server->operate({QStringLiteral("--sign-out"), id}), QString());

        launch->find<QPushButton>(QStringLiteral("Action"))->click();
        QVERIFY(launch->run_until([&] { return _action(*launch) == QLatin1String("Sign in"); }));
        // The stored session has to go as well, or the next start would try the ended one again.
        QVERIFY(account::session().isEmpty());
        QCOMPARE(status_of(*launch), QStringLiteral("Your Discord login expired. Sign in again."));
        QVERIFY(launch->find<QPushButton>(QStringLiteral("SignIn"))->isVisible());
        // The refused ticket must leave no half-started download behind.
        QCOMPARE(shell.downloader->phase(), downloader::Phase::Idle);
    }

    // The three outcomes of a join: no game to join with, a game already running that gets the
    // message itself, and a game that has to be started with the code. An empty column means that
    // nothing of the kind may appear.
    void a_room_join_data()
    {
        QTest::addColumn<bool>("installed");
        QTest::addColumn<bool>("delivered");
        QTest::addColumn<QString>("popup");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("game_started_with");
        QTest::newRow("nothing installed") << false << false << "Can't join yet"
                                           << ""
                                           << "";
        QTest::newRow("handed to the running game") << true << true << ""
                                                    << "Joining Mira's room in the game…"
                                                    << "";
        QTest::newRow("the game starts to join") << true << false << ""
                                                 << "Starting Quintar Velmora Stable…"
                                                 << "--join=";
    }
    // Rowan asks the reference server to join Mira's room; the server hands
    // back the room's join code.
    void a_room_join()
    {
        QFETCH(bool, installed);
        QFETCH(bool, delivered);
        QFETCH(QString, popup);
        QFETCH(QString, status);
        QFETCH(QString, game_started_with);
        QTemporaryDir folder;
        const QString started = folder.filePath(QStringLiteral("started"));
        // The script writes its arguments to `started`, so the file shows both that the game was
        // started and what it was handed. Without an installed build there is nothing to prepare.
        const std::unique_ptr<shots::Launch> launch = _signed_in(
            *_server, QStringLiteral("Rowan"), QStringLiteral("stable"),
            installed ? _stable_played_by("echo \"$@\" > '" + started.toUtf8() + "'")
                      : std::function<void(const QString&)>());
        QVERIFY(launch);
        window::Shell& shell = shell_of(*launch);
        // Online alone is not enough: the friends list is needed too, since the id to join is
        // looked up in it.
        QVERIFY(launch->run_until([&] { return shell.social->online() && !shell.social->friends().isEmpty(); }));
        QString mira;
        // Ids are given out by the server, so Mira is found by name.
        for (const QJsonValue& entry : shell.social->friends()) {
            if (entry.toObject().value(QStringLiteral("name")) == QLatin1String("Mira"))
                mira = entry.toObject().value(QStringLiteral("id")).toString();
        }
        QVERIFY(!mira.isEmpty());
        QVERIFY(launch->run_until([&] { return _action(*launch) == QLatin1String(installed ? "Play" : "Download"); }));

        // No game is really connected to the server here, so the answer for that case is given to
        // the window directly. The other rows ask the server for the join code.
        if (delivered) {
            // What the server sends when Rowan's game is connected to it.
            Q_EMIT shell.social->join_ready(mira, QStringLiteral("ROOM-1"), true);
        } else {
            QVERIFY(shell.social->join(mira));
            // Either outcome ends the wait: a popup, or the game's file with something in it. A
            // missing file has size 0, so it needs no check of its own.
            QVERIFY(launch->run_until([&] { return shell.notice || QFileInfo(started).size() > 0; }));
        }
        QCOMPARE(popup_title(*launch), popup);
        if (!popup.isEmpty()) {
            QVERIFY(
                shell.notice->findChild<QLabel*>(QStringLiteral("Text"))->text().contains(QLatin1String("(Download)")));
        } else {
            // The status is compared only when no popup is expected, as the popup is then the
            // answer to the player.
            QCOMPARE(status_of(*launch), status);
        }
        if (game_started_with.isEmpty()) {
            // A start that shouldn't happen can't be waited for, so the window runs on for a
            // moment before the file is checked to be missing.
            launch->run(0.1);
            QVERIFY(!QFile::exists(started));
        } else {
            // The shell creates the file before echo writes to it, so waiting for it to exist
            // could read it empty.
            QVERIFY(launch->run_until([&] { return QFile::exists(started) && QFileInfo(started).size() > 0; }));
            QFile file(started);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY(file.readAll().contains(game_started_with.toUtf8()));
        }
    }

    void a_join_code_reaches_only_its_own_start_data()
    {
        QTest::addColumn<bool>("failed_join");
        QTest::newRow("after a joined start inside the launcher failed") << true;
        QTest::newRow("a code the launcher itself was started with") << false;
    }
    // A room's code goes to the start it was made for: a plain Play later
    // hands the game none, and a failed start inside the launcher leaves
    // none behind and brings the friends connection back.
    void a_join_code_reaches_only_its_own_start()
    {
        QFETCH(bool, failed_join);
        // The name comes from the installer, so the test sets and checks the same variable that
        // the launcher uses.
        const QByteArray variable = installer::JOIN_CODE_VARIABLE.toUtf8();
        // Runs on every way out, a failed check included, so no code is left in the environment
        // for the next row. It is declared before the launch, so it runs after the window is gone.
        const auto forget_code = qScopeGuard([&variable] { qunsetenv(variable.constData()); });
        QTemporaryDir folder;
        const QString started = folder.filePath(QStringLiteral("started"));
        // The shell's ${NAME-none} gives "none" only for a variable that is not set at all. One
        // set to an empty value would print nothing after "code:" and fail the check at the end.
        const auto played = _stable_played_by("echo \"args:$* code:${VELMORA_JOIN_CODE-none}\" > '" + started.toUtf8()
                                              + "'");
        const std::unique_ptr<shots::Launch> launch = _signed_in(
            *_server, QStringLiteral("Rowan"), QStringLiteral("stable"),
            [failed_join, &played, version = _stable_version()](const QString& data) {
                if (!failed_join) {
                    played(data);
                    return;
                }
                // A pack build whose file cannot be mounted: its start fails inside the launcher.
                const QString pack = data + QStringLiteral("/game.pck");
                QFile file(pack);
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.write("not a pack");
                file.close();
                QFile registry(data + QStringLiteral("/installed.cfg"));
                QVERIFY(registry.open(QIODevice::WriteOnly));
                // The version is the current one, so the bar offers Play, and the kind "pck" makes
                // the launcher load the file itself instead of starting a process.
                registry.write("[stable]\nversion=\"" + version + "\"\nkind=\"pck\"\nprogram=\"" + pack.toUtf8()
                               + "\"\n");
            });
        QVERIFY(launch);
        window::Shell& shell = shell_of(*launch);
        auto& bar = static_cast<LauncherWindow*>(launch->root())->action_bar();
        QVERIFY(launch->run_until([&] { return shell.social->online() && _action(*launch) == QLatin1String("Play"); }));

        if (failed_join) {
            const QString mira = shell.social->friends().first().toObject().value(QStringLiteral("id")).toString();
            // Called directly with `delivered` false, the case in which the launcher has to start
            // the game itself. The friend and the code may be any, since the start fails before
            // the room is reached.
            bar._on_join_ready(mira, QStringLiteral("K7MZQ2"), false);
            QCOMPARE(popup_title(*launch), QStringLiteral("Couldn't start the game"));
            // The code went along with the failed start. If it stayed in the launcher's
            // environment, every game started later would inherit it.
            QVERIFY(!qEnvironmentVariableIsSet(variable.constData()));
            // Still on screen, the launcher is connected to friends again.
            QVERIFY(launch->run_until([&] { return shell.social->online() && !shell.social->friends().isEmpty(); }));
            shell._close_popup();
            // Writes the registry anew with the script as the Stable build, so the next Play
            // reaches a game that can report what it was given.
            played(launch->user_data());
        } else {
            // Set once the window is up, in the launcher's own environment, which a started
            // process inherits unless the variable is taken out.
            qputenv(variable.constData(), "K7MZQ2");
        }

        QVERIFY(launch->run_until([&] { return _action(*launch) == QLatin1String("Play"); }));
        launch->find<QPushButton>(QStringLiteral("Action"))->click();
        QVERIFY(launch->run_until([&] { return QFileInfo(started).size() > 0; }));
        QFile file(started);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray seen = file.readAll();
        // Both ways of handing over a code are checked, the environment here and the argument
        // below. The second argument prints what the script wrote when a check fails.
        QVERIFY2(seen.contains("code:none"), seen.constData());
        QVERIFY2(!seen.contains("--join="), seen.constData());
    }

    // The name contains %2, a placeholder of QString::arg(). If the sentence were filled in one
    // argument after the other, the player count would land in the name too and give "Bob3".
    void a_room_invite_names_the_friend_as_given()
    {
        const std::unique_ptr<shots::Launch> launch = _signed_in(*_server, QStringLiteral("Rowan"));
        QVERIFY(launch);
        static_cast<LauncherWindow*>(launch->root())
            ->action_bar()
            ._on_invite(QJsonObject{{QStringLiteral("name"), QStringLiteral("Bob%2")}},
                        QJsonObject{{QStringLiteral("players"), 3}, {QStringLiteral("capacity"), 4}});
        QCOMPARE(popup_title(*launch), QStringLiteral("Room invite"));
        QCOMPARE(shell_of(*launch).notice->findChild<QLabel*>(QStringLiteral("Text"))->text(),
                 QStringLiteral("Bob%2 invited you to their room (3/4 players)."));
    }

    void the_window_is_minimized_only_while_the_game_runs_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<bool>("minimized");
        QTest::newRow("quits at once") << QByteArray("exit 0") << false;
        // exec puts sleep in the place of the shell, under the same process id. Without it SIGTERM
        // would end the shell and leave sleep running.
        QTest::newRow("keeps running") << QByteArray("exec sleep 60") << true;
    }
    void the_window_is_minimized_only_while_the_game_runs()
    {
        QFETCH(QByteArray, script);
        QFETCH(bool, minimized);
        // Kept in a variable declared before the launch, because the function passed to the launch
        // refers to it and does not copy it.
        const auto played = _stable_played_by(script);
        const std::unique_ptr<shots::Launch> launch = _signed_in(
            *_server, QStringLiteral("Ayla"), QStringLiteral("stable"), [&played](const QString& data) {
                played(data);
                settings::set_value(QStringLiteral("minimize_while_playing"), true);
            });
        QVERIFY(launch);
        window::Shell& shell = shell_of(*launch);
        QVERIFY(launch->run_until([&] { return _action(*launch) == QLatin1String("Play"); }));
        launch->find<QPushButton>(QStringLiteral("Action"))->click();
        // Started as a process of its own (a game that quits at once may be
        // gone before the bar is drawn).
        QVERIFY(static_cast<LauncherWindow*>(launch->root())->action_bar().was_running);
        // Taken right after the click, before any frame runs, while the installer still has the id
        // of a game that quits at once.
        const qint64 pid = shell.installer->game_pid();
        // Ends a game still running when a check fails, so sleep isn't left behind. It asks
        // whether the game is running first, since the id of an ended process may belong to
        // another one by then. It is declared after the launch, so it runs while the shell still
        // exists.
        const auto end_game = qScopeGuard([&shell, pid] {
            if (shell.installer->game_running())
                ::kill(pid_t(pid), SIGTERM);
        });
        // The game that quits at once is waited for, so the run below begins with no game running.
        if (!minimized)
            QVERIFY(launch->run_until([&] { return _action(*launch) == QLatin1String("Play"); }));

        // Time for the window to be minimized, if it is going to be. For the game that has already
        // quit, this shows that no late minimizing follows.
        launch->run(2.0);
        QCOMPARE(shell.window_mode() == runtime::WindowMode::Minimized, minimized);
        if (minimized) {
            // The game quits: the window comes back.
            ::kill(pid_t(pid), SIGTERM);
            // Play returns when the launcher has noticed the end of the game, and by then the
            // window must be back in its ordinary mode.
            QVERIFY(launch->run_until([&] { return _action(*launch) == QLatin1String("Play"); }));
            QCOMPARE(shell.window_mode(), runtime::WindowMode::Windowed);
        }
    }
};

// Makes a main() with a QApplication, which the widgets need. The moc output is included after it
// because the Q_OBJECT class is defined in this .cpp.
QTEST_MAIN(TestPlayFlow)
#include "test_play_flow.moc"
