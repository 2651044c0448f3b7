#pragma once

#include "runtime_export.h"

#include <QString>

// The launcher's log file: what a player can send in when something failed
// in the field. Each module logs through its own category ("velmora.download",
// "velmora.install", ...); nothing secret is ever written to any of them.
namespace runtime::log {

// The file is started afresh beyond this size; the one before is kept with
// ".1" appended, so the log never takes more than twice this.
constexpr qint64 MAX_FILE_BYTES = 2 << 20;

// "logs/launcher.log" in the user data folder.
VELMORA_RUNTIME_EXPORT QString default_path();

// From now on, warnings and above of every category are also appended to the
// file at `path` (created with its folder at the first line), and, when `debug` is set, the
// debug and info output of the "velmora." categories too. Messages still go
// to the message handler that was installed before. The file is started
// afresh beyond `max_bytes`.
VELMORA_RUNTIME_EXPORT void write_to_file(const QString& path, bool debug, qint64 max_bytes = MAX_FILE_BYTES);

// Turns on the debug output of every "velmora." category (the user option
// "--verbose"; QT_LOGGING_RULES does the same and more).
VELMORA_RUNTIME_EXPORT void enable_debug();

} // namespace runtime::log
