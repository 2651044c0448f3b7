// The action bar's whole flow against the reference server: a signed-in
// player downloads a channel's build, sees it verified and installed,
// presses Play, the demo game starts with the channel and the player's
// name, and the bar shows Play again once the game has quit.
#include "driver.h"

#include "launcher/account.h"
#include "launcher/installer.h"
#include "launcher/settings.h"
#include "window/action_bar.h"
#include "window/main.h"
#include "window/shell.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

class TestPlayFlow : public QObject {
    Q_OBJECT

    std::unique_ptr<shots::Server> _server;
    QString _session;

    static QString _action(shots::Launch& launch) { return launch.find<QPushButton>(QStringLiteral("Action"))->text(); }

private Q_SLOTS:
    void initTestCase()
    {
        _server = std::make_unique<shots::Server>();
        QCOMPARE(_server->start(), QString());
        _session = _server->new_session(QStringLiteral("Ayla"));
        QVERIFY(!_session.isEmpty());
    }
    void cleanupTestCase() { _server.reset(); }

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
        QVERIFY(launch.run_until([&] { return _action(launch) == QLatin1String("Download"); }));

        launch.find<QPushButton>(QStringLiteral("Action"))->click();
        QVERIFY(launch.run_until([&] { return _action(launch) == QLatin1String("Play"); }, 30000));
        QVERIFY(!installer::version_of(channel).isEmpty());

        QTemporaryDir folder;
        const QString report = folder.filePath(QStringLiteral("report.json"));
        qputenv("VELMORA_DEMO_REPORT", report.toUtf8());
        launch.find<QPushButton>(QStringLiteral("Action"))->click();
        qunsetenv("VELMORA_DEMO_REPORT");
        QCOMPARE(_action(launch), QStringLiteral("Playing"));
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
        QVERIFY(bar.play_after);
        const bool started = launch.run_until([&] { return QFile::exists(report); }, 30000);
        qunsetenv("VELMORA_DEMO_REPORT");
        QVERIFY(started);
        QVERIFY(!bar.play_after);
        QVERIFY(installer::version_of(QStringLiteral("stable")) != QLatin1String("0.9.3-100"));
        QVERIFY(launch.run_until([&] { return _action(launch) == QLatin1String("Play"); }, 30000));
    }
};

QTEST_MAIN(TestPlayFlow)
#include "test_play_flow.moc"
