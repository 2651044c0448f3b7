/*
 * Runs real /bin/sh children through ProcessHandle and checks what a caller may rely on: the
 * environment and folder a child starts in, when it counts as running, and which pid the handle
 * gives after an end, a move or a failed start. Long-running children loop until a file named stop
 * appears in their temporary folder, so the test decides when they end. Their ends are awaited by
 * polling, either through the handle or through is_running with a bare pid.
 */
#include "runtime/processes.h"
#include "support/test_support.h"

#include <QFile>
#include <QTest>

using runtime::processes::ProcessHandle;

namespace {

const QString SHELL = QStringLiteral("/bin/sh");

// A default QProcessEnvironment starts empty instead of copying this process's variables, so the
// result holds this one entry.
QProcessEnvironment only(const QString& name, const QString& value)
{
    QProcessEnvironment environment;
    environment.insert(name, value);
    return environment;
}

} // namespace

class TestProcesses : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void child_gets_exactly_the_environment_given()
    {
        test_support::TempUserData data;
        ProcessHandle child = ProcessHandle::start(
            SHELL,
            {QStringLiteral("-c"), QStringLiteral("printf '%s|%s|%s' \"$FOO\" \"${HOME-unset}\" \"$(pwd)\" > out")},
            only(QStringLiteral("FOO"), QStringLiteral("bar baz")), data.path());
        QVERIFY(child.pid() > 0);
        // The shell creates out before printf fills it, so the file is read only once the child
        // has ended.
        QVERIFY(test_support::wait_for_io([&] { return !child.running(); }));
        // The space in "bar baz" shows the value arrives whole, and "unset" that HOME was not
        // inherited.
        QCOMPARE(data.read(QStringLiteral("out")), QByteArray("bar baz|unset|") + QFile::encodeName(data.path()));
        QVERIFY(!qEnvironmentVariableIsSet("FOO"));
    }

    void ended_child_stays_ended_when_reaped_elsewhere()
    {
        ProcessHandle child = ProcessHandle::start(SHELL, {QStringLiteral("-c"), QStringLiteral("exit 3")}, {});
        // Kept apart because the handle gives 0 once it has seen the end.
        const qint64 pid = child.pid();
        QVERIFY(pid > 0);
        // The plain pid poll reaps the child: from then on its id may be reused.
        QVERIFY(test_support::wait_for_io([&] { return !runtime::processes::is_running(pid); }));
        QVERIFY(!child.running());
        QCOMPARE(child.pid(), qint64(0));
        QVERIFY(!child.running());
    }

    void runs_until_it_ends()
    {
        test_support::TempUserData data;
        ProcessHandle child = ProcessHandle::start(
            SHELL, {QStringLiteral("-c"), QStringLiteral("while [ ! -e stop ]; do sleep 0.01; done")}, {}, data.path());
        QVERIFY(child.running());
        QVERIFY(child.running());
        // The child tests for the relative name stop, which works because it was started in this
        // folder.
        data.write(QStringLiteral("stop"), "");
        QVERIFY(test_support::wait_for_io([&] { return !child.running(); }));
    }

    void dropping_the_handle_leaves_the_program_running()
    {
        test_support::TempUserData data;
        qint64 pid = 0;
        {
            ProcessHandle child = ProcessHandle::start(
                SHELL, {QStringLiteral("-c"), QStringLiteral("while [ ! -e stop ]; do sleep 0.01; done")}, {},
                data.path());
            pid = child.pid();
            ProcessHandle moved = std::move(child);
            // Moving takes the process away from the source handle. The new owner then dies with
            // this block while the child still loops.
            QCOMPARE(child.pid(), qint64(0));
            QCOMPARE(moved.pid(), pid);
        }
        QVERIFY(runtime::processes::is_running(pid));
        data.write(QStringLiteral("stop"), "");
        QVERIFY(test_support::wait_for_io([&] { return !runtime::processes::is_running(pid); }));
    }

    void a_program_that_cannot_start_gives_no_process()
    {
        test_support::TempUserData data;
        data.write(QStringLiteral("not_executable"), "#!/bin/sh\n");
        for (const QString& program :
             {data.file(QStringLiteral("missing")), data.file(QStringLiteral("not_executable"))}) {
            ProcessHandle child = ProcessHandle::start(program, {}, {});
            QCOMPARE(child.pid(), qint64(0));
            QVERIFY(!child.running());
        }
    }
};

QTEST_GUILESS_MAIN(TestProcesses)
#include "test_processes.moc"
