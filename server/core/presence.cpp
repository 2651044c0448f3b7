/*
 * Shapes a player's live state into what friends may see, and makes and checks room codes.
 * friend_record() passes everything through visible() first and builds the JSON from the filtered
 * copy, so the privacy settings are applied in one place.
 */
#include "core/presence.h"

#include "core/storage.h"
#include "runtime/crypto.h"

#include <QRegularExpression>

namespace server::presence {

namespace {

// 24 letters and 8 digits make 32 characters. Since 256 is a multiple of 32, the modulo in
// new_join_code() favours none of them; another length could.
const QString CODE_ALPHABET = QStringLiteral("ABCDEFGHJKLMNPQRSTUVWXYZ23456789");
constexpr int CODE_LENGTH = 6;

} // namespace

Presence visible(const Player& who, const Presence& live)
{
    Presence shown;
    // The default Presence is offline with no room, so an invisible player and one really offline
    // give the same result.
    if (who.privacy.invisible || live.status == u"offline")
        return shown;
    shown = live;
    if (!who.privacy.activity) {
        shown.activity.clear();
        shown.detail.clear();
        shown.since = 0;
    }
    return shown;
}

QJsonObject room_json(const Room& room)
{
    return {{QStringLiteral("players"), room.players}, {QStringLiteral("capacity"), room.capacity}};
}

// Optional fields are left out rather than sent empty, so a missing key means "nothing to show".
// "seen" goes by the filtered status, not the live one.
QJsonObject friend_record(const Player& who, const Presence& live, int unread)
{
    const Presence shown = visible(who, live);
    QJsonObject record{{QStringLiteral("id"), who.id},
                       {QStringLiteral("name"), who.name},
                       {QStringLiteral("status"), shown.status},
                       {QStringLiteral("unread"), unread}};
    if (!shown.activity.isEmpty())
        record.insert(QStringLiteral("activity"), shown.activity);
    if (!shown.detail.isEmpty())
        record.insert(QStringLiteral("detail"), shown.detail);
    if (shown.since > 0)
        record.insert(QStringLiteral("since"), double(shown.since));
    if (shown.room)
        record.insert(QStringLiteral("room"), room_json(*shown.room));
    if (shown.status == u"offline" && who.seen_at > 0)
        record.insert(QStringLiteral("seen"), double(who.seen_at));
    return record;
}

QString new_join_code()
{
    const QByteArray bytes = runtime::crypto::random_bytes(CODE_LENGTH);
    QString code;
    // The cast keeps the index from going negative where char is signed: byte 0xFF is 255, and 255
    // % 32 = 31 picks "9".
    for (const char byte : bytes)
        code.append(CODE_ALPHABET.at(static_cast<unsigned char>(byte) % CODE_ALPHABET.size()));
    return code;
}

bool valid_join_code(const QString& code)
{
    // Accepts 4 to 8 characters although new codes have 6; lower case does not match.
    static const QRegularExpression pattern(QStringLiteral("^[A-HJ-NP-Z2-9]{4,8}$"));
    return pattern.match(code).hasMatch();
}

} // namespace server::presence
