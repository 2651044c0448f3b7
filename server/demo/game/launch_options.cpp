/*
 * Reads what the launcher passed on, options from the command line and the player's name and
 * session from the environment. A value that is missing keeps its default or is empty, so a game
 * started by hand still gets usable options.
 */
#include "launch_options.h"

namespace {

// The launcher never sends more; anything longer did not come from it.
constexpr int MAX_NAME = 32;
constexpr int MAX_JOIN_CODE = 64;
constexpr int MAX_CHANNEL = 32;

} // namespace

LaunchOptions LaunchOptions::read(const QStringList& arguments, const QProcessEnvironment& environment)
{
    LaunchOptions out;
    const qsizetype separator = arguments.indexOf(QStringLiteral("--"));
    if (separator >= 0) {
        // Unknown options are skipped, and a repeated one takes its last value. The 10 and 7 below
        // are the lengths of "--channel=" and "--join=".
        for (const QString& argument : arguments.mid(separator + 1)) {
            if (argument == u"--from-launcher")
                out.from_launcher = true;
            else if (argument == u"--no-discord")
                out.rich_presence = false;
            else if (argument.startsWith(u"--channel="))
                out.channel = argument.mid(10).left(MAX_CHANNEL);
            else if (argument.startsWith(u"--join="))
                out.join_code = argument.mid(7).left(MAX_JOIN_CODE);
        }
    }
    out.player = environment.value(QStringLiteral("VELMORA_LAUNCHER_NAME")).left(MAX_NAME);
    // Not cut like the other texts, because a shortened session would no longer be the one handed
    // over.
    out.session = environment.value(QStringLiteral("VELMORA_LAUNCHER_SESSION"));
    return out;
}

QString LaunchOptions::channel_name() const
{
    if (channel == u"stable")
        return QStringLiteral("Stable");
    if (channel == u"early")
        return QStringLiteral("Early Access");
    return channel;
}
