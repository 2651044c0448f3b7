/*
 * Follows a pack build from the server's catalogue into the launcher's own process: ticket,
 * download, install, launch, and then a run inside the application that was showing the launcher's
 * scene. No second process or report file is involved, so the test reads the game's labels, input
 * map and clock node directly. Frames pass only when the test drives the manual clock, so
 * installing and starting the game depend on its ticks.
 */
#include "server_fixture.h"

#include "core/config.h"

#include "launcher/installer.h"
#include "launcher/pck_runner.h"
#include "runtime/app.h"
#include "runtime/frame_clock.h"
#include "runtime/input_events.h"
#include "runtime/input_map.h"
#include "runtime/main_window.h"
#include "runtime/pad_events.h"
#include "runtime/scenes.h"
#include "runtime/tree.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using server_test::ServerFixture;

namespace {

const QString PLAYER = QStringLiteral("Ann Demo");

// A missing label gives a text such as "<no Player>", so the comparison fails with the label's
// name and no null pointer is followed.
QString _shown(QWidget* root, const char* name)
{
    const auto* label = root->findChild<QLabel*>(QLatin1String(name));
    return label ? label->text() : QStringLiteral("<no %1>").arg(QLatin1String(name));
}

} // namespace

class TestDemoPck : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void the_server_option_serves_the_pck_catalogue()
    {
        server::Config config;
        bool help = false;
        QString help_text;
        // An empty error text means the option was accepted. The option must set the demo switches
        // and also choose the pack catalogue.
        QCOMPARE(server::config::parse({QStringLiteral("velmora-server"), QStringLiteral("--demo-pck")},
                                       QProcessEnvironment(), config, help, help_text),
                 QString());
        QVERIFY(config.demo && config.demo_pck);
        QCOMPARE(config.catalog_dir, QStringLiteral(DEMO_PCK_CATALOG));
    }

    void the_early_pack_runs_inside_the_launcher()
    {
        test_support::TempUserData data;
        // run() below takes no join code. The pack's Launch node reads it from this variable, so
        // it has to be set before the game starts.
        test_support::EnvironmentValue join_code("VELMORA_JOIN_CODE", "K7MZQ2");
        test_support::EnvironmentValue session_variable("VELMORA_LAUNCHER_SESSION", QByteArray());
        installer::root.clear();
        ServerFixture fixture([](server::Config& config) { config.catalog_dir = QStringLiteral(DEMO_PCK_CATALOG); });
        const QString session = fixture.sign_in(PLAYER);
        const QJsonObject ticket = fixture
                                       .post_json(QStringLiteral("/launcher/download"),
                                                  {{QStringLiteral("session"), session},
                                                   {QStringLiteral("channel"), QStringLiteral("early")},
                                                   {QStringLiteral("platform"), QStringLiteral("linux")}})
                                       .object();
        QCOMPARE(ticket.value(QStringLiteral("kind")).toString(), QStringLiteral("pck"));
        const server_test::Reply file = fixture.get(ticket.value(QStringLiteral("url")).toString());
        QCOMPARE(file.code, 200);
        const QString download = installer::downloads_dir() + u'/'
                                 + ticket.value(QStringLiteral("file_name")).toString();
        test_support::write_file(download, file.body);

        runtime::FrameClock clock(runtime::FrameClock::Mode::Manual);
        runtime::App app({QStringLiteral("velmora-launcher")}, &clock);
        runtime::MainWindow main_window(app);
        pck_runner::add_global_nodes(app.tree());
        // A bare widget is enough for the launcher's scene: the test only needs a current root for
        // the game to replace.
        app.scenes().register_scene(QStringLiteral("launcher/main"), [](runtime::App&) { return new QWidget(); });
        QVERIFY(app.scenes().change_now(QStringLiteral("launcher/main")));

        installer::Installer service(clock);
        QSignalSpy installed(&service, &installer::Installer::installed);
        QVariantMap release{{QStringLiteral("channel"), QStringLiteral("early")}};
        for (const char* key : {"version", "kind", "exec", "main_scene"})
            release.insert(QLatin1String(key), ticket.value(QLatin1String(key)).toString());
        service.install(download, release);
        QVERIFY(test_support::run_frames_until(clock, [&] { return installed.count() > 0; }));
        // "in_process" tells the caller that no program was started and that it has to run the
        // pack itself, which the test does next.
        QCOMPARE(service.launch(QStringLiteral("early"), session, true, QStringLiteral("K7MZQ2")),
                 QStringLiteral("in_process"));
        const QString pack = pck_runner::installed_pack(QStringLiteral("early"));
        QCOMPARE(QFileInfo(pack).fileName(), QStringLiteral("game.pck"));

        QCOMPARE(pck_runner::run(app.tree(), pack, session, PLAYER), QString());
        // Lets one frame pass before the root is read, so a scene change left for the next frame
        // has taken place.
        clock.tick(1.0 / 60);

        // The game's start scene replaced the launcher's, and shows what it got.
        QWidget* game = app.scenes().current_root();
        QVERIFY(game);
        QCOMPARE(game->objectName(), QStringLiteral("DemoGame"));
        QCOMPARE(_shown(game, "Channel"), QStringLiteral("Early Access"));
        QCOMPARE(_shown(game, "Player"), PLAYER);
        QCOMPARE(_shown(game, "Session"), QStringLiteral("Received"));
        // The label may say that a session came, but must not contain the session's text.
        QVERIFY(!game->findChild<QLabel*>(QStringLiteral("Session"))->text().contains(session));
        QCOMPARE(_shown(game, "JoinCode"), QStringLiteral("K7MZQ2"));
        QCOMPARE(_shown(game, "Build"), QStringLiteral(DEMO_EARLY_VERSION " (pck)"));
        QCOMPARE(app.tree().content_scale().base, QSize(960, 540));
        QVERIFY(app.input_map().matches(QStringLiteral("quit_game"), runtime::InputEvent::key(Qt::Key_Escape)));
        // Goes through the same conversion as the game's own event filter, so the controller's
        // Back button is checked in the form the filter would see.
        const runtime::PadButtonEvent back(0, runtime::PadButton::Back, true);
        QVERIFY(app.input_map().matches(QStringLiteral("quit_game"), *runtime::input_event_of(back)));
        // The compact scene became the clock, which counts the game's frames.
        const QObject* game_clock = app.tree().find_child(QStringLiteral("Clock"));
        // The clock may already have counted the earlier frame, so the difference is compared.
        // QCOMPARE allows for small rounding errors in doubles.
        const double before = game_clock->property("seconds").toDouble();
        clock.tick(0.5);
        QCOMPARE(game_clock->property("seconds").toDouble() - before, 0.5);

        // Inside the launcher the Quit button calls the app's quit(), which can be checked here as
        // a request while the test process keeps running.
        game->findChild<QPushButton*>(QStringLiteral("Quit"))->click();
        QVERIFY(app.quit_requested());
    }
};

QTEST_MAIN(TestDemoPck)
#include "test_demo_pck.moc"
