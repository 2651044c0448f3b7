/*
 * Adds a file to Qt's message output. write_to_file() stores the settings in one shared Sink and
 * installs _handle(), which filters each message, appends it through _append() and then passes it
 * on to the handler installed before.
 */
#include "log.h"

#include "app.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <mutex>

namespace runtime::log {

namespace {

struct Sink {
    std::mutex lock; // Qt's own threads (the network's) log too
    QString path;
    bool debug = false;
    qint64 max_bytes = MAX_FILE_BYTES;
    QtMessageHandler previous = nullptr;
};

Sink& _sink()
{
    static Sink sink;
    return sink;
}

const char* _level(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "debug";
    case QtInfoMsg:
        return "info";
    case QtWarningMsg:
        return "warning";
    case QtCriticalMsg:
        return "critical";
    case QtFatalMsg:
        return "fatal";
    }
    return "?";
}

bool _serious(QtMsgType type)
{
    return type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg;
}

void _append(const QString& path, const QByteArray& line, qint64 max_bytes)
{
    // The new line is counted before it is written, and a missing file has size 0.
    if (QFileInfo(path).size() + line.size() > max_bytes) {
        const QString older = path + QStringLiteral(".1");
        // QFile::rename() does not overwrite, so the older file has to go first.
        QFile::remove(older);
        QFile::rename(path, older);
    }
    QFile file(path);
    if (!file.exists())
        QDir().mkpath(QFileInfo(path).absolutePath());
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write(line);
}

void _handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    Sink& sink = _sink();
    {
        const std::lock_guard<std::mutex> hold(sink.lock);
        // A message may carry no category, and a null pointer must not reach the string.
        const QLatin1String category(context.category ? context.category : "default");
        if (_serious(type) || (sink.debug && category.startsWith(QLatin1String("velmora.")))) {
            const QByteArray line = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toUtf8() + ' '
                                    + _level(type) + ' ' + QByteArray(category.data(), category.size()) + ": "
                                    + message.toUtf8() + '\n';
            _append(sink.path, line, sink.max_bytes);
        }
    }
    // Called after the lock is released: the mutex is not recursive, so a previous handler that
    // logs something itself would otherwise block on it.
    if (sink.previous)
        sink.previous(type, context, message);
}

} // namespace

QString default_path()
{
    return user_data_dir() + QStringLiteral("/logs/launcher.log");
}

void write_to_file(const QString& path, bool debug, qint64 max_bytes)
{
    Sink& sink = _sink();
    {
        // The path is set before the handler is installed, so the first message already has a file
        // to go to.
        const std::lock_guard<std::mutex> hold(sink.lock);
        sink.path = path;
        sink.debug = debug;
        sink.max_bytes = max_bytes;
    }
    const QtMessageHandler before = qInstallMessageHandler(_handle);
    // On a second call the handler found is _handle itself; keeping it as the previous one would
    // make it call itself without end.
    if (before != _handle)
        sink.previous = before;
}

void enable_debug()
{
    QLoggingCategory::setFilterRules(QStringLiteral("velmora.*.debug=true\nvelmora.*.info=true"));
}

} // namespace runtime::log
