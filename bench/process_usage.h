#pragma once

// What a measured process costs: its CPU time and resident memory, read from
// /proc, and a measurement of a program resting idle.

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <unistd.h>

namespace bench {

inline constexpr double WARM_UP_SECONDS = 5.0;

// CPU seconds (user + system) a process has used so far.
inline double cpu_seconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    // Fields after the command name, which sits in parentheses and may hold spaces.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    const double ticks = fields.at(11).toDouble() + fields.at(12).toDouble(); // utime, stime
    return ticks / double(sysconf(_SC_CLK_TCK));
}

// Resident memory of a process in MiB.
inline double resident_mib(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

// Resident memory of a process in MiB by what backs it: its own memory
// (heaps, stacks), mapped files (the libraries among them), and memory shared
// with other processes (images shared with the display server among them).
struct Resident {
    double anonymous = -1;
    double files = -1;
    double shared = -1;
};

inline Resident resident_by_kind(qint64 pid)
{
    Resident resident;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return resident;
    const auto mib = [](const QByteArray& line) {
        return line.split(':').at(1).trimmed().split(' ').first().toDouble() / 1024.0;
    };
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("RssAnon:"))
            resident.anonymous = mib(line);
        else if (line.startsWith("RssFile:"))
            resident.files = mib(line);
        else if (line.startsWith("RssShmem:"))
            resident.shared = mib(line);
    }
    return resident;
}

struct Idle {
    double cpu_share = -1; // of one core
    double rss_mib = -1;
};

// Starts `program`, lets it warm up, then measures it for `seconds`.
inline Idle measure_idle(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment,
                         double seconds)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    Idle idle;
    if (!process.waitForStarted())
        return idle;
    const qint64 pid = process.processId();
    QThread::msleep(qint64(WARM_UP_SECONDS * 1000));
    QElapsedTimer wall;
    wall.start();
    const double cpu_before = cpu_seconds(pid);
    QThread::msleep(qint64(seconds * 1000));
    const double cpu_after = cpu_seconds(pid);
    const double elapsed = double(wall.nsecsElapsed()) / 1e9;
    idle.rss_mib = resident_mib(pid);
    if (cpu_before >= 0 && cpu_after >= 0 && process.state() == QProcess::Running)
        idle.cpu_share = (cpu_after - cpu_before) / elapsed;
    process.terminate();
    if (!process.waitForFinished(5000))
        process.kill();
    process.waitForFinished(5000);
    return idle;
}

} // namespace bench
