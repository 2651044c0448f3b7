/*
 * Sorts the device by asking the runtime for features and its OS name. key() turns the answers
 * into one word, which in_process() and device_name() build on, while can_restart_process() reads
 * the OS name itself. Steam Deck detection stands apart from key(), falling back to an environment
 * variable and then the board files.
 */
#include "platform.h"

#include "runtime/app.h"

#include <QFile>

namespace platform {

QString board_dir = QStringLiteral("/sys/devices/virtual/dmi/id");

namespace {

// An unreadable file gives "", which matches no board name; trimming drops the line's newline so
// exact comparison works.
QString _read_board_file(const QString& name)
{
    QFile file(board_dir + QLatin1Char('/') + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The files hold one short line; a bound keeps odd files from costing anything.
    return QString::fromUtf8(file.read(4096)).trimmed();
}

} // namespace

QString key()
{
    // Comes before the OS name, so the feature wins: with it, "Windows" still gives "xbox".
    if (runtime::has_feature(QStringLiteral("xbox")))
        return QStringLiteral("xbox");
    const QString os = runtime::os_name();
    if (os == QLatin1String("Windows"))
        return QStringLiteral("windows");
    if (os == QLatin1String("macOS"))
        return QStringLiteral("macos");
    if (os == QLatin1String("Android"))
        return QStringLiteral("android");
    // Also the answer for an unrecognised OS name, so "linux" here does not prove Linux.
    return QStringLiteral("linux");
}

bool in_process()
{
    const QString k = key();
    return k == QLatin1String("android") || k == QLatin1String("xbox");
}

QString appimage()
{
    return qEnvironmentVariable("APPIMAGE");
}

bool steam_deck()
{
    if (runtime::has_feature(QStringLiteral("steam_deck")))
        return true;
    if (runtime::os_name() != QLatin1String("Linux"))
        return false;
    if (qEnvironmentVariable("SteamDeck") == QLatin1String("1"))
        return true;
    const QString vendor = _read_board_file(QStringLiteral("board_vendor"));
    const QString board = _read_board_file(QStringLiteral("board_name"));
    // Both files must match; the vendor alone is not enough.
    return vendor == QLatin1String("Valve") && (board == QLatin1String("Jupiter") || board == QLatin1String("Galileo"));
}

QString device_name()
{
    // Asked first, since key() has no word for a Deck.
    if (steam_deck())
        return QStringLiteral("Steam Deck");
    const QString k = key();
    if (k == QLatin1String("windows"))
        return QStringLiteral("Windows");
    if (k == QLatin1String("macos"))
        return QStringLiteral("macOS");
    if (k == QLatin1String("android"))
        return QStringLiteral("Android");
    if (k == QLatin1String("xbox"))
        return QStringLiteral("Xbox");
    return QStringLiteral("Linux");
}

bool can_restart_process()
{
    // Not key(), whose "linux" fallback would let unknown systems through.
    const QString os = runtime::os_name();
    const bool desktop = os == QLatin1String("Linux") || os == QLatin1String("Windows") || os == QLatin1String("macOS");
    return desktop && !runtime::has_feature(QStringLiteral("xbox"));
}

} // namespace platform
