// The launcher's command line: `--help` on either side of "--", and
// options that nobody takes.
#include "boot/command_line.h"
#include "support/test_support.h"

#include <QProcess>
#include <QTest>

// Checks the option parser in two ways: directly, by passing argument lists to the function that
// picks out unknown options, and from outside, by starting the real launcher and comparing its
// exit code and output texts. The outside tests go through one helper that gives each run a fresh
// data folder and waits for the process to end, so no launcher outlives its test.
class TestCommandLine : public QObject {
    Q_OBJECT

    struct Run {
        // Stays -1 when the launcher fails to start, runs too long or crashes, so a comparison
        // with 0 fails in all these cases.
        int exit_code = -1;
        QString out;
        QString err;
    };
    // Runs the shipped launcher headless with its own user data folder and
    // a server address that answers nothing.
    Run _run(const QStringList& arguments)
    {
        // Declared before the process so that it is destroyed after it: the folder must outlast
        // the launcher that uses it.
        test_support::TempUserData data;
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("VELMORA_USER_DATA"), data.path());
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(VELMORA_SHIPPED_LAUNCHER_EXE), arguments);
        Run run;
        // Also false when the program could not be started. The second wait below reaps the killed
        // process before its QProcess is destroyed.
        if (!process.waitForFinished(30000)) {
            process.kill();
            process.waitForFinished();
            return run;
        }
        // After a crash exitCode() means nothing, so the exit status is asked first.
        run.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
        run.err = QString::fromLocal8Bit(process.readAllStandardError());
        return run;
    }

private Q_SLOTS:
    void unknown_options_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("unknown");
        const auto list = [](std::initializer_list<const char*> items) {
            QStringList result;
            for (const char* item : items)
                result << QString::fromUtf8(item);
            return result;
        };
        QTest::newRow("none") << list({"launcher"}) << QStringList{};
        QTest::newRow("all known") << list({"launcher", "--quit-after=3", "--", "--server=http://a", "--titlebar=none",
                                            "--no-update", "--print-version", "--verbose"})
                                   << QStringList{};
        // Options match by their exact form: "--server" lacks its value, "--no-update=1" has one
        // too many, and "--servers=x" merely starts like a known name. The expected list keeps the
        // command-line order across the separator.
        QTest::newRow("unknown on both sides")
            << list({"launcher", "--fast", "--", "--server", "--no-update=1", "stray", "--servers=x"})
            << list({"--fast", "--server", "--no-update=1", "stray", "--servers=x"});
        // Before "--", neither a single-dash option nor its bare value is reported, while the bare
        // "stray" after it is.
        QTest::newRow("toolkit arguments are its own") << list({"launcher", "-platform", "offscreen"}) << QStringList{};
        // Only the first "--" separates.
        QTest::newRow("a second separator is a user argument")
            << list({"launcher", "--", "--", "--help"}) << list({"--"});
    }
    void unknown_options()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, unknown);
        QCOMPARE(command_line::unknown_options(arguments), unknown);
    }

    void help_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("launcher option") << QStringList{QStringLiteral("--"), QStringLiteral("--help")};
        QTest::newRow("runtime option") << QStringList{QStringLiteral("--help")};
        QTest::newRow("with others") << QStringList{QStringLiteral("--"), QStringLiteral("--server=x"),
                                                    QStringLiteral("--help")};
    }
    // The help is printed and the process ends at once: with no
    // --quit-after, a window would keep it running.
    void help()
    {
        QFETCH(QStringList, arguments);
        const Run run = _run(arguments);
        QCOMPARE(run.exit_code, 0);
        QCOMPARE(run.out, command_line::help_text());
        QVERIFY(run.out.contains(QStringLiteral("--server=<url>")));
        QVERIFY(run.out.contains(QStringLiteral("--quit-after=<frames>")));
        QCOMPARE(run.err, QString());
    }

    void unknown_options_are_reported_and_ignored()
    {
        // One unknown option on each side of "--"; --quit-after=3 lets the launcher end by itself
        // within the helper's time limit.
        const Run run = _run({QStringLiteral("--quit-after=3"), QStringLiteral("--turbo"), QStringLiteral("--"),
                              QStringLiteral("--server=http://127.0.0.1:1"), QStringLiteral("--colour=red")});
        QCOMPARE(run.exit_code, 0);
        // The whole error output is compared, so any further warning at startup also fails this
        // test.
        QCOMPARE(run.err, QStringLiteral("velmora-launcher: the unknown option \"--turbo\" is ignored\n"
                                         "velmora-launcher: the unknown option \"--colour=red\" is ignored\n"));
        QCOMPARE(run.out, QString());
    }
};

QTEST_GUILESS_MAIN(TestCommandLine)
#include "test_command_line.moc"
