/*
 * Fills a demo server with made-up players and ties real ones to them. add_cast stores the cast in
 * Storage and gives the hub a standing presence for each member; befriend_cast then links one
 * player to the same ids through friendships, a friend request and a welcome message. Both take
 * the time once from the clock, so everything written in one call shares the same moment.
 */
#include "core/demo_seed.h"

#include "core/presence.h"
#include "core/social_hub.h"
#include "core/storage.h"
#include "runtime/frame_clock.h"

namespace server::demo_seed {

namespace {

constexpr qint64 MINUTE = 60 * 1000;

struct CastMember {
    const char* id;
    const char* name;
    bool befriended;
};

// The order matters: _presence_of and the last-seen time in add_cast go by index, and the first
// entry sends the welcome message.
const CastMember CAST[] = {
    {"900000000000000001", "Mira", true},     {"900000000000000002", "Tobin", true},
    {"900000000000000003", "Juno", true},     {"900000000000000004", "Ash", true},
    {"900000000000000005", "Kestrel", false}, // sends a friend request instead
};

Presence _presence_of(int index, qint64 now)
{
    Presence p;
    switch (index) {
    case 0:
        p.status = QStringLiteral("in_game");
        p.activity = QStringLiteral("In a Ranked Duel");
        p.detail = QStringLiteral("Sunken Court");
        p.since = now - 5 * MINUTE;
        p.room = Room{1, 2, presence::new_join_code()};
        break;
    case 1:
        p.status = QStringLiteral("online");
        break;
    case 2:
        p.status = QStringLiteral("in_game");
        p.activity = QStringLiteral("In the Training Grounds");
        p.since = now - 22 * MINUTE;
        break;
    // Indexes 3 and 4 keep the Presence as constructed.
    default:
        break;
    }
    return p;
}

} // namespace

void add_cast(Storage& storage, SocialHub& hub, runtime::FrameClock& clock)
{
    const qint64 now = clock.unix_time_ms();
    for (int i = 0; i < int(std::size(CAST)); ++i) {
        const QString id = QLatin1String(CAST[i].id);
        // A member already stored keeps its row and created_at, so a repeated call only renews the
        // last-seen time and the presence.
        if (!storage.player(id)) {
            Player p;
            p.id = id;
            p.provider = QStringLiteral("demo");
            p.provider_key = id;
            p.name = QLatin1String(CAST[i].name);
            p.created_at = now;
            storage.add_player(p);
        }
        // Index 3 was last seen three hours ago (3 * 60 * 60000 = 10800000 ms), the others one
        // minute ago.
        storage.set_seen(id, now - (i == 3 ? 3 * 60 * MINUTE : MINUTE));
        hub.set_standing_presence(id, _presence_of(i, now));
    }
}

void befriend_cast(Storage& storage, SocialHub& hub, runtime::FrameClock& clock, const QString& player_id)
{
    const qint64 now = clock.unix_time_ms();
    for (const CastMember& member : CAST) {
        const QString id = QLatin1String(member.id);
        if (member.befriended)
            storage.add_friendship(player_id, id, now);
        else
            storage.add_request(id, player_id, now);
    }
    storage.add_message(QLatin1String(CAST[0].id), player_id,
                        QStringLiteral("Welcome to Velmora! Join my room when you're ready."), now);
    // Told last, when the friendships, the request and the message have been handed to storage.
    hub.player_changed(player_id);
}

} // namespace server::demo_seed
