// The command line and environment of velmora-server.
#include "core/config.h"

#include <QDir>
#include <QTest>

// Feeds server::config::parse one set of arguments and environment variables per row, and checks
// either that it refuses them or what it makes of them. The data method fills a table, and Qt Test
// then runs reads_the_command_line once for each row. An empty base marks a row that must be
// refused; the other rows compare the base address, the development sign-in and the database
// password. Each row starts with a new Config and environment, so no setting carries over to the
// next.
class TestServerConfig : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test finds this table by the _data suffix. A row's values are streamed in the order of
    // the columns and must have their exact types.
    void reads_the_command_line_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("env");
        QTest::addColumn<QString>("base"); // "" when refused
        QTest::addColumn<bool>("dev_login");
        QTest::addColumn<QString>("password");

        QTest::newRow("defaults") << QStringList{} << QStringList{} << QStringLiteral("http://127.0.0.1:8787") << true
                                  << QString();
        // A provider's id and secret turn the development sign-in off, though the address is the
        // same loopback one as in the defaults.
        QTest::newRow("loopback with a provider") << QStringList{}
                                                  << QStringList{QStringLiteral("VELMORA_DISCORD_CLIENT_ID=1"),
                                                                 QStringLiteral("VELMORA_DISCORD_CLIENT_SECRET=s")}
                                                  << QStringLiteral("http://127.0.0.1:8787") << false << QString();
        // The slash at the end of the given address is dropped from the base.
        QTest::newRow("public address") << QStringList{QStringLiteral("--listen"), QStringLiteral("0.0.0.0:9000"),
                                                       QStringLiteral("--public-url"),
                                                       QStringLiteral("https://play.example/")}
                                        << QStringList{} << QStringLiteral("https://play.example") << false
                                        << QString();
        QTest::newRow("public address with the development sign-in")
            << QStringList{QStringLiteral("--listen"), QStringLiteral("192.0.2.7:9000"), QStringLiteral("--dev-login")}
            << QStringList{} << QStringLiteral("http://192.0.2.7:9000") << true << QString();
        // The listen address keeps its loopback default, yet a public base is enough to turn the
        // development sign-in off.
        QTest::newRow("loopback behind a public proxy")
            << QStringList{QStringLiteral("--public-url"), QStringLiteral("https://play.example")} << QStringList{}
            << QStringLiteral("https://play.example") << false << QString();
        QTest::newRow("sign-in limits and a proxy")
            << QStringList{QStringLiteral("--sign-in-limit"),
                           QStringLiteral("5"),
                           QStringLiteral("--sign-in-limit-total"),
                           QStringLiteral("50"),
                           QStringLiteral("--proxy"),
                           QStringLiteral("127.0.0.1")}
            << QStringList{} << QStringLiteral("http://127.0.0.1:8787") << true << QString();
        // Zero is refused as a limit; it does not mean unlimited.
        QTest::newRow("a limit of nothing") << QStringList{QStringLiteral("--sign-in-limit"), QStringLiteral("0")}
                                            << QStringList{} << QString() << false << QString();
        QTest::newRow("a proxy that is no address") << QStringList{QStringLiteral("--proxy"), QStringLiteral("nginx")}
                                                    << QStringList{} << QString() << false << QString();
        QTest::newRow("an operator command")
            << QStringList{QStringLiteral("--ban"), QStringLiteral("123"), QStringLiteral("--message"),
                           QStringLiteral("Cheating.")}
            << QStringList{} << QStringLiteral("http://127.0.0.1:8787") << true << QString();
        // Two commands are refused even when both name the same player.
        QTest::newRow("two operator commands") << QStringList{QStringLiteral("--ban"), QStringLiteral("123"),
                                                              QStringLiteral("--sign-out"), QStringLiteral("123")}
                                               << QStringList{} << QString() << false << QString();
        QTest::newRow("all addresses need the public address")
            << QStringList{QStringLiteral("--listen"), QStringLiteral("0.0.0.0:9000")} << QStringList{} << QString()
            << false << QString();
        QTest::newRow("port out of range") << QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:70000")}
                                           << QStringList{} << QString() << false << QString();
        QTest::newRow("no idle time") << QStringList{QStringLiteral("--session-idle"), QStringLiteral("0")}
                                      << QStringList{} << QString() << false << QString();
        // Other local users may read a process's arguments, so a password is refused here while
        // the two rows below accept one from the environment.
        QTest::newRow("password on the command line")
            << QStringList{QStringLiteral("--database"), QStringLiteral("postgresql://velmora:hunter2@db:5432/velmora")}
            << QStringList{} << QString() << false << QString();
        QTest::newRow("password from the environment")
            << QStringList{QStringLiteral("--database"), QStringLiteral("postgresql://velmora@db:5432/velmora")}
            << QStringList{QStringLiteral("VELMORA_DATABASE_PASSWORD=hunter2")}
            << QStringLiteral("http://127.0.0.1:8787") << true << QStringLiteral("hunter2");
        // In the environment the address may carry the password itself; parse takes "pw" out of
        // it.
        QTest::newRow("database address from the environment")
            << QStringList{} << QStringList{QStringLiteral("VELMORA_DATABASE_URL=postgresql://velmora:pw@db/velmora")}
            << QStringLiteral("http://127.0.0.1:8787") << true << QStringLiteral("pw");
        QTest::newRow("not a database address")
            << QStringList{QStringLiteral("--database"), QStringLiteral("mysql://db/velmora")} << QStringList{}
            << QString() << false << QString();
    }
    void reads_the_command_line()
    {
        QFETCH(QStringList, args);
        QFETCH(QStringList, env);
        QFETCH(QString, base);
        QFETCH(bool, dev_login);
        QFETCH(QString, password);
        // Starts empty, not as a copy of the system's, so variables set on the machine running the
        // test cannot change a row.
        QProcessEnvironment environment;
        // Splits at the first '=' and keeps later ones in the value: "A=b=c" would give "A" and
        // "b=c".
        for (const QString& item : env)
            environment.insert(item.section(u'=', 0, 0), item.section(u'=', 1));
        server::Config config;
        bool help = false;
        QString help_text;
        // The row's arguments follow a fixed program name, data folder and catalogue. Accepted
        // rows pass with a catalogue path that does not exist, so parse must not depend on finding
        // it.
        const QString error = server::config::parse(
            QStringList{QStringLiteral("velmora-server"), QStringLiteral("--data"),
                        QDir::tempPath() + QStringLiteral("/velmora-config-test"), QStringLiteral("--catalog"),
                        QStringLiteral("/nonexistent")}
                + args,
            environment, config, help, help_text);
        QVERIFY(!help);
        // A refused row ends here, as its remaining columns are mere fillers.
        if (base.isEmpty()) {
            QVERIFY(!error.isEmpty());
            return;
        }
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(config.base_url(config.port), base);
        QCOMPARE(config.dev_login, dev_login);
        QCOMPARE(config.database_password, password);
    }
};

QTEST_GUILESS_MAIN(TestServerConfig)
#include "test_server_config.moc"
