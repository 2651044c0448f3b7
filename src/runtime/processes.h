#pragma once

#include "runtime_export.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>

namespace runtime::processes {

// Starts `program` with `arguments` and exactly `environment`, without
// waiting. Returns the process id, or 0 when it could not be started.
VELMORA_RUNTIME_EXPORT qint64 start_detached(const QString& program, const QStringList& arguments,
                                             const QProcessEnvironment& environment,
                                             const QString& working_dir = {});
// Whether a process with id `pid` is running (a finished child is reaped).
VELMORA_RUNTIME_EXPORT bool is_running(qint64 pid);

struct RunResult {
    int exit_code = -1; // -1 when it could not start or did not finish
    QByteArray output;  // standard output
};
// Runs `program` and waits at most `timeout_ms` for it to end.
VELMORA_RUNTIME_EXPORT RunResult run(const QString& program, const QStringList& arguments,
                                     int timeout_ms = 30000);

// Opens `url` in the system's browser. Returns "" or a sentence.
VELMORA_RUNTIME_EXPORT QString open_url(const QString& url);
// Shows `folder` in the system's file manager. Returns "" or a sentence.
VELMORA_RUNTIME_EXPORT QString show_folder(const QString& folder);

} // namespace runtime::processes
