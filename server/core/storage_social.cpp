/*
 * Stores friendships, friend requests and messages between players, and enforces who may befriend
 * or write to whom. On SQLite, request_friend and send_message work this out here from small
 * lookups and writes; on Postgres each hands the whole decision to one database function. A lookup
 * that answers false may have failed rather than found nothing, so those two methods consult
 * _failed before treating it as a plain no. A friendship is two rows, one for each direction, so a
 * search by player_id alone finds a player's friends.
 */
#include "core/storage.h"

#include <QSqlQuery>

#include <algorithm>

namespace server {

QList<QPair<QString, qint64>> Storage::friendships(const QString& id)
{
    QList<QPair<QString, qint64>> found;
    // The id breaks ties between friendships of the same time, so the order is stable. A failed
    // query ends as an empty list, which a caller can't tell from having no friends by the result
    // alone.
    auto q = _run(
        QStringLiteral("SELECT friend_id, since FROM friendships WHERE player_id = ? ORDER BY since, friend_id"), {id});
    while (q && q->next())
        found.append({q->value(0).toString(), q->value(1).toLongLong()});
    return found;
}

bool Storage::are_friends(const QString& a, const QString& b)
{
    // One direction is enough, since add_friendship writes both rows and remove_friendship deletes
    // both.
    auto q = _run(QStringLiteral("SELECT 1 FROM friendships WHERE player_id = ? AND friend_id = ?"), {a, b});
    return q && q->next();
}

bool Storage::add_friendship(const QString& a, const QString& b, qint64 now)
{
    // An existing friendship counts as success and keeps its first date.
    if (are_friends(a, b))
        return true;
    QSqlDatabase db = _db();
    // The two rows belong together: with only one, are_friends would answer differently depending
    // on the order of its arguments. If the first insert fails the second is not tried, and the
    // rollback leaves neither.
    db.transaction();
    const bool ok = _run(QStringLiteral("INSERT INTO friendships (player_id, friend_id, since) VALUES (?, ?, ?)"),
                         {a, b, now})
                    && _run(QStringLiteral("INSERT INTO friendships (player_id, friend_id, since) VALUES (?, ?, ?)"),
                            {b, a, now});
    ok ? db.commit() : db.rollback();
    return ok;
}

bool Storage::remove_friendship(const QString& a, const QString& b)
{
    // Deletes both directions in one statement, so no half of a friendship remains. The result is
    // true when at least one row went.
    return _run_count(QStringLiteral("DELETE FROM friendships WHERE (player_id = ? AND friend_id = ?) "
                                     "OR (player_id = ? AND friend_id = ?)"),
                      {a, b, b, a})
           > 0;
}

bool Storage::has_request(const QString& from, const QString& to)
{
    auto q = _run(QStringLiteral("SELECT 1 FROM friend_requests WHERE from_id = ? AND to_id = ?"), {from, to});
    return q && q->next();
}

bool Storage::add_request(const QString& from, const QString& to, qint64 now)
{
    // A repeated request succeeds without a second row, and keeps its created_at and so its place
    // in the lists.
    if (has_request(from, to))
        return true;
    return _run(QStringLiteral("INSERT INTO friend_requests (from_id, to_id, created_at) VALUES (?, ?, ?)"),
                {from, to, now})
        .has_value();
}

// Asks for a friendship, or completes one when the other player has already asked. The SQLite
// steps run from the strongest existing relation to the weakest: already friends, a request the
// other way, then a new request.
Storage::RequestOutcome Storage::request_friend(const QString& from, const QString& to, qint64 now, bool may_request)
{
    if (_postgres) {
        // The smaller id goes first, so both directions name the same pair: "a" asking "b" and "b"
        // asking "a" both give "a:b".
        const QString pair = from < to ? from + u':' + to : to + u':' + from;
        auto q = _run(QStringLiteral("SELECT velmora_request_friend(?, ?, ?, ?, ?)"),
                      {pair, from, to, now, may_request});
        if (!q || !q->next())
            return RequestOutcome::Failed;
        const QString outcome = q->value(0).toString();
        // An outcome other than the three named here is reported as Refused.
        return outcome == u"befriended"  ? RequestOutcome::Befriended
               : outcome == u"requested" ? RequestOutcome::Requested
               : outcome == u"friends"   ? RequestOutcome::AlreadyFriends
                                         : RequestOutcome::Refused;
    }
    // One server owns a SQLite file and handles one message at a time.
    if (are_friends(from, to))
        return RequestOutcome::AlreadyFriends;
    // Reached when are_friends said no; without this check a failed lookup would go on as if the
    // two were strangers.
    if (_failed)
        return RequestOutcome::Failed;
    if (has_request(to, from)) {
        // The waiting request is removed first, and the friendship is added only if a row was
        // really deleted.
        if (!remove_request(to, from) || !add_friendship(from, to, now))
            return RequestOutcome::Failed;
        return RequestOutcome::Befriended;
    }
    if (_failed)
        return RequestOutcome::Failed;
    // Tested only after the reverse request, so may_request limits new requests but doesn't stop a
    // player from accepting one by asking back.
    if (!may_request)
        return RequestOutcome::Refused;
    return add_request(from, to, now) ? RequestOutcome::Requested : RequestOutcome::Failed;
}

bool Storage::remove_request(const QString& from, const QString& to)
{
    // True only when a row was deleted; request_friend relies on this when it turns a request into
    // a friendship.
    return _run_count(QStringLiteral("DELETE FROM friend_requests WHERE from_id = ? AND to_id = ?"), {from, to}) > 0;
}

QStringList Storage::incoming_requests(const QString& id)
{
    QStringList found;
    auto q = _run(QStringLiteral("SELECT from_id FROM friend_requests WHERE to_id = ? ORDER BY created_at, from_id"),
                  {id});
    while (q && q->next())
        found.append(q->value(0).toString());
    return found;
}

QStringList Storage::outgoing_requests(const QString& id)
{
    QStringList found;
    auto q = _run(QStringLiteral("SELECT to_id FROM friend_requests WHERE from_id = ? ORDER BY created_at, to_id"),
                  {id});
    while (q && q->next())
        found.append(q->value(0).toString());
    return found;
}

// Builds the whole friend list with one query: player, friendship date, unread count and live
// entries. A friend on two servers comes back as two rows, which the loop folds into one FriendRow
// with two live entries.
QList<FriendRow> Storage::friend_rows(const QString& id)
{
    QList<FriendRow> found;
    // One row per friend and running server that holds them (one with no
    // entry when none does).
    auto q = _run(QStringLiteral("SELECT %1, f.since, "
                                 "(SELECT COUNT(*) FROM messages m WHERE m.recipient_id = f.player_id "
                                 "AND m.sender_id = f.friend_id AND m.is_read = 0), "
                                 "l.player_id, l.launchers, l.games, l.status, l.activity, l.detail, l.since, "
                                 "l.room_players, l.room_capacity, l.room_code "
                                 "FROM friendships f JOIN players p ON p.id = f.friend_id "
                                 "LEFT JOIN live_presence l ON l.player_id = f.friend_id "
                                 "WHERE f.player_id = ? ORDER BY f.since, f.friend_id, l.since")
                      .arg(PLAYER_FIELDS),
                  {id});
    while (q && q->next()) {
        // Comparing with the last entry alone works because the query sorts by f.since and
        // f.friend_id, which keeps a friend's rows next to each other.
        if (found.isEmpty() || found.last().player.id != q->value(0).toString())
            found.append({_player_from(*q), q->value(13).toLongLong(), q->value(14).toInt(), {}});
        // The left join gives a null l.player_id for a friend who is on no server; that friend
        // stays in the list with no live entries.
        if (!q->value(15).isNull())
            found.last().live.append(_live_entry_from(*q, 16));
    }
    return found;
}

Storage::Requests Storage::request_rows(const QString& id)
{
    Requests found;
    // The first column marks the direction, 0 for incoming and 1 for outgoing, so one query fills
    // both lists. The sort is by direction, then time, then id, as in incoming_requests and
    // outgoing_requests. A request whose player has no row is kept, with an empty name.
    auto q = _run(QStringLiteral("SELECT 0, r.from_id, COALESCE(p.name, ''), r.created_at FROM friend_requests r "
                                 "LEFT JOIN players p ON p.id = r.from_id WHERE r.to_id = ? "
                                 "UNION ALL "
                                 "SELECT 1, r.to_id, COALESCE(p.name, ''), r.created_at FROM friend_requests r "
                                 "LEFT JOIN players p ON p.id = r.to_id WHERE r.from_id = ? "
                                 "ORDER BY 1, 4, 2"),
                  {id, id});
    while (q && q->next())
        (q->value(0).toInt() == 0 ? found.incoming : found.outgoing)
            .append({q->value(1).toString(), q->value(2).toString()});
    return found;
}

bool Storage::add_message(const QString& from, const QString& to, const QString& text, qint64 at)
{
    // Passes false for the checks and no channel or event: this method stores a message without
    // asking whether the two are friends.
    if (_postgres)
        return _add_shared_message(from, to, text, at, false, {}, {}).outcome == SendResult::Outcome::Sent;
    // The sequence keeps messages of the same millisecond in the order sent.
    _last_seq = std::max(_last_seq + 1, at * 1000);
    return _run(QStringLiteral("INSERT INTO messages (seq, sender_id, recipient_id, body, at, is_read) "
                               "VALUES (?, ?, ?, ?, ?, 0)"),
                {_last_seq, from, to, text, at})
        .has_value();
}

// Sends a message if the recipient exists, is a friend and accepts messages. Only the Postgres
// path uses channel and event.
Storage::SendResult Storage::send_message(const QString& from, const QString& to, const QString& text, qint64 at,
                                          const QString& channel, const QString& event)
{
    using Outcome = SendResult::Outcome;
    if (_postgres)
        return _add_shared_message(from, to, text, at, true, channel, event);
    const auto other = player(to);
    // A missing player and a stranger give the same answer, NotFriends. Failed is returned instead
    // when the no came from a lookup that broke.
    if (!other || !are_friends(from, to))
        return {_failed ? Outcome::Failed : Outcome::NotFriends, {}};
    // The name goes back with the refusal; the other outcomes on this path leave it empty.
    if (other->privacy.messages == u"nobody")
        return {Outcome::Refused, other->name};
    return {add_message(from, to, text, at) ? Outcome::Sent : Outcome::Failed, {}};
}

// Several servers write one conversation: a lock on the pair (held to the
// end of the transaction) orders their writes, and the sequence follows the
// last one stored. One call to the database function does the checks, the
// write and the event.
Storage::SendResult Storage::_add_shared_message(const QString& from, const QString& to, const QString& text, qint64 at,
                                                 bool check, const QString& channel, const QString& event)
{
    using Outcome = SendResult::Outcome;
    // Sorted like the pair in request_friend, so messages in both directions of a conversation
    // share one key.
    const QString pair = from < to ? from + u':' + to : to + u':' + from;
    auto q = _run(QStringLiteral("SELECT outcome, who FROM velmora_add_message(?, ?, ?, ?, ?, ?, ?, ?)"),
                  {pair, from, to, text, at, check, channel, event});
    if (!q || !q->next())
        return {Outcome::Failed, {}};
    const QString outcome = q->value(0).toString();
    if (outcome == u"sent")
        return {Outcome::Sent, {}};
    if (outcome == u"refused")
        return {Outcome::Refused, q->value(1).toString()};
    // Takes in every outcome but "sent" and "refused".
    return {Outcome::NotFriends, {}};
}

QList<StoredMessage> Storage::history(const QString& a, const QString& b, int limit)
{
    QList<StoredMessage> found;
    // Sorting newest first makes the limit keep the latest messages, and the reverse below puts
    // them back in reading order. With sequences 1 to 5 and a limit of 2, the query gives 5, 4 and
    // the caller gets 4, 5.
    auto q = _run(QStringLiteral("SELECT sender_id, recipient_id, body, at FROM messages "
                                 "WHERE (sender_id = ? AND recipient_id = ?) OR (sender_id = ? AND recipient_id = ?) "
                                 "ORDER BY seq DESC LIMIT ?"),
                  {a, b, b, a, limit});
    while (q && q->next())
        found.append(
            {q->value(0).toString(), q->value(1).toString(), q->value(2).toString(), q->value(3).toLongLong()});
    std::reverse(found.begin(), found.end());
    return found;
}

bool Storage::mark_read(const QString& reader, const QString& other)
{
    // Covers one direction only, what other sent to reader. It succeeds even when nothing was
    // unread, since it reports that the statement ran and not how many rows changed.
    return _run(QStringLiteral(
                    "UPDATE messages SET is_read = 1 WHERE recipient_id = ? AND sender_id = ? AND is_read = 0"),
                {reader, other})
        .has_value();
}

QHash<QString, int> Storage::unread_counts(const QString& reader)
{
    QHash<QString, int> counts;
    // Senders with nothing unread have no group and so no entry; a caller must read a missing key
    // as zero.
    auto q = _run(QStringLiteral("SELECT sender_id, COUNT(*) FROM messages WHERE recipient_id = ? AND is_read = 0 "
                                 "GROUP BY sender_id"),
                  {reader});
    while (q && q->next())
        counts.insert(q->value(0).toString(), q->value(1).toInt());
    return counts;
}

} // namespace server
