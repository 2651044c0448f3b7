/*
 * Starts programs through CreateProcessW and follows them by the process handle it returns.
 * start() joins the arguments into one quoted command line and the environment into one block,
 * since Windows takes each as a single buffer. A ProcessHandle owns its system handle until
 * running() sees the end or the object lets go, and both paths go through `_release()`.
 * is_running() instead works from a bare id and opens a handle just for the question.
 */
#include "processes.h"

#include <QDir>

#include <utility>

#include <windows.h>

namespace runtime::processes {

bool is_running(qint64 pid)
{
    if (pid <= 0)
        return false;
    // Asks only for the right to query, which is enough for the exit code. An id that cannot be
    // opened counts as not running.
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    if (!process)
        return false;
    DWORD code = 0;
    const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    CloseHandle(process);
    return running;
}

namespace {

// One argument quoted the way the C runtime splits a command line.
QString _quoted(const QString& argument)
{
    // An empty argument needs quotes too, or it would vanish from the command line.
    if (!argument.isEmpty() && !argument.contains(QLatin1Char(' ')) && !argument.contains(QLatin1Char('\t'))
        && !argument.contains(QLatin1Char('"')))
        return argument;
    QString quoted = QStringLiteral("\"");
    // Backslashes are held back until the next character is known, because they are special only
    // before a quote. For a\"b the one backslash becomes 1 * 2 + 1 = 3, followed by the quote; in
    // a\b it stays one.
    int backslashes = 0;
    for (const QChar c : argument) {
        if (c == QLatin1Char('\\')) {
            ++backslashes;
            continue;
        }
        if (c == QLatin1Char('"'))
            quoted += QString(backslashes * 2 + 1, QLatin1Char('\\'));
        else
            quoted += QString(backslashes, QLatin1Char('\\'));
        backslashes = 0;
        quoted += c;
    }
    // The closing quote follows these, so they are doubled: an argument ending in one backslash
    // gets two, and the quote still closes it.
    quoted += QString(backslashes * 2, QLatin1Char('\\'));
    quoted += QLatin1Char('"');
    return quoted;
}

// "KEY=value\0...\0\0", as CreateProcessW takes it with CREATE_UNICODE_ENVIRONMENT.
std::wstring _environment_block(const QProcessEnvironment& environment)
{
    std::wstring block;
    for (const QString& pair : environment.toStringList()) {
        block += pair.toStdWString();
        block.push_back(L'\0');
    }
    block.push_back(L'\0');
    return block;
}

} // namespace

ProcessHandle ProcessHandle::start(const QString& program, const QStringList& arguments,
                                   const QProcessEnvironment& environment, const QString& working_dir)
{
    ProcessHandle handle;
    const QString native = QDir::toNativeSeparators(program);
    // The program comes first because the child reads it as argv[0].
    QString command_line = _quoted(native);
    for (const QString& argument : arguments)
        command_line += QLatin1Char(' ') + _quoted(argument);
    // Not const: CreateProcessW may write into the command line buffer.
    std::wstring command = command_line.toStdWString();
    std::wstring block = _environment_block(environment);
    const std::wstring application = native.toStdWString();
    const std::wstring dir = QDir::toNativeSeparators(working_dir).toStdWString();

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    const DWORD flags = CREATE_UNICODE_ENVIRONMENT | DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;
    // FALSE keeps the child from inheriting handles, and a null directory gives it this process's
    // current one.
    if (!CreateProcessW(application.c_str(), command.data(), nullptr, nullptr, FALSE, flags, block.data(),
                        dir.empty() ? nullptr : dir.c_str(), &startup, &info))
        return handle;
    // Closing the thread handle does not stop the thread; left open, it would leak.
    CloseHandle(info.hThread);
    // The open process handle keeps the id from being given to another process.
    handle._pid = qint64(info.dwProcessId);
    handle._handle = qintptr(info.hProcess);
    return handle;
}

bool ProcessHandle::running()
{
    if (_pid <= 0)
        return false;
    // A timeout of 0 makes this a poll. Any result but WAIT_TIMEOUT counts as ended and gives up
    // the handle.
    if (WaitForSingleObject(HANDLE(_handle), 0) == WAIT_TIMEOUT)
        return true;
    _release();
    return false;
}

void ProcessHandle::_release()
{
    // Closing the handle does not end the program. Resetting both fields lets the destructor call
    // this again after running() already did.
    if (_handle != -1)
        CloseHandle(HANDLE(_handle));
    _handle = -1;
    _pid = 0;
}

} // namespace runtime::processes
