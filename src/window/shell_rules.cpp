/*
 * Turns plain values into the window's small decisions and texts: captions, the fullscreen start,
 * the starting channel and the friends button's look. The functions keep no state between calls,
 * so they can be called in any order, and the counts they are given are treated as possibly out of
 * range.
 */
#include "shell_rules.h"

#include "outside_text.h"
#include "shell.h"

#include "launcher/social.h"

#include <QJsonObject>

#include <algorithm>
#include <limits>

namespace window {

QString channel_name(const QString& key)
{
    if (key == QLatin1String("stable"))
        return QStringLiteral("Stable");
    if (key == QLatin1String("early"))
        return QStringLiteral("Early Access");
    return key;
}

bool starts_fullscreen(const QString& bar_style, const QStringList& features, const QString& os_name, bool headless)
{
    const bool wants = bar_style == QLatin1String("none") || features.contains(QStringLiteral("steam_deck"));
    const bool desktop = os_name == QLatin1String("Linux") || os_name == QLatin1String("Windows")
                         || os_name == QLatin1String("macOS");
    return wants && desktop && !features.contains(QStringLiteral("xbox")) && !headless;
}

QString start_channel(const QString& stored)
{
    // The fallback is the list's first entry, so reordering CHANNELS would change where a window
    // without a valid stored channel starts.
    return CHANNELS.contains(stored) ? stored : CHANNELS.first();
}

FriendsButtonLook friends_button_look(const QJsonArray& friends, qint64 unread, qint64 requests)
{
    qint64 present = 0;
    for (const QJsonValue& entry : friends) {
        if (entry.isObject() && social::counts_as_online(entry.toObject()))
            ++present;
    }
    // Both counts come from the server: clamp instead of letting a sum wrap.
    const qint64 waiting = std::max<qint64>(0, unread)
                                   > std::numeric_limits<qint64>::max() - std::max<qint64>(0, requests)
                               ? std::numeric_limits<qint64>::max()
                               : std::max<qint64>(0, unread) + std::max<qint64>(0, requests);
    // With 3 friends online, 2 unread and 1 request, waiting is 3 and the look is gold. With -5
    // unread and 2 requests it is 2: the negative count is raised to 0 before adding and cannot
    // hide the requests.
    FriendsButtonLook look{QStringLiteral("Friends"), waiting > 0};
    if (present > 0)
        look.text += QStringLiteral(" (%1)").arg(present);
    if (waiting > 0)
        look.text += QStringLiteral(" \u2022 %1").arg(shown_count(waiting));
    return look;
}

QString version_tag(bool in_process, const QString& version, const QString& device)
{
    return in_process ? QStringLiteral("Quintar: Velmora \u00b7 v%1 \u00b7 %2").arg(version, device)
                      : QStringLiteral("Velmora Launcher v%1 \u00b7 %2").arg(version, device);
}

} // namespace window
