// The operations a signed-in client may send to the social hub.
#include "core/social_hub.h"

#include "core/live_bus.h"
#include "core/storage.h"
#include "runtime/frame_clock.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QWebSocket>

#include <algorithm>

namespace server {

namespace {

// Limits both the activity and the detail text that _presence stores, counted in QString
// characters after trimming.
constexpr int MAX_ACTIVITY = 80;
constexpr int MAX_ROOM = 64;

// A missing key and a value that is not a string both come back as an empty text, so the handlers
// need only one isEmpty() test for either.
QString _text(const QJsonObject& message, const char* key)
{
    return message.value(QLatin1String(key)).toString();
}

QJsonObject _op(const char* name)
{
    return {{QStringLiteral("op"), QLatin1String(name)}};
}

} // namespace

// Maps the name of an operation to the member function that carries it out. The table is built
// once, on the first call. An operation needs a row here to be found by name, and its handler must
// have the common signature, even when it ignores the message as _sync does.
const QHash<QString, SocialHub::Handler>& SocialHub::_handlers()
{
    static const QHash<QString, Handler> handlers = {
        {QStringLiteral("sync"), &SocialHub::_sync},
        {QStringLiteral("friend_add"), &SocialHub::_friend_add},
        {QStringLiteral("friend_accept"), &SocialHub::_friend_accept},
        {QStringLiteral("friend_decline"), &SocialHub::_friend_decline},
        {QStringLiteral("friend_remove"), &SocialHub::_friend_remove},
        {QStringLiteral("dm"), &SocialHub::_dm},
        {QStringLiteral("history"), &SocialHub::_history},
        {QStringLiteral("read"), &SocialHub::_read},
        {QStringLiteral("invite"), &SocialHub::_invite},
        {QStringLiteral("join"), &SocialHub::_join},
        {QStringLiteral("presence"), &SocialHub::_presence},
    };
    return handlers;
}

// The friend named by `key`; refuses (and answers) when it is not a friend.
std::optional<Player> SocialHub::_friend_of(Client& client, const QJsonObject& message, const char* key)
{
    const QString id = _text(message, key);
    const auto other = id.isEmpty() ? std::nullopt : _storage.player(id);
    // The order matters: an id without a player ends the test before are_friends is asked. An
    // unknown id and a player who is not a friend get the same answer.
    if (!other || !_storage.are_friends(client.player_id, id)) {
        _refuse(client, QStringLiteral("not_friends"), QStringLiteral("That player is not on your friend list."));
        return std::nullopt;
    }
    return other;
}

void SocialHub::_sync(Client& client, const QJsonObject&)
{
    // The periodic sync is also when a session that ended elsewhere is noticed.
    if (_session_alive(client))
        _send_friends(client.player_id);
}

// Has three results: a player, nothing with why_not filled in for the user, or nothing with
// why_not left untouched when the database did not answer. _friend_add relies on that last
// difference, so why_not must be empty on entry.
std::optional<Player> SocialHub::_find_player(const QString& query, QString& why_not)
{
    // A query of 1 to 20 digits is tried as an ID first. When no player has that ID it is still
    // looked up as a name, so a player called "2024" can be found.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,20}$"));
    std::optional<Player> found = digits.match(query).hasMatch() ? _storage.player(query) : std::nullopt;
    if (!found) {
        const QList<Player> named = _storage.players_named(query);
        // Names are not unique, so with two or more matches nobody is picked and the user is asked
        // for an ID instead.
        if (named.size() > 1) {
            why_not = QStringLiteral("Several players are called %1. Add them by their ID.").arg(query);
            return std::nullopt;
        }
        if (!named.isEmpty())
            found = named.first();
    }
    if (!found && _storage.failed())
        return std::nullopt; // nothing is known: the database did not answer
    // A banned player is reported exactly like a name nobody has.
    if (!found || found->banned())
        why_not = QStringLiteral("No player is called %1.").arg(query);
    return found && !found->banned() ? found : std::nullopt;
}

void SocialHub::_friend_add(Client& client, const QJsonObject& message)
{
    // Trimmed before it is cut, so that leading spaces do not use up the allowed length.
    const QString query = _text(message, "query").trimmed().left(MAX_QUERY);
    if (query.isEmpty())
        return;
    QString why_not;
    const auto other = _find_player(query, why_not);
    if (!other && why_not.isEmpty())
        return;
    if (!other)
        return _refuse(client, QStringLiteral("not_found"), why_not);
    const QString me = client.player_id;
    // Can only be tested after the lookup, because the query may have been the player's own name
    // as well as their ID.
    if (other->id == me)
        return _refuse(client, QStringLiteral("self"), QStringLiteral("That's you."));
    // A request they sent first is answered by this one, also when both
    // ask at the same moment through two servers.
    using Outcome = Storage::RequestOutcome;
    // The last argument says whether a new request may be made. In velmora_request_friend it is
    // looked at only after a request from the other side, so someone who accepts no requests but
    // asked first still becomes a friend.
    switch (_storage.request_friend(me, other->id, _clock.unix_time_ms(), other->privacy.requests != u"nobody")) {
    case Outcome::AlreadyFriends:
        return _notice(client, QStringLiteral("%1 is already your friend.").arg(other->name));
    case Outcome::Refused:
        return _refuse(client, QStringLiteral("privacy"),
                       QStringLiteral("%1 doesn't accept friend requests.").arg(other->name));
    case Outcome::Failed:
        return; // said as a notice
    case Outcome::Requested:
        _notice(client, QStringLiteral("Friend request sent to %1.").arg(other->name));
        break;
    case Outcome::Befriended:
        break;
    }
    // Only Requested and Befriended get this far. Both change what the two players see, so both
    // are refreshed.
    _refresh(me);
    _refresh(other->id);
}

void SocialHub::_friend_accept(Client& client, const QJsonObject& message)
{
    const QString id = _text(message, "id");
    // Removing the request is also the proof that it existed: `id` is the sender and the client
    // the recipient. A second accept, or an id that never asked, finds nothing to remove and so
    // cannot create a friendship.
    if (!_storage.remove_request(id, client.player_id))
        return _refuse(client, QStringLiteral("no_request"), QStringLiteral("That friend request is gone."));
    _storage.add_friendship(client.player_id, id, _clock.unix_time_ms());
    _refresh(client.player_id);
    _refresh(id);
}

void SocialHub::_friend_decline(Client& client, const QJsonObject& message)
{
    const QString id = _text(message, "id");
    // A request that is already gone is not an error here: there is nothing left to decline, so
    // nobody is told or refreshed.
    if (_storage.remove_request(id, client.player_id)) {
        _refresh(client.player_id);
        _refresh(id);
    }
}

// Removes a friend, or cancels a request the player sent.
void SocialHub::_friend_remove(Client& client, const QJsonObject& message)
{
    const QString id = _text(message, "id");
    const bool removed = _storage.remove_friendship(client.player_id, id);
    // Here the client is the sender, the reverse of the argument order in _friend_accept. Both
    // removals are run before the results are combined, so a friendship does not keep a leftover
    // request from being removed.
    const bool cancelled = _storage.remove_request(client.player_id, id);
    if (removed || cancelled) {
        _refresh(client.player_id);
        _refresh(id);
    }
}

void SocialHub::_dm(Client& client, const QJsonObject& message)
{
    const QString text = _text(message, "text").trimmed().left(MAX_DM);
    if (text.isEmpty())
        return;
    const QString to = _text(message, "to");
    if (to.isEmpty())
        return _refuse(client, QStringLiteral("not_friends"),
                       QStringLiteral("That player is not on your friend list."));
    // Read once, so that the stored message and the event sent for it carry the same time.
    const qint64 at = _clock.unix_time_ms();
    // JSON numbers are doubles, which hold whole numbers exactly up to 2^53. Times in milliseconds
    // are far below that, so the conversion loses nothing.
    const QJsonObject record{
        {QStringLiteral("from"), client.player_id}, {QStringLiteral("text"), text}, {QStringLiteral("at"), double(at)}};
    // Checked, stored and sent as one: every server delivers the
    // conversation's messages in the order they were stored.
    const QJsonObject event{{QStringLiteral("k"), QStringLiteral("dm")},
                            {QStringLiteral("p"), client.player_id},
                            {QStringLiteral("to"), to},
                            {QStringLiteral("m"), record}};
    using Outcome = Storage::SendResult::Outcome;
    // The friendship is not tested with _friend_of first, because send_message reports it as an
    // outcome of the same step that stores the text. Failed is the one outcome that leaves the
    // switch and reaches the notice below.
    switch (const auto sent = _bus.send_message(client.player_id, to, text, at, event); sent.outcome) {
    case Outcome::Sent:
        return;
    case Outcome::NotFriends:
        return _refuse(client, QStringLiteral("not_friends"),
                       QStringLiteral("That player is not on your friend list."));
    case Outcome::Refused:
        return _refuse(client, QStringLiteral("privacy"), QStringLiteral("%1 doesn't accept messages.").arg(sent.name));
    case Outcome::Failed:
        break;
    }
    _notice(client, QStringLiteral("Your message could not be sent. Try again."));
}

void SocialHub::_history(Client& client, const QJsonObject& message)
{
    const auto other = _friend_of(client, message, "with");
    if (!other)
        return;
    QJsonArray messages;
    for (const StoredMessage& m : _storage.history(client.player_id, other->id, HISTORY_LIMIT))
        messages.append(QJsonObject{
            {QStringLiteral("from"), m.from}, {QStringLiteral("text"), m.text}, {QStringLiteral("at"), double(m.at)}});
    QJsonObject reply = _op("history");
    reply.insert(QStringLiteral("with"), other->id);
    reply.insert(QStringLiteral("messages"), messages);
    // Goes only to the connection that asked, not to the player's other ones.
    _send(client.socket, reply);
}

void SocialHub::_read(Client& client, const QJsonObject& message)
{
    const QString with = _text(message, "with");
    // Friendship is not required, so messages from somebody who has since been removed can still
    // be marked as read. The refresh is skipped when mark_read reports false.
    if (!with.isEmpty() && _storage.mark_read(client.player_id, with))
        _refresh(client.player_id);
}

void SocialHub::_invite(Client& client, const QJsonObject& message)
{
    const auto other = _friend_of(client, message, "to");
    if (!other)
        return;
    const Presence mine = _live(client.player_id); // the game may be on another server
    // Must come before the invite is built, which dereferences mine.room.
    if (!mine.room)
        return _refuse(client, QStringLiteral("no_room"), QStringLiteral("Open a room in the game first."));
    const auto me = _storage.player(client.player_id);
    QJsonObject invite = _op("invite");
    invite.insert(QStringLiteral("from"),
                  QJsonObject{{QStringLiteral("id"), me->id}, {QStringLiteral("name"), me->name}});
    invite.insert(QStringLiteral("room"), presence::room_json(*mine.room));
    // A player who appears offline is offline to invites too: delivering one
    // would tell the sender otherwise.
    const QList<LiveEntry> there = _storage.live(other->id);
    // Only launchers count: a friend connected with nothing but a running game is treated as
    // offline. This matches the `games` value of false in the event published below.
    const bool launcher = std::any_of(there.begin(), there.end(), [](const LiveEntry& e) { return e.launchers > 0; });
    if (other->privacy.invisible || !launcher)
        return _refuse(client, QStringLiteral("offline"), QStringLiteral("%1 is offline.").arg(other->name));
    // Published on the bus rather than sent to a socket, because the friend's launcher may be
    // connected to another server.
    _bus.publish({{QStringLiteral("k"), QStringLiteral("send")},
                  {QStringLiteral("p"), other->id},
                  {QStringLiteral("games"), false},
                  {QStringLiteral("m"), invite}});
    _notice(client, QStringLiteral("Invite sent to %1.").arg(other->name));
}

void SocialHub::_join(Client& client, const QJsonObject& message)
{
    const auto other = _friend_of(client, message, "with");
    if (!other)
        return;
    // Both refusals and the code handed out are taken from what presence::visible returns, not
    // from the raw live state. Reading _live directly here would bypass the friend's privacy
    // settings.
    const Presence shown = presence::visible(*other, _live(other->id));
    if (!shown.room)
        return _refuse(client, QStringLiteral("no_room"), QStringLiteral("%1 has no open room.").arg(other->name));
    // With a capacity of 2, a room with 1 player can be joined and one with 2 is refused.
    if (shown.room->players >= shown.room->capacity)
        return _refuse(client, QStringLiteral("room_full"), QStringLiteral("%1's room is full.").arg(other->name));
    QJsonObject join = _op("join");
    join.insert(QStringLiteral("with"), other->id);
    join.insert(QStringLiteral("code"), shown.room->code);
    // A running game (connected to any server) takes the code itself;
    // otherwise the launcher starts one with it.
    const QList<LiveEntry> mine = _storage.live(client.player_id);
    const bool delivered = std::any_of(mine.begin(), mine.end(), [](const LiveEntry& e) { return e.games > 0; });
    if (delivered)
        _bus.publish({{QStringLiteral("k"), QStringLiteral("send")},
                      {QStringLiteral("p"), client.player_id},
                      {QStringLiteral("games"), true},
                      {QStringLiteral("m"), join}});
    // Added after the publish, so only the client that asked gets this field. It tells the
    // launcher whether a running game was sent the code or it has to start one.
    join.insert(QStringLiteral("delivered"), delivered);
    _send(client.socket, join);
}

// From a running game: what the player is doing, and their open room.
void SocialHub::_presence(Client& client, const QJsonObject& message)
{
    // Reports from a connection that is not a game are dropped without an answer.
    if (!client.game)
        return;
    // The first report creates the entry, whose status then differs from "in_game", so the block
    // below also sets its start time.
    Presence& live = _game_presence[client.player_id];
    if (live.status != u"in_game") {
        live.status = QStringLiteral("in_game");
        live.since = _clock.unix_time_ms();
    }
    const QString activity = _text(message, "activity").trimmed().left(MAX_ACTIVITY);
    // Compared before the old activity is overwritten. A new activity restarts the time shown,
    // while a change of the detail alone does not.
    if (activity != live.activity)
        live.since = _clock.unix_time_ms();
    live.activity = activity;
    live.detail = _text(message, "detail").trimmed().left(MAX_ACTIVITY);
    const QJsonObject room = message.value(QStringLiteral("room")).toObject();
    // A missing room, one that is not an object and an empty object all mean that no room is open.
    if (room.isEmpty()) {
        live.room.reset();
    } else {
        // The code is made once and kept while the room stays open, so codes already handed out
        // still fit after later reports. Closing and reopening the room gives a new one. Both
        // numbers are replaced just below.
        if (!live.room)
            live.room = Room{1, 2, presence::new_join_code()};
        // Capacity has to be settled first because it is the upper bound for the players. A report
        // of 70 players in a room for 100 becomes 64 of 64, and 0 of 0 becomes 1 of 1. Without
        // numbers the room counts as 1 of 2.
        live.room->capacity = std::clamp(room.value(QStringLiteral("capacity")).toInt(2), 1, MAX_ROOM);
        live.room->players = std::clamp(room.value(QStringLiteral("players")).toInt(1), 1, live.room->capacity);
    }
    // Stored before it is announced, so that a server reading the stored presence because of the
    // announcement finds the new state.
    _store_live(client.player_id);
    _announce(client.player_id);
}

} // namespace server
