#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace server {

struct Player;

struct Room {
    int players = 1;
    int capacity = 2;
    QString code; // handed to friends who join; never shown in friend lists
};

// What a player is doing right now, as their launcher and game report it.
struct Presence {
    QString status = QStringLiteral("offline"); // "in_game", "online" or "offline"
    QString activity;
    QString detail;
    qint64 since = 0;
    std::optional<Room> room;
};

namespace presence {

// What friends see of `who`: appearing offline hides everything, hidden
// activity keeps the status and room but drops what is being played.
Presence visible(const Player& who, const Presence& live);

// The friend record sent to a friend of `who`.
QJsonObject friend_record(const Player& who, const Presence& live, int unread);

QJsonObject room_json(const Room& room);

// A fresh room code: 6 characters of capital letters and digits, without the
// look-alikes I, O, 0 and 1.
QString new_join_code();
bool valid_join_code(const QString& code);

} // namespace presence
} // namespace server
