/*
 * Starts programs, either detached or waited for, and hands web addresses and folders to the
 * desktop. Failures come back as plain values: pid 0, exit code -1, or a sentence where an empty
 * string means success. The ownership moves of ProcessHandle are here too and rely on a
 * `_release()` that each platform defines.
 */
#include "processes.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

#include <utility>

namespace runtime::processes {

qint64 start_detached(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment,
                      const QString& working_dir)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setProcessEnvironment(environment);
    // Left unset, the child starts in this process's own working directory.
    if (!working_dir.isEmpty())
        process.setWorkingDirectory(working_dir);
    process.setStandardInputFile(QProcess::nullDevice());
    qint64 pid = 0;
    if (!process.startDetached(&pid))
        return 0;
    return pid;
}

RunResult run(const QString& program, const QStringList& arguments, int timeout_ms)
{
    RunResult result;
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForStarted(timeout_ms))
        return result;
    if (!process.waitForFinished(timeout_ms)) {
        // The short second wait lets the killed child be collected before `process` is destroyed.
        // Output read so far is dropped and exit_code stays -1.
        process.kill();
        process.waitForFinished(1000);
        return result;
    }
    result.output = process.readAllStandardOutput();
    // A program that crashed keeps exit_code -1, although its output is still returned.
    if (process.exitStatus() == QProcess::NormalExit)
        result.exit_code = process.exitCode();
    return result;
}

QString open_url(const QString& url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    // Other schemes such as file: are refused, so the desktop is never asked to open a local path
    // here.
    if (!parsed.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        || parsed.host().isEmpty())
        return QStringLiteral("Only web addresses can be opened.");
    if (!QDesktopServices::openUrl(parsed))
        return QStringLiteral("The browser could not be opened.");
    return {};
}

QString show_folder(const QString& folder)
{
    const QFileInfo info(folder);
    if (!info.isDir())
        return QStringLiteral("The folder does not exist.");
    // fromLocalFile needs an absolute path to give a full file address.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(info.absoluteFilePath())))
        return QStringLiteral("The folder could not be shown.");
    return {};
}

// Releasing the handle is the platform's (processes_<platform>.cpp).
ProcessHandle::~ProcessHandle()
{
    _release();
}

// The source is left with pid 0 and handle -1, so its destructor has nothing to release.
ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept
    : _pid(std::exchange(other._pid, 0)), _handle(std::exchange(other._handle, -1))
{}

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept
{
    // On a self-move `_release()` would drop the very process being kept. Otherwise the process
    // held so far is released before its fields are overwritten.
    if (this != &other) {
        _release();
        _pid = std::exchange(other._pid, 0);
        _handle = std::exchange(other._handle, -1);
    }
    return *this;
}

} // namespace runtime::processes
