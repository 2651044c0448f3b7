/*
 * Turns a snapshot of what the bar looks at into one state name, and that name into a button look
 * and a status line. The functions keep no state between calls, so the same inputs give the same
 * answer. The state names are the link between them: action_state() returns them, and state_look()
 * and status_line() match them as text, so a new name needs a branch in all three. The rest reads
 * release records and download tickets, which come from the server, and falls back to a plain
 * default when a value is absent or of the wrong type.
 */
#include "action_rules.h"

#include "launcher/byte_size.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>

namespace window {

QString action_state(const ActionInputs& in)
{
    // Without the first test, an empty `chosen` would match an empty `pending_channel` and count
    // as a pending download.
    const bool mine = !in.pending_channel.isEmpty() && in.pending_channel == in.chosen;
    // The order of the tests is the rule. These first three ignore which channel is chosen, so a
    // running game, an install or a check shows on the bar whatever the player picks meanwhile.
    if (in.game_running)
        return QStringLiteral("running");
    if (in.installing)
        return QStringLiteral("installing");
    if (in.phase == QLatin1String("verifying"))
        return QStringLiteral("verifying");
    if (mine && (in.phase == QLatin1String("connecting") || in.phase == QLatin1String("downloading")))
        return QStringLiteral("pause");
    if (mine && (in.phase == QLatin1String("paused") || in.phase == QLatin1String("failed")))
        return QStringLiteral("resume");
    // Another channel's pending record blocks the button only while the downloader is busy.
    // Otherwise the tests below decide as if there were no record.
    if (!in.pending_channel.isEmpty() && !mine && in.downloader_busy)
        return QStringLiteral("other_download");
    // The sign-in tests come after the transfer states, so a download can still be paused or
    // resumed while signed out. They come before the install tests, so a signed-out player gets
    // "sign_in" even with a build installed.
    if (in.signing_in)
        return QStringLiteral("signing_in");
    if (!in.signed_in)
        return QStringLiteral("sign_in");
    // With no info document, or no build on offer for this device, an installed copy can still be
    // played.
    if (!in.info_loaded)
        return in.installed.isEmpty() ? QStringLiteral("offline") : QStringLiteral("play");
    if (!in.available)
        return in.installed.isEmpty() ? QStringLiteral("unavailable") : QStringLiteral("play");
    if (in.installed.isEmpty())
        return QStringLiteral("download");
    // The versions are compared for equality, not order: installed 1.3.0 with latest 1.2.9 gives
    // "update" as well.
    if (in.installed != in.latest)
        return QStringLiteral("update");
    return QStringLiteral("play");
}

StateLook state_look(const QString& state)
{
    struct Row {
        const char* key;
        const char* caption;
        bool enabled;
        bool progress;
    };
    static constexpr Row CAPTIONS[] = {
        {"running", "Playing", false, false},
        {"installing", "Installing…", false, true},
        {"verifying", "Verifying…", false, true},
        {"pause", "Pause", true, true},
        {"resume", "Resume", true, true},
        {"other_download", "Download", false, false},
        {"signing_in", "Cancel sign-in", true, false},
        {"sign_in", "Sign in", true, false},
        {"offline", "Offline", false, false},
        {"unavailable", "Coming soon", false, false},
        {"download", "Download", true, false},
        {"update", "Update", true, false},
        {"play", "Play", true, false},
    };
    for (const Row& row : CAPTIONS) {
        if (state == QLatin1String(row.key))
            return {QString::fromUtf8(row.caption), row.enabled, row.progress};
    }
    // A name with no row above gets an enabled "Play" button.
    return {QStringLiteral("Play"), true, false};
}

namespace {

double fraction(qint64 done, qint64 total)
{
    // An unknown total gives 0 instead of a division by zero, and the clamp holds the bar at full
    // when more bytes arrive than were announced.
    if (total <= 0)
        return 0.0;
    return std::clamp(double(done) / double(total), 0.0, 1.0);
}

// "Downloading Stable v1.2.3 · 25%\n512.0 MB / 2.00 GB", with the speed and
// the time left while bytes arrive. While the downloader reconnects no bytes
// arrive, so the line says so instead.
QString transfer_line(const LineInputs& in, const QString& verb, double progress, bool live)
{
    // One substitution for all parts: the version comes from the server, and
    // a "%1" in it must show as it is, not take a later part's place.
    QString line = QStringLiteral("%1 %2 v%3 · %4%\n%5 / %6")
                       .arg(verb, in.name, in.shown, QString::number(int(progress * 100.0)), _size(in.done),
                            _size(in.total));
    if (live && in.reconnect_attempt > 0)
        return line + QStringLiteral(" · Reconnecting… attempt %1 of %2").arg(in.reconnect_attempt).arg(in.attempts);
    // Written as a negation so that a speed that is not a number also ends here and never reaches
    // the integer conversion below.
    if (!live || !(in.speed > 1.0))
        return line;
    // With 1536 MB left at 2 MB a second, the estimate is 768 s, which _duration() shows as "12
    // min".
    line += QStringLiteral(" · %1/s").arg(_size(qint64(in.speed)));
    // Without a speed there is no honest estimate, so the time left needs one.
    if (in.total > in.done)
        line += QStringLiteral(" · %1 left").arg(_duration(double(in.total - in.done) / in.speed));
    return line;
}

} // namespace

BarLine status_line(const LineInputs& in)
{
    // The text is made in two steps: the state picks the line, then an interruption at the end
    // replaces it or adds to it.
    BarLine out;
    const QString& s = in.state;
    if (s == QLatin1String("pause") || s == QLatin1String("resume")) {
        // The percentage in the text is cut, not rounded: 1999 of 2000 bytes shows as 99%.
        const double progress = fraction(in.done, in.total);
        out.progress = progress;
        const bool live = s == QLatin1String("pause");
        out.text = transfer_line(in, live ? QStringLiteral("Downloading") : QStringLiteral("Paused:"), progress, live);
    } else if (s == QLatin1String("verifying")) {
        out.progress = 1.0;
        out.text = QStringLiteral("Checking the download…");
    } else if (s == QLatin1String("installing")) {
        out.progress = fraction(in.entries_done, std::max<qint64>(in.entries, 1));
        out.text = QStringLiteral("Installing %1 v%2…").arg(in.name, in.shown);
    } else if (s == QLatin1String("running")) {
        // From here on no branch sets `progress`, so the bar keeps its value; state_look() hides
        // it in these states.
        out.text = QStringLiteral("Quintar Velmora %1 is running.").arg(in.name);
    } else if (s == QLatin1String("other_download")) {
        out.text = QStringLiteral("Wait for the %1 download to finish first.")
                       .arg(in.pending_name.isEmpty() ? QStringLiteral("other") : in.pending_name);
    } else if (s == QLatin1String("sign_in")) {
        out.text = QStringLiteral("Sign in with your Discord account to download and play.");
    } else if (s == QLatin1String("signing_in")) {
        out.text = QStringLiteral("Finish signing in with Discord in your browser…");
    } else if (s == QLatin1String("offline")) {
        out.text = QStringLiteral("Couldn't reach the Velmora server. Check your connection.");
    } else if (s == QLatin1String("unavailable")) {
        out.text = QStringLiteral("No %1 build for %2 yet.").arg(in.name, in.device);
    } else if (s == QLatin1String("download")) {
        // A size of 0 means the release gave none, so that part is left out.
        const QString size = in.size > 0 ? QStringLiteral(" · %1").arg(_size(in.size)) : QString();
        out.text = QStringLiteral("%1 v%2%3 · ready to download").arg(in.name, in.latest, size);
    } else if (s == QLatin1String("update")) {
        out.text = QStringLiteral("Update available: v%1 → v%2. Update to play.").arg(in.installed, in.latest);
    } else if (s == QLatin1String("play")) {
        out.text = in.installed.isEmpty() ? QString()
                                          : QStringLiteral("%1 v%2 is ready to play.").arg(in.name, in.installed);
    }
    // The cause of an interruption stays on the line after its toast (a full
    // disk is not mended by pressing Resume), on a line of its own so the
    // bar keeps two lines; the counts join the first.
    if (in.interrupted && !in.failure.isEmpty() && s == QLatin1String("resume")) {
        // All parts go in with one arg() call, so a "%1" inside the failure sentence or the
        // version stays as it is.
        out.text = QStringLiteral("Paused: %1 v%2 · %3% · %4 / %5\n%6")
                       .arg(in.name, in.shown, QString::number(int(fraction(in.done, in.total) * 100.0)),
                            _size(in.done), _size(in.total), in.failure);
    } else if (in.interrupted) {
        out.text += QStringLiteral(" · Download interrupted: press Resume.");
    }
    return out;
}

QString _size(qint64 bytes)
{
    return byte_size::text(bytes);
}

QString _duration(double seconds)
{
    // Infinite, negative and not-a-number values become 0, and the cap keeps the conversion within
    // the range of qint64.
    const qint64 whole = std::isfinite(seconds) && seconds > 0 ? qint64(std::min(seconds, 1e12)) : 0;
    if (whole < 60)
        return QStringLiteral("%1 s").arg(whole);
    if (whole < 3600)
        return QStringLiteral("%1 min").arg(whole / 60);
    // The operators run from left to right: 3725 s leaves 125 after the hours, which is 2 min, so
    // the text is "1 h 2 min".
    return QStringLiteral("%1 h %2 min").arg(whole / 3600).arg(whole % 3600 / 60);
}

QJsonObject release(const QJsonObject& info, const QString& key)
{
    const QJsonValue channels = info.value(QStringLiteral("channels"));
    if (!channels.isObject())
        return {};
    const QJsonValue record = channels.toObject().value(key);
    return record.isObject() ? record.toObject() : QJsonObject{};
}

bool _available(const QJsonObject& record, const QString& platform)
{
    const QJsonValue version = record.value(QStringLiteral("version"));
    const QJsonValue platforms = record.value(QStringLiteral("platforms"));
    return version.isString() && !version.toString().isEmpty() && platforms.isArray()
           && platforms.toArray().contains(QJsonValue(platform));
}

qint64 release_size(const QJsonObject& record, const QString& platform)
{
    const QJsonValue sizes = record.value(QStringLiteral("sizes"));
    if (!sizes.isObject())
        return 0;
    const QJsonValue size = sizes.toObject().value(platform);
    // toInteger() gives 0 for a number that is not whole, and a negative size becomes 0 too, the
    // value that stands for "not given".
    return size.isDouble() ? std::max<qint64>(0, size.toInteger()) : 0;
}

bool valid_file_name(const QString& name)
{
    if (name.isEmpty() || name.trimmed() != name || name.startsWith(QLatin1Char('.')))
        return false;
    static const QString RESERVED = QStringLiteral(":/\\?*\"|%<>");
    return std::none_of(name.begin(), name.end(), [](QChar c) { return RESERVED.contains(c); });
}

QString download_file_name(const QJsonObject& ticket, const QString& channel)
{
    const QString name = ticket.value(QStringLiteral("file_name")).toString();
    if (valid_file_name(name))
        return name;
    const QString kind = ticket.value(QStringLiteral("kind")).toString();
    // Only the kinds listed here choose the extension; any other text from the ticket leaves
    // "bin".
    QString extension = QStringLiteral("bin");
    if (kind == QLatin1String("appimage"))
        extension = QStringLiteral("AppImage");
    else if (kind == QLatin1String("zip") || kind == QLatin1String("pck") || kind == QLatin1String("apk"))
        extension = kind;
    // Channel "stable", version "1.2.0" and kind "zip" give "stable-1.2.0.zip". A version of
    // "../x" fails the check because of its slash, and the name becomes "stable.zip".
    const QString composed =
        QStringLiteral("%1-%2.%3").arg(channel, ticket.value(QStringLiteral("version")).toString(), extension);
    // The version comes from the server too: it must not lead out of the folder.
    return valid_file_name(composed) ? composed : QStringLiteral("%1.%2").arg(channel, extension);
}

qint64 size_limit(const QString& kind)
{
    // The cast comes before the shift because 64 << 30 does not fit in an int. The limits are 64
    // GiB here, then 16 GiB and 4 GiB.
    if (kind == QLatin1String("zip"))
        return qint64(64) << 30;
    if (kind == QLatin1String("appimage") || kind == QLatin1String("pck"))
        return qint64(16) << 30;
    return qint64(4) << 30;
}

} // namespace window
