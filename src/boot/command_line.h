#pragma once

#include <QString>
#include <QStringList>

// The launcher's command line: the runtime's own options before "--" and
// the launcher's options after it. `--help` on either side prints the
// options and ends the start before any window exists; an option nobody
// knows is reported and otherwise ignored.
namespace command_line {

// The help text, one option a line.
QString help_text();

// Whether `--help` is among the runtime's or the launcher's options of
// `command_line` (the program name first).
bool wants_help(const QStringList& command_line);

// The options of `command_line` that neither the runtime nor the launcher
// takes, in their order; arguments of the system's toolkit (one dash) are
// left to it.
QStringList unknown_options(const QStringList& command_line);

} // namespace command_line
