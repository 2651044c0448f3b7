// The demo's self-update end to end: the real launcher window against the
// reference server started with --demo-update downloads this build's
// launcher at the higher version, verifies it, installs it and restarts.

#include "server_fixture.h"

#include "boot/boot.h"
#include "launcher/downloader.h"
#include "launcher/self_update.h"
#include "runtime/app.h"
#include "runtime/frame_clock.h"
#include "runtime/main_window.h"
#include "runtime/resources.h"
#include "runtime/state_file.h"
#include "support/test_support.h"
#include "window/main.h"
#include "window/shell.h"

#include <QApplication>
#include <QLabel>
#include <QTest>

class TestDemoUpdate : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Two clocks take part: the server runs on the fixture's, the launcher on the manual one made
    // here, so the pause before the restart passes only when the test lets it.
    void the_launcher_updates_itself_from_the_demo_server()
    {
        // The function runs before the server starts, so the demo catalogue replaces the fixture's
        // temporary one.
        server_test::ServerFixture server([](server::Config& config) {
            config.catalog_dir = QStringLiteral(DEMO_CATALOG);
            config.demo_update = true;
        });
        test_support::TempUserData data;
        int restarts = 0;
        // Counts restarts instead of doing them, so the test can go on and look at the result. The
        // function refers to a local counter and is therefore cleared before the test returns.
        self_update::restart_override = [&restarts] { ++restarts; };

        runtime::FrameClock clock(runtime::FrameClock::Mode::Manual);
        runtime::App app({QStringLiteral("velmora-launcher"), QStringLiteral("--"),
                          QStringLiteral("--server=") + server.url(QString())},
                         &clock);
        {
            // The scope ends the window's life before the state file is read, so the checks below
            // see what reached the disk.
            runtime::MainWindow main_window(app);
            auto* launcher = new LauncherWindow(app);
            main_window.show_root(launcher);
            window::Shell& shell = launcher->shell();
            // The notice may not exist in the first frames, so the pointer is tested before its
            // name.
            QVERIFY(test_support::run_frames_with_io(
                clock, [&] { return shell.notice && shell.notice->objectName() == u"LauncherUpdate"; }));
            QVERIFY(test_support::run_frames_with_io(
                clock, [&] { return shell.updater->phase() == downloader::Phase::Done; }));
            QCOMPARE(shell.notice->findChild<QLabel*>(QStringLiteral("Text"))->text(),
                     QStringLiteral("Launcher v" DEMO_UPDATE_VERSION " is ready. Restarting") + QChar(0x2026));
            // One frame of 1.25 s has to cover the wait after the message; the restart must be
            // asked for once, not twice.
            clock.tick(1.25);
            QCOMPARE(restarts, 1);
        }
        self_update::restart_override = nullptr;

        runtime::StateFile state;
        QVERIFY(state.load(boot::state_path()));
        QCOMPARE(state.value(QStringLiteral("overlay"), QStringLiteral("version")).toString(),
                 QStringLiteral(DEMO_UPDATE_VERSION));
        QVERIFY(boot::overlay_verified());
        runtime::Resources resources;
        QCOMPARE(resources.mount(self_update::target()), QString());
        // A missing file reads as "none", which fails the comparison with a readable value.
        QCOMPARE(resources.read(QStringLiteral("launcher/version")).value_or("none").trimmed(),
                 QByteArray(DEMO_UPDATE_VERSION));
    }
};

QTEST_MAIN(TestDemoUpdate)
#include "test_demo_update.moc"
