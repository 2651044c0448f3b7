/*
 * Launches a shell script as the game through the installer service and checks what it was given.
 * The script writes its arguments, two environment variables and its working directory to run.txt
 * beside itself, and the tests read those lines back by prefix. An empty string from launch means
 * the game started; otherwise it is a message or in_process. Most cases install the script first,
 * while cases that need a bundle or a broken path write the registry entry directly. The launcher
 * must call game_running to notice an exit, so the tests wait by polling it.
 */
#include "launcher/installer.h"
#include "runtime/frame_clock.h"
#include "runtime/state_file.h"
#include "support/test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

#include <memory>

#include <csignal>

using installer::Installer;
using runtime::processes::ProcessHandle;
using test_support::write_file;

namespace {

const QString STABLE = QStringLiteral("stable");

// A game that writes what it was given next to itself, then waits for a
// "stop" file when started with --join=wait.
const QByteArray GAME_SCRIPT = R"sh(#!/bin/sh
here="$(dirname "$0")"
{
  for a in "$@"; do printf 'arg:%s\n' "$a"; done
  printf 'session:%s\n' "${VELMORA_LAUNCHER_SESSION-unset}"
  printf 'name:%s\n' "${VELMORA_LAUNCHER_NAME-unset}"
  printf 'path:%s\n' "${PATH:+inherited}"
  printf 'pwd:%s\n' "$(pwd)"
  printf 'me:%s\n' "$(basename "$0")"
} > "$here/run.tmp"
mv "$here/run.tmp" "$here/run.txt"
case "$*" in *--join=wait*) while [ ! -e "$here/stop" ]; do sleep 0.01; done ;; esac
)sh";

// Gives an empty list until run.txt exists. The script fills run.tmp and then renames it, so a
// reader finds either no report or a whole one. Skipping empty parts drops only the piece after
// the last newline: a line such as "name:" survives because its prefix is still there.
QStringList report(const QString& dir)
{
    QFile in(dir + QStringLiteral("/run.txt"));
    if (!in.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(in.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Keeps the order of the lines and cuts the prefix off. "arg:--" becomes "--", and "name:" becomes
// one empty string, which is not the same as an empty list.
QStringList with_prefix(const QStringList& lines, const QString& prefix)
{
    QStringList values;
    for (const QString& line : lines) {
        if (line.startsWith(prefix))
            values << line.mid(prefix.size());
    }
    return values;
}

// Writes the three values that describe an installed game without running an install, so a test
// can name a program that is missing or malformed. A QVERIFY that fails here returns from this
// helper only; the calling test still goes on.
void register_program(const QString& channel, const QString& kind, const QString& program)
{
    runtime::StateFile registry;
    // Loading first keeps what the registry already holds, since save writes to the same path.
    registry.load(installer::default_registry());
    registry.set_value(channel, QStringLiteral("version"), QStringLiteral("1.0.0"));
    registry.set_value(channel, QStringLiteral("kind"), kind);
    registry.set_value(channel, QStringLiteral("program"), program);
    QVERIFY(registry.save(installer::default_registry()));
}

// A process of `sleep` that got the id `pid`, made by setting the last id
// the kernel handed out. A handle without a process when that is not allowed
// here or another program took the id first every time.
ProcessHandle sleeper_with_pid(qint64 pid)
{
    // Another program can take the id between the write and the start, so one try is not enough.
    for (int attempt = 0; attempt < 20; ++attempt) {
        QFile last(QStringLiteral("/proc/sys/kernel/ns_last_pid"));
        // The kernel hands out the id after the last one, so to get 500 this writes 499. QFile
        // buffers its writes; without the flush the number might not reach the kernel before the
        // sleeper starts. Opening fails for a user without the needed privilege.
        if (!last.open(QIODevice::WriteOnly) || last.write(QByteArray::number(pid - 1)) <= 0 || !last.flush())
            return {};
        last.close();
        ProcessHandle sleeper = ProcessHandle::start(QStringLiteral("/bin/sleep"), {QStringLiteral("30")},
                                                     QProcessEnvironment::systemEnvironment());
        if (sleeper.pid() == pid)
            return sleeper;
        ::kill(pid_t(sleeper.pid()), SIGKILL);
        // A sleeper with the wrong id must be gone before the next try, or the tries would leave
        // processes behind.
        test_support::wait_for_io([&] { return !sleeper.running(); });
    }
    return {};
}

} // namespace

// Qt Test runs each private slot as a test, with init before and cleanup after every test and
// every data row. A slot ending in _data fills the table for the slot of the same name.
class TestLaunch : public QObject {
    Q_OBJECT

    std::unique_ptr<test_support::TempUserData> data;
    // Declared before the service, which is built on it, so that it is also destroyed after it.
    std::unique_ptr<runtime::FrameClock> clock;
    std::unique_ptr<Installer> service;

    // Installs the game script as the channel's AppImage; returns its folder.
    QString install_game(const QString& channel = STABLE)
    {
        const QString download = write_file(installer::downloads_dir() + QStringLiteral("/game.AppImage"), GAME_SCRIPT);
        // The spy has to exist before install is called, because the count is read straight
        // afterwards with no event loop in between.
        QSignalSpy installed(service.get(), &Installer::installed);
        service->install(download, {{QStringLiteral("channel"), channel},
                                    {QStringLiteral("version"), QStringLiteral("1.0.0")},
                                    {QStringLiteral("kind"), QStringLiteral("appimage")}});
        // QVERIFY returns without a value, which a function returning QString cannot do, so a
        // failed install ends the whole run.
        if (installed.count() != 1)
            qFatal("the game did not install");
        return installer::installed_folder(channel);
    }

    // Each poll asks game_running, which is how the service learns that the game has ended. Read
    // game_pid before calling this if the id is needed: afterwards it is -1.
    bool wait_for_exit()
    {
        return test_support::wait_for_io([&] { return !service->game_running(); }, 10000);
    }

    // Looks at the launcher's own environment, not the game's. One of the two variables is enough
    // to count as a leak.
    static bool variables_set()
    {
        return qEnvironmentVariableIsSet("VELMORA_LAUNCHER_SESSION")
               || qEnvironmentVariableIsSet("VELMORA_LAUNCHER_NAME");
    }

private Q_SLOTS:
    void init()
    {
        data = std::make_unique<test_support::TempUserData>();
        // This is a global, so a value set elsewhere would otherwise carry over into the next
        // test.
        installer::root.clear();
        clock = std::make_unique<runtime::FrameClock>(runtime::FrameClock::Mode::Manual);
        service = std::make_unique<Installer>(*clock);
    }

    // Takes things down in the reverse order of init: the service before the clock it was given,
    // and the user data last.
    void cleanup()
    {
        service.reset();
        clock.reset();
        data.reset();
    }

    // Each row lists the complete arguments in order, so an extra, missing or swapped one fails
    // the comparison.
    void arguments_data()
    {
        QTest::addColumn<QString>("channel");
        QTest::addColumn<bool>("rich_presence");
        QTest::addColumn<QString>("join_code");
        QTest::addColumn<QStringList>("expected");
        const QString base1 = QStringLiteral("--");
        const QString base2 = QStringLiteral("--from-launcher");
        QTest::newRow("rich presence, no code")
            << STABLE << true << QString() << QStringList{base1, base2, QStringLiteral("--channel=stable")};
        QTest::newRow("early channel") << QStringLiteral("early") << true << QString()
                                       << QStringList{base1, base2, QStringLiteral("--channel=early")};
        // Only switching rich presence off adds an argument; the rows with it on expect none.
        QTest::newRow("no rich presence")
            << STABLE << false << QString()
            << QStringList{base1, base2, QStringLiteral("--channel=stable"), QStringLiteral("--no-discord")};
        QTest::newRow("join code") << STABLE << true << QStringLiteral("R00M-42")
                                   << QStringList{base1, base2, QStringLiteral("--channel=stable"),
                                                  QStringLiteral("--join=R00M-42")};
        // The script prints one "arg:" line per argument, so a code split at its space would show
        // up as two lines.
        QTest::newRow("no rich presence and a join code")
            << STABLE << false << QStringLiteral("ab cd")
            << QStringList{base1, base2, QStringLiteral("--channel=stable"), QStringLiteral("--no-discord"),
                           QStringLiteral("--join=ab cd")};
        // If a shell ever read this code, touch would create a file named pwned in the working
        // directory, which is the game's folder. The test looks for that file there.
        QTest::newRow("a code that looks like a shell command")
            << STABLE << true << QStringLiteral("x; touch pwned")
            << QStringList{base1, base2, QStringLiteral("--channel=stable"), QStringLiteral("--join=x; touch pwned")};
    }
    void arguments()
    {
        QFETCH(QString, channel);
        QFETCH(bool, rich_presence);
        QFETCH(QString, join_code);
        QFETCH(QStringList, expected);
        const QString dir = install_game(channel);
        QCOMPARE(service->launch(channel, QStringLiteral("session"), rich_presence, join_code), QString());
        // Has to come before the wait, since the id is dropped once the exit has been noticed.
        QVERIFY(service->game_pid() > 0);
        QVERIFY(wait_for_exit());
        const QStringList lines = report(dir);
        QCOMPARE(with_prefix(lines, QStringLiteral("arg:")), expected);
        // The game must start in its own folder, whatever directory the launcher runs in.
        QCOMPARE(with_prefix(lines, QStringLiteral("pwd:")), QStringList{dir});
        QVERIFY(!QFileInfo::exists(dir + QStringLiteral("/pwned")));
    }

    // The stored session differs from the one passed to launch, so the report shows that the
    // passed one wins. The name has no parameter and comes from the account file.
    void environment_reaches_the_game_only()
    {
        runtime::StateFile account;
        account.set_value(QStringLiteral("discord"), QStringLiteral("session"), QStringLiteral("stored"));
        // Longer than the game may receive: of these 40 letters, 32 are expected in the report.
        account.set_value(QStringLiteral("discord"), QStringLiteral("name"), QString(40, QLatin1Char('n')));
        QVERIFY(account.save(data->file(QStringLiteral("launcher_account.cfg"))));
        const QString dir = install_game();

        QCOMPARE(service->launch(STABLE, QStringLiteral("s3cr3t-session"), true), QString());
        // Asked right after the launch, so variables set in the launcher just to be inherited
        // would be caught here.
        QVERIFY(!variables_set());
        QVERIFY(wait_for_exit());
        const QStringList lines = report(dir);
        QCOMPARE(with_prefix(lines, QStringLiteral("session:")), QStringList{QStringLiteral("s3cr3t-session")});
        QCOMPARE(with_prefix(lines, QStringLiteral("name:")), QStringList{QString(32, QLatin1Char('n'))});
        // The two variables are added to the inherited environment and do not replace it. The
        // script prints "inherited" only when PATH is not empty.
        QCOMPARE(with_prefix(lines, QStringLiteral("path:")), QStringList{QStringLiteral("inherited")});
    }

    // The script prints "unset" for a variable that does not exist, so an empty value here shows
    // that both are passed even when there is nothing to put in them.
    void without_an_account_the_name_is_empty()
    {
        const QString dir = install_game();
        QCOMPARE(service->launch(STABLE, QString(), true), QString());
        QVERIFY(wait_for_exit());
        const QStringList lines = report(dir);
        QCOMPARE(with_prefix(lines, QStringLiteral("session:")), QStringList{QString()});
        QCOMPARE(with_prefix(lines, QStringLiteral("name:")), QStringList{QString()});
    }

    void a_game_that_cannot_start()
    {
        const QString dir = install_game();
        const QString program = installer::program(STABLE);
        // Without its execute permission the file is still in place, so the launch gets past the
        // check for a missing game and fails at the start itself.
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner));
        QCOMPARE(service->launch(STABLE, QStringLiteral("session"), true), QStringLiteral("The game could not start."));
        QCOMPARE(service->game_pid(), qint64(-1));
        QVERIFY(!service->game_running());
        QVERIFY(!variables_set());
        // An empty report confirms that the script never ran.
        QVERIFY(report(dir).isEmpty());
    }

    void failures_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("program"); // relative to the user data folder; "" for none
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("expected");
        // An empty program means nothing is registered at all, so the kind in this row is not
        // used.
        QTest::newRow("not installed") << QStringLiteral("zip") << QString() << QStringList()
                                       << QStringLiteral("This version is not installed.");
        // For a pck the answer is not an error: in_process tells the caller that no separate
        // process was started.
        QTest::newRow("pck runs inside the launcher")
            << QStringLiteral("pck") << QStringLiteral("games/game.pck")
            << QStringList{QStringLiteral("games/game.pck")} << QStringLiteral("in_process");
        QTest::newRow("pck decides even when the file is gone")
            << QStringLiteral("pck") << QStringLiteral("games/gone.pck") << QStringList()
            << QStringLiteral("in_process");
        // Writing the inner file also creates the folder, so the path exists and is refused
        // because it is a plain folder.
        QTest::newRow("a folder without .app")
            << QStringLiteral("zip") << QStringLiteral("games/Game") << QStringList{QStringLiteral("games/Game/inner")}
            << QStringLiteral("The game is missing. Download it again.");
        QTest::newRow("program deleted") << QStringLiteral("appimage")
                                         << QStringLiteral("games/QuintarVelmora.AppImage") << QStringList()
                                         << QStringLiteral("The game is missing. Download it again.");
        QTest::newRow("empty bundle")
            << QStringLiteral("zip") << QStringLiteral("games/Game.app")
            << QStringList{QStringLiteral("games/Game.app/Contents/Info.plist")}
            << QStringLiteral("The game app is damaged. Uninstall it in Settings and download it again.");
        // A hidden file in the program folder does not count as a program, so this gives the same
        // message as a bundle with no such folder.
        QTest::newRow("bundle with hidden files only")
            << QStringLiteral("zip") << QStringLiteral("games/Game.app")
            << QStringList{QStringLiteral("games/Game.app/Contents/MacOS/.DS_Store")}
            << QStringLiteral("The game app is damaged. Uninstall it in Settings and download it again.");
    }
    void failures()
    {
        QFETCH(QString, kind);
        QFETCH(QString, program);
        QFETCH(QStringList, files);
        QFETCH(QString, expected);
        for (const QString& file : files)
            write_file(data->file(file), "x");
        if (!program.isEmpty())
            register_program(STABLE, kind, data->file(program));
        // A launch that starts nothing must leave the registry byte for byte as it was.
        const QByteArray registry_before = data->read(QStringLiteral("installed.cfg"));
        QCOMPARE(service->launch(STABLE, QStringLiteral("session"), true, QStringLiteral("code")), expected);
        QCOMPARE(service->game_pid(), qint64(-1));
        QVERIFY(!variables_set());
        QCOMPARE(data->read(QStringLiteral("installed.cfg")), registry_before);
    }

    void bundle_starts_its_first_program()
    {
        const QString macos = data->file(QStringLiteral("games/Game.app/Contents/MacOS"));
        // The helper is written first and both files are made executable, so only the order of
        // their names can make a_game the choice.
        write_file(macos + QStringLiteral("/b_helper"), GAME_SCRIPT);
        write_file(macos + QStringLiteral("/a_game"), GAME_SCRIPT);
        for (const QString& name : {QStringLiteral("/a_game"), QStringLiteral("/b_helper")})
            QFile::setPermissions(macos + name, QFile::permissions(macos + name) | QFile::ExeOwner);
        register_program(STABLE, QStringLiteral("zip"), data->file(QStringLiteral("games/Game.app")));
        QCOMPARE(service->launch(STABLE, QStringLiteral("session"), true), QString());
        QVERIFY(wait_for_exit());
        // The script reports beside itself, so the report is in the bundle's program folder, and
        // "me:" tells which copy ran.
        QCOMPARE(with_prefix(report(macos), QStringLiteral("me:")), QStringList{QStringLiteral("a_game")});
    }

    void exit_is_noticed_once()
    {
        const QString dir = install_game();
        // The code becomes --join=wait, which keeps the script in its loop until the stop file
        // appears.
        QCOMPARE(service->launch(STABLE, QStringLiteral("session"), true, QStringLiteral("wait")), QString());
        const qint64 pid = service->game_pid();
        QVERIFY(pid > 0);
        QVERIFY(service->game_running());
        // The report is finished just before the loop begins, so from here on the game is known to
        // be up and waiting.
        QVERIFY(test_support::wait_for_io([&] { return !report(dir).isEmpty(); }));
        QVERIFY(service->game_running());
        QCOMPARE(service->game_pid(), pid);

        write_file(dir + QStringLiteral("/stop"), "");
        QVERIFY(wait_for_exit());
        QCOMPARE(service->game_pid(), qint64(-1));
        // Asking again after the exit must keep giving the same answer.
        for (int i = 0; i < 3; ++i)
            QVERIFY(!service->game_running());

        // A new launch follows the new game.
        QFile::remove(dir + QStringLiteral("/stop"));
        // The stop file had to be removed first: with it in place, the second game would leave its
        // loop at once.
        QCOMPARE(service->launch(STABLE, QStringLiteral("session"), true, QStringLiteral("wait")), QString());
        QVERIFY(service->game_running());
        write_file(dir + QStringLiteral("/stop"), "");
        QVERIFY(wait_for_exit());
    }

    // Lets the game end without asking the service, gives its old id to a sleep process, and then
    // expects the service to say the game is gone. Waiting with wait_for_exit would spoil this,
    // because the service would notice the exit before the id is reused.
    void a_reused_process_id_is_not_the_game()
    {
        const QString dir = install_game();
        QCOMPARE(service->launch(STABLE, QStringLiteral("session"), true, QStringLiteral("wait")), QString());
        const qint64 pid = service->game_pid();
        write_file(dir + QStringLiteral("/stop"), "");
        // Something else reaps the game; its id becomes free for another program.
        QVERIFY(test_support::wait_for_io([&] { return !runtime::processes::is_running(pid); }, 10000));
        ProcessHandle other = sleeper_with_pid(pid);
        if (other.pid() != pid)
            QSKIP("process ids cannot be chosen here");
        QVERIFY(runtime::processes::is_running(pid));
        // The id is alive, as the line above shows, so a check by id alone would wrongly answer
        // yes.
        QVERIFY(!service->game_running());
        QCOMPARE(service->game_pid(), qint64(-1));
        ::kill(pid_t(pid), SIGKILL);
        QVERIFY(test_support::wait_for_io([&] { return !other.running(); }));
    }
};

// Starts the tests with a core application only, so no display is needed. The moc file is included
// after it because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestLaunch)
#include "test_launch.moc"
