#include "test_support.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

namespace test_support {

TempUserData::TempUserData()
{
    _had_previous = qEnvironmentVariableIsSet("VELMORA_USER_DATA");
    _previous = qgetenv("VELMORA_USER_DATA");
    qputenv("VELMORA_USER_DATA", QFile::encodeName(_dir.path()));
}

TempUserData::~TempUserData()
{
    if (_had_previous)
        qputenv("VELMORA_USER_DATA", _previous);
    else
        qunsetenv("VELMORA_USER_DATA");
}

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
    QFile in(file(relative));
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
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (!done())
            QThread::yieldCurrentThread();
    }
    return true;
}

bool run_frames_until(runtime::FrameClock& clock, const std::function<bool()>& done, int max_frames,
                      double step)
{
    for (int i = 0; i < max_frames; ++i) {
        if (done())
            return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        clock.tick(step);
    }
    return done();
}

} // namespace test_support
