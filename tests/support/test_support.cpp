/*
 * Gives tests controlled surroundings: guards that change process-wide state and put it back in
 * their destructors, file helpers, and loops that pump Qt events until a condition holds. Since
 * each guard restores what it found, guards on the same state must end in reverse order of
 * creation. One loop waits in real time alone; the other two also tick a frame clock.
 */
#include "test_support.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <csignal>
#include <sys/resource.h>

namespace test_support {

EnvironmentValue::EnvironmentValue(const char* name, const QByteArray& value)
    : _name(name), _previous(qgetenv(name)), _had(qEnvironmentVariableIsSet(name))
{
    if (value.isNull())
        qunsetenv(name);
    else
        qputenv(name, value);
}

EnvironmentValue::~EnvironmentValue()
{
    // A variable that was set but empty goes back to empty, not to unset.
    if (_had)
        qputenv(_name, _previous);
    else
        qunsetenv(_name);
}

FileSizeLimit::FileSizeLimit(quint64 bytes)
{
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    _previous = limit.rlim_cur;
    // By default SIGXFSZ ends the process at the first write past the limit; ignored, it lets the
    // write fail with an error instead.
    _handler = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit changes. The hard limit stays, so the destructor can raise the soft one
    // again without privileges.
    limit.rlim_cur = rlim_t(bytes);
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit()
{
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = rlim_t(_previous);
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, _handler);
}

// `_dir` is declared before `_user_data`, so the folder exists before the variable names it, and
// the variable is restored before the folder is removed.
TempUserData::TempUserData() : _user_data("VELMORA_USER_DATA", QFile::encodeName(_dir.path())) {}

TempUserData::~TempUserData() = default;

void TempUserData::write(const QString& relative, const QByteArray& content) const
{
    const QString path = file(relative);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile out(path);
    if (out.open(QIODevice::WriteOnly))
        out.write(content);
}

QByteArray TempUserData::read(const QString& relative) const
{
    return read_file(file(relative));
}

QString write_file(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

QByteArray read_file(const QString& path)
{
    QFile in(path);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

bool TempUserData::exists(const QString& relative) const
{
    return QFileInfo::exists(file(relative));
}

bool wait_for_io(const std::function<bool()>& done, int timeout_ms)
{
    QDeadlineTimer deadline(timeout_ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // processEvents does not carry out a deleteLater made outside a running event loop, so
        // those objects are deleted here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (!done())
            QThread::yieldCurrentThread();
    }
    return true;
}

bool run_frames_until(runtime::FrameClock& clock, const std::function<bool()>& done, int max_frames, double step)
{
    for (int i = 0; i < max_frames; ++i) {
        if (done())
            return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        clock.tick(step);
    }
    // The last frame may have fulfilled the condition, which the loop checks only before a frame.
    return done();
}

bool run_frames_with_io(runtime::FrameClock& clock, const std::function<bool()>& done, int real_ms)
{
    QElapsedTimer real;
    real.start();
    qint64 last_ns = 0;
    while (!done()) {
        if (real.elapsed() > real_ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const qint64 now_ns = real.nsecsElapsed();
        // After 5 ms the clock moves 0.005 s; after 40 ms it moves 1/60 s and the rest is dropped,
        // since `last_ns` still jumps to now.
        clock.tick(std::min(1.0 / 60, double(now_ns - last_ns) / 1e9));
        last_ns = now_ns;
    }
    return true;
}

} // namespace test_support
