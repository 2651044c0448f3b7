/*
 * Checks how the runtime layer reads its command line, records quit and restart requests, reports
 * its identity and display server, and works out the user data folder. The data-driven tests come
 * in pairs: the slot ending in _data fills a table, and Qt Test runs its partner once for each
 * row. Identity, environment variables and the current folder belong to the whole process, so a
 * test that changes one can affect those after it. The frame clocks are in manual mode, and the
 * App objects are inspected without running a loop.
 */
#include "runtime/app.h"
#include "runtime/frame_clock.h"

#include <QDir>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

#include "support/test_support.h"

namespace {

using test_support::EnvironmentValue;

} // namespace

class TestApp : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this after each test function. The identity is shared by the process, so the
    // faked "Android" one would otherwise still be in force for later tests.
    void cleanup() { runtime::set_identity(runtime::Identity::of_build()); }

    void split_data()
    {
        QTest::addColumn<QStringList>("command_line");
        QTest::addColumn<QStringList>("runtime_args");
        QTest::addColumn<QStringList>("user_args");
        const QString sep = QStringLiteral("--");
        const QString exe = QStringLiteral("velmora-launcher");
        QTest::newRow("program only") << QStringList{exe} << QStringList() << QStringList();
        QTest::newRow("runtime only") << QStringList{exe, QStringLiteral("--quit-after=3")}
                                      << QStringList{QStringLiteral("--quit-after=3")} << QStringList();
        QTest::newRow("separator alone") << QStringList{exe, sep} << QStringList() << QStringList();
        QTest::newRow("both") << QStringList{exe, QStringLiteral("-v"), sep, QStringLiteral("--no-update")}
                              << QStringList{QStringLiteral("-v")} << QStringList{QStringLiteral("--no-update")};
        // The second "--" is an ordinary user argument: {exe, --, a, --, b} leaves nothing for the
        // runtime and {a, --, b} for the user.
        QTest::newRow("only the first separator splits")
            << QStringList{exe, sep, QStringLiteral("a"), sep, QStringLiteral("b")} << QStringList()
            << QStringList{QStringLiteral("a"), sep, QStringLiteral("b")};
        // The first entry is dropped before the separator is looked for, so a program called "--"
        // does not push "a" over to the user side.
        QTest::newRow("program named --")
            << QStringList{sep, QStringLiteral("a")} << QStringList{QStringLiteral("a")} << QStringList();
    }
    void split()
    {
        QFETCH(QStringList, command_line);
        const runtime::Arguments args = runtime::Arguments::split(command_line);
        QTEST(args.runtime, "runtime_args");
        QTEST(args.user, "user_args");
    }

    void options()
    {
        runtime::FrameClock clock(runtime::FrameClock::Mode::Manual);
        // The split leaves only --quit-after=7 on the runtime side; both bare and valued --server
        // forms, and --quit-after=99, are user arguments.
        const runtime::App app({QStringLiteral("velmora-launcher"), QStringLiteral("--quit-after=7"),
                                QStringLiteral("--"), QStringLiteral("--server"),
                                QStringLiteral("--server=http://127.0.0.1:1/a=b"), QStringLiteral("--server=second"),
                                QStringLiteral("--quit-after=99")},
                               &clock);
        // The bare --server carries no value and is passed over, the first valued one wins over
        // "second", and the value is cut at the first "=" only, so "a=b" survives.
        QCOMPARE(app.user_option(QStringLiteral("server")), QStringLiteral("http://127.0.0.1:1/a=b"));
        // An option that was not given yields an empty string. QCOMPARE treats null and empty
        // QStrings as equal, so callers can't rely on telling them apart from this.
        QCOMPARE(app.user_option(QStringLiteral("titlebar")), QString());
        QVERIFY(app.has_user_arg(QStringLiteral("--server")));
        QVERIFY(!app.has_user_arg(QStringLiteral("--quit-after=7")));
        // Only the runtime's own arguments end a start early.
        QCOMPARE(app.quit_after_frames(), 7);

        // A negative frame count is clamped: -4 is reported as 0.
        const runtime::App negative({QStringLiteral("x"), QStringLiteral("--quit-after=-4")}, &clock);
        QCOMPARE(negative.quit_after_frames(), 0);
    }

    void quit_and_restart_on_exit()
    {
        runtime::FrameClock clock(runtime::FrameClock::Mode::Manual);
        runtime::App app({QStringLiteral("velmora-launcher")}, &clock);
        QVERIFY(!app.quit_requested());
        app.restart_on_exit({QStringLiteral("--"), QStringLiteral("--no-update")});
        // quit() only records the request and returns; the state is read back afterwards, and the
        // restart armed before it must still be there.
        app.quit(3);
        QVERIFY(app.quit_requested());
        QCOMPARE(app.quit_code(), 3);
        QVERIFY(app.restart_armed());
        QCOMPARE(app.restart_arguments(), (QStringList{QStringLiteral("--"), QStringLiteral("--no-update")}));
    }

    void identity_can_be_faked()
    {
        QVERIFY(!runtime::os_name().isEmpty());
        QVERIFY(!runtime::has_feature(QStringLiteral("xbox"))); // off by default
        QVERIFY(!runtime::has_feature(QStringLiteral("steam_deck")));
        // The new identity replaces the operating system name and the feature list together.
        runtime::set_identity(runtime::Identity{QStringLiteral("Android"), {QStringLiteral("steam_deck")}});
        QCOMPARE(runtime::os_name(), QStringLiteral("Android"));
        QVERIFY(runtime::has_feature(QStringLiteral("steam_deck")));
    }

    void display_server_of_offscreen_is_headless()
    {
        // The platform plugin is picked when the application object is created, before this test
        // runs, so it can only be checked here and not switched.
        if (QGuiApplication::platformName() != QLatin1String("offscreen"))
            QSKIP("needs QT_QPA_PLATFORM=offscreen");
        QCOMPARE(runtime::display_server(), QStringLiteral("headless"));
        QVERIFY(runtime::headless());
    }

    void user_data_dir_data()
    {
        QTest::addColumn<QByteArray>("override");
        QTest::addColumn<QByteArray>("xdg_data_home");
        QTest::addColumn<QString>("expected");
        const QByteArray none;
        // The expected paths are built from the real current folder and home, so the table holds
        // on whatever machine runs it.
        const QString cwd = QDir::currentPath();
        const QString home = QDir::homePath();
        // The override wins over XDG_DATA_HOME and is used as it is, without the launcher's folder
        // name; its trailing slash goes and the space stays.
        QTest::newRow("override") << QByteArray("/tmp/velmora data/") << QByteArray("/xdg")
                                  << QStringLiteral("/tmp/velmora data");
        QTest::newRow("relative override")
            << QByteArray("portable/data") << none << cwd + QStringLiteral("/portable/data");
#if defined(Q_OS_LINUX)
        QTest::newRow("xdg data home") << none << QByteArray("/xdg/share")
                                       << QStringLiteral("/xdg/share/velmora-launcher");
        // "share" is not an absolute path, so the result is the same as with no XDG_DATA_HOME.
        QTest::newRow("relative xdg data home is ignored")
            << none << QByteArray("share") << home + QStringLiteral("/.local/share/velmora-launcher");
        QTest::newRow("no xdg data home") << none << none << home + QStringLiteral("/.local/share/velmora-launcher");
#endif
    }
    void user_data_dir()
    {
        QFETCH(QByteArray, override);
        QFETCH(QByteArray, xdg_data_home);
        // Both variables are given in every row, so values inherited from the caller's environment
        // don't decide the result.
        const EnvironmentValue user_data("VELMORA_USER_DATA", override);
        const EnvironmentValue xdg("XDG_DATA_HOME", xdg_data_home);
        QTEST(runtime::user_data_dir(), "expected");
    }

    // The folder is worked out again as soon as anything it is made of
    // changes: the current folder of a relative override, and the home.
    void user_data_dir_follows_the_current_folder_and_the_home()
    {
        const QString start = QDir::currentPath();
        QTemporaryDir elsewhere;
        {
            const EnvironmentValue user_data("VELMORA_USER_DATA", "portable");
            QCOMPARE(runtime::user_data_dir(), start + QStringLiteral("/portable"));
            QVERIFY(QDir::setCurrent(elsewhere.path()));
            // The result is kept and the old folder restored before comparing, because a failing
            // QCOMPARE returns at once and would leave later tests in the temporary folder.
            const QString moved = runtime::user_data_dir();
            QVERIFY(QDir::setCurrent(start));
            // The current folder is reported with symbolic links resolved, while the temporary
            // path may go through one, hence canonicalPath().
            QCOMPARE(moved, QDir(elsewhere.path()).canonicalPath() + QStringLiteral("/portable"));
        }
#if defined(Q_OS_LINUX)
        const EnvironmentValue user_data("VELMORA_USER_DATA", QByteArray());
        const EnvironmentValue xdg("XDG_DATA_HOME", QByteArray());
        QCOMPARE(runtime::user_data_dir(), QDir::homePath() + QStringLiteral("/.local/share/velmora-launcher"));
        // Both overrides are empty here, so the home alone decides; changing HOME must show in the
        // very next call.
        const EnvironmentValue home("HOME", elsewhere.path().toLocal8Bit());
        QCOMPARE(runtime::user_data_dir(), elsewhere.path() + QStringLiteral("/.local/share/velmora-launcher"));
#endif
    }

    void version_setting_is_the_build_setting()
    {
        // The macro must expand to a plain string literal, since QStringLiteral works only on
        // literals.
        QCOMPARE(runtime::version_setting(), QStringLiteral(VELMORA_EXPECTED_APP_VERSION));
    }
};

QTEST_MAIN(TestApp)
#include "test_app.moc"
