#pragma once

#include <QJsonArray>
#include <QString>
#include <QStringList>

// The window's decisions that need no widget, as plain functions.
namespace window {

// Whether the set-up switches the window to fullscreen: the title bar's
// style is "none" or the build is a Steam Deck edition; on a desktop
// system ("Linux", "Windows", "macOS"); not an Xbox build; not headless.
bool starts_fullscreen(const QString& bar_style, const QStringList& features, const QString& os_name, bool headless);

// The channel the window starts on: the stored one when it is a channel
// key, else "stable".
QString start_channel(const QString& stored);

// The friends button: "Friends", " (n)" with the friends online by
// social::counts_as_online when there are any, " • m" with unread messages
// plus incoming requests when there are any; gold exactly when m is above 0.
// Entries that are not objects do not count.
struct FriendsButtonLook {
    QString text;
    bool gold = false;
    bool operator==(const FriendsButtonLook&) const = default;
};
FriendsButtonLook friends_button_look(const QJsonArray& friends, qint64 unread, qint64 requests);

// The footer's version tag.
QString version_tag(bool in_process, const QString& version, const QString& device);

} // namespace window
