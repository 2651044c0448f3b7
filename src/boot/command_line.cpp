/*
 * Two option tables, one for each side of the "--" separator, drive both the help text and the
 * check for unknown arguments, so a new row reaches both at once. The queries split the command
 * line with runtime::Arguments and judge each half against its own table. They only report:
 * nothing here reads an option's value or acts on it.
 */
#include "command_line.h"

#include "runtime/app.h"

namespace command_line {

namespace {

struct Option {
    const char* name; // with "=" when it takes a value
    const char* shown;
    const char* meaning;
};

// After "--".
const Option LAUNCHER_OPTIONS[] = {
    {"--server=", "--server=<url>", "Use the game server at <url>."},
    {"--titlebar=", "--titlebar=<style>", "Draw the title bar as \"vista\", \"leopard\", \"unity\" or \"none\"."},
    {"--no-update", "--no-update", "Start the built-in launcher, not an installed launcher update."},
    {"--print-version", "--print-version", "Print the launcher's version and exit."},
    {"--verbose", "--verbose", "Write the launcher's debug output to the error output and the log file."},
    {"--help", "--help", "Print these options and exit."},
};
// Before "--".
const Option RUNTIME_OPTIONS[] = {
    {"--quit-after=", "--quit-after=<frames>", "Quit after that many frames."},
    {"--quit-after-paint", "--quit-after-paint", "Quit once the window's first frame is painted."},
    {"--help", "--help", "Print these options and exit."},
};

// A name ending in "=" matches as a prefix and any other must match whole. So "--server=" passes
// even with an empty value, "--server" does not, and "--quit-after-paint" is not taken for
// "--quit-after=".
bool _known(const QString& argument, const Option* begin, const Option* end)
{
    for (const Option* option = begin; option != end; ++option) {
        const QLatin1String name(option->name);
        if (name.endsWith(QLatin1Char('=')) ? argument.startsWith(name) : argument == name)
            return true;
    }
    return false;
}

void _append(QString& text, const Option* begin, const Option* end)
{
    // The negative width pads on the right: the 21 characters of "--quit-after=<frames>" get 3
    // spaces. A form of 24 or more would touch its meaning.
    for (const Option* option = begin; option != end; ++option)
        text += QStringLiteral("  %1%2\n").arg(QLatin1String(option->shown), -24).arg(QLatin1String(option->meaning));
}

} // namespace

QString help_text()
{
    QString text = QStringLiteral(
        "Usage: velmora-launcher [runtime options] [-- launcher options]\n\nLauncher options:\n");
    _append(text, std::begin(LAUNCHER_OPTIONS), std::end(LAUNCHER_OPTIONS));
    text += QStringLiteral("\nRuntime options:\n");
    _append(text, std::begin(RUNTIME_OPTIONS), std::end(RUNTIME_OPTIONS));
    return text;
}

bool wants_help(const QStringList& command_line)
{
    const runtime::Arguments arguments = runtime::Arguments::split(command_line);
    const QString help = QStringLiteral("--help");
    // Both halves count, as each table lists "--help".
    return arguments.runtime.contains(help) || arguments.user.contains(help);
}

QStringList unknown_options(const QStringList& command_line)
{
    const runtime::Arguments arguments = runtime::Arguments::split(command_line);
    QStringList unknown;
    for (const QString& argument : arguments.runtime) {
        // Runtime arguments without a leading "--", such as "-x" or a bare word, are passed over
        // unreported.
        if (argument.startsWith(QLatin1String("--"))
            && !_known(argument, std::begin(RUNTIME_OPTIONS), std::end(RUNTIME_OPTIONS)))
            unknown << argument;
    }
    for (const QString& argument : arguments.user) {
        // No such exemption here: after the separator a bare word is reported too.
        if (!_known(argument, std::begin(LAUNCHER_OPTIONS), std::end(LAUNCHER_OPTIONS)))
            unknown << argument;
    }
    return unknown;
}

} // namespace command_line
