// A build that runs inside the launcher: the reference server offers Early
// Access as an engine pack; the bar downloads and installs it, and Play (or a
// friend's room join) turns the launcher's own window into the game with the
// player's name and the room's join code. Its own program, since the game
// takes over the application's settings and scenes.
#include "driver.h"

#include "launcher/account.h"
#include "launcher/installer.h"
#include "launcher/manifest.h"
#include "launcher/settings.h"
#include "launcher/social.h"
#include "runtime/app.h"
#include "runtime/scenes.h"
#include "window/action_bar.h"
#include "window/main.h"
#include "window/shell.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTest>

class TestPlayInProcess : public QObject {
    Q_OBJECT

    static QString _action(shots::Launch& launch) { return launch.find<QPushButton>(QStringLiteral("Action"))->text(); }
    static QString _shown(QWidget* game, const char* name)
    {
        const auto* label = game->findChild<QLabel*>(QLatin1String(name));
        return label ? label->text() : QStringLiteral("<no %1>").arg(QLatin1String(name));
    }

private Q_SLOTS:
    void the_pack_runs_inside_the_launcher_data()
    {
        QTest::addColumn<bool>("joining");
        QTest::newRow("Play pressed") << false;
        QTest::newRow("a friend's room joined") << true;
    }
    void the_pack_runs_inside_the_launcher()
    {
        QFETCH(bool, joining);
        shots::Server server({QStringLiteral("--demo-pck")});
        QCOMPARE(server.start(), QString());
        const QString session = server.new_session(QStringLiteral("Ayla"));
        QVERIFY(!session.isEmpty());
        shots::Launch::Options options;
        options.server = server.url();
        options.prepare = [session](const QString&) {
            account::save(session, QStringLiteral("Ayla"));
            settings::set_value(QStringLiteral("channel"), QStringLiteral("early"));
        };
        shots::Launch launch(options);
        QVERIFY(launch.run_until([&] { return _action(launch) == QLatin1String("Download"); }));
        launch.find<QPushButton>(QStringLiteral("Action"))->click();
        QVERIFY(launch.run_until([&] { return _action(launch) == QLatin1String("Play"); }, 30000));
        // The demo signs its builds' manifests with the key this launcher is
        // built with: the build keeps it, and Play checks the game's module.
        const QString kept = installer::installed_folder(QStringLiteral("early")) + QLatin1Char('/')
                             + QLatin1String(manifest::KEPT_NAME);
        if (VELMORA_SIGNS_MANIFESTS)
            QVERIFY(launch.run_until([&] { return QFileInfo::exists(kept); }));

        auto* window = static_cast<LauncherWindow*>(launch.root());
        window::Shell& shell = window->shell();
        const QString code = QStringLiteral("K7MZQ2");
        if (joining) {
            QVERIFY(launch.run_until([&] { return !shell.social->friends().isEmpty(); }));
            const QString mira = shell.social->friends().first().toObject().value(QStringLiteral("id")).toString();
            window->action_bar()._on_join_ready(mira, code, false);
        } else {
            launch.find<QPushButton>(QStringLiteral("Action"))->click();
        }
        qunsetenv("VELMORA_JOIN_CODE");
        launch.run(1.0 / 60.0);

        QWidget* game = launch.app().scenes().current_root();
        QVERIFY(game);
        QCOMPARE(game->objectName(), QStringLiteral("DemoGame"));
        QCOMPARE(_shown(game, "Channel"), QStringLiteral("Early Access"));
        QCOMPARE(_shown(game, "Player"), QStringLiteral("Ayla"));
        QCOMPARE(_shown(game, "Session"), QStringLiteral("Received"));
        if (joining)
            QCOMPARE(_shown(game, "JoinCode"), code);
        else
            QVERIFY(_shown(game, "JoinCode") != code);
    }
};

QTEST_MAIN(TestPlayInProcess)
#include "test_play_in_process.moc"
