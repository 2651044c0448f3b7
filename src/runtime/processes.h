#pragma once

#include "runtime_export.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>

namespace runtime::processes {

// Starts `program` with `arguments` and exactly `environment`, without
// waiting. Returns the process id, or 0 when it could not be started.
[[nodiscard]] VELMORA_RUNTIME_EXPORT qint64 start_detached(const QString& program, const QStringList& arguments,
                                                           const QProcessEnvironment& environment,
                                                           const QString& working_dir = {});
// Whether a process with id `pid` is running (a finished child is reaped).
VELMORA_RUNTIME_EXPORT bool is_running(qint64 pid);

// A started program followed through a handle of the system (a pidfd on
// Linux, a process handle on Windows), so a process id reused by another
// program after it ended is never taken for it. Move-only; dropping a
// handle does not stop the program.
class VELMORA_RUNTIME_EXPORT ProcessHandle {
public:
    ProcessHandle() = default;
    ~ProcessHandle();
    ProcessHandle(ProcessHandle&& other) noexcept;
    ProcessHandle& operator=(ProcessHandle&& other) noexcept;
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;

    // Starts `program` with `arguments` and exactly `environment`, without
    // waiting, without a console window and with standard input closed. A
    // handle without a process (pid 0) when it could not be started.
    [[nodiscard]] static ProcessHandle start(const QString& program, const QStringList& arguments,
                                             const QProcessEnvironment& environment, const QString& working_dir = {});

    // The process id, or 0 when the handle holds no process.
    qint64 pid() const { return _pid; }
    // Whether the program still runs. Once it has ended the handle lets go
    // of it: pid() is 0 from then on.
    bool running();

private:
    void _release();

    qint64 _pid = 0;
    qintptr _handle = -1; // pidfd, or HANDLE on Windows; -1 when none
};

struct RunResult {
    int exit_code = -1; // -1 when it could not start or did not finish
    QByteArray output;  // standard output
};
// Runs `program` and waits at most `timeout_ms` for it to end.
[[nodiscard]] VELMORA_RUNTIME_EXPORT RunResult run(const QString& program, const QStringList& arguments,
                                                   int timeout_ms = 30000);

// Opens `url` in the system's browser. Returns "" or a sentence.
[[nodiscard]] VELMORA_RUNTIME_EXPORT QString open_url(const QString& url);
// Shows `folder` in the system's file manager. Returns "" or a sentence.
[[nodiscard]] VELMORA_RUNTIME_EXPORT QString show_folder(const QString& folder);

} // namespace runtime::processes
