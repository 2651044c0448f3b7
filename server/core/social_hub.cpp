/*
 * Holds the WebSocket connections of one server and answers them with friend lists, presence and
 * notices. A socket enters through accept, waits until _hello ties it to a player, and normally
 * leaves through _on_closed, which takes it out of the maps. _clients is keyed by socket and
 * _by_player lists the sockets of each welcomed player, so a change to one usually needs the same
 * change to the other. What other servers must see goes to _storage before the matching event goes
 * on _bus, because whoever handles the event in _on_event reads storage again to build its lists.
 * _sweep runs beside this on the clock and removes connections that went silent.
 */
#include "core/social_hub.h"

#include "core/live_bus.h"
#include "core/metrics.h"
#include "core/sessions.h"
#include "core/storage.h"
#include "runtime/frame_clock.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QWebSocket>

#include <algorithm>

namespace server {

namespace {

const QString LINK_MESSAGE = QStringLiteral("Your Discord login expired. Sign in again.");
const QString UNAVAILABLE_MESSAGE = QStringLiteral("Friends are unavailable right now. The launcher keeps trying.");

// An absent or non-string "op" gives an empty string, so such a message is never taken for a
// hello.
QString _op(const QJsonObject& message)
{
    return message.value(QStringLiteral("op")).toString();
}

} // namespace

// Storage, sessions, bus, clock and metrics are kept as references and must outlive the hub. The
// first sweep runs at once, and each sweep arranges the next.
SocialHub::SocialHub(Storage& storage, Sessions& sessions, LiveBus& bus, const QString& instance_id,
                     runtime::FrameClock& clock, Metrics& metrics, QObject* parent)
    : QObject(parent), _storage(storage), _sessions(sessions), _bus(bus), _instance(instance_id), _clock(clock),
      _metrics(metrics)
{
    connect(&_bus, &LiveBus::received, this, &SocialHub::_on_event);
    _sweep();
}

SocialHub::~SocialHub()
{
    // The signals are cut before the members are destroyed, so a socket that closes late cannot
    // call _on_closed on a hub that is going away. No departure is stored or announced from here.
    const auto sockets = _clients.keys();
    for (QWebSocket* socket : sockets) {
        socket->disconnect(this);
        socket->deleteLater();
    }
}

void SocialHub::accept(std::unique_ptr<QWebSocket> owned)
{
    // Ownership passes from the unique_ptr to the Qt parent; from here on a socket is released
    // with deleteLater, never with delete, because it may still be inside one of its own signals.
    QWebSocket* socket = owned.release();
    socket->setParent(this);
    // A wrong path is turned away before the socket is in _clients and before any signal is
    // connected. _on_closed will therefore not run for it, and it has to be scheduled for deletion
    // here.
    if (socket->requestUrl().path() != u"/social") {
        socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("Unknown address."));
        socket->deleteLater();
        return;
    }
    socket->setMaxAllowedIncomingMessageSize(MAX_MESSAGE_BYTES);
    socket->setMaxAllowedIncomingFrameSize(MAX_MESSAGE_BYTES);
    Client client;
    client.socket = socket;
    client.before_hello.refilled_at = _clock.monotonic_ms();
    client.accepted_at = client.before_hello.refilled_at;
    client.heard_at = client.accepted_at;
    // Two sockets can be accepted in the same millisecond, so accepted_at cannot order them; this
    // counter can, and _keep_newest sorts by it.
    client.number = ++_accepted;
    _clients.insert(socket, client);
    connect(socket, &QWebSocket::pong, this, [this, socket] { _heard(socket); });
    connect(socket, &QWebSocket::textMessageReceived, this,
            [this, socket](const QString& text) { _on_text(socket, text); });
    // Binary messages are read as UTF-8 text and take the same path, so the rate limit and the
    // hello rule hold for them too.
    connect(socket, &QWebSocket::binaryMessageReceived, this,
            [this, socket](const QByteArray& data) { _on_text(socket, QString::fromUtf8(data)); });
    connect(socket, &QWebSocket::disconnected, this, [this, socket] { _on_closed(socket); });
}

// A connection that never says who it is does not keep a slot. One sweep for
// all of them keeps the clock's timer list short however many are open.
void SocialHub::_sweep()
{
    const qint64 now = _clock.monotonic_ms();
    const qint64 too_old = now - qint64(HELLO_SECONDS * 1000);
    // Sockets are collected first and closed after the loop: closing may emit disconnected at
    // once, and _on_closed then erases from _clients, which must not happen while it is being
    // iterated.
    QList<QWebSocket*> silent;
    QList<QWebSocket*> vanished;
    for (Client& client : _clients) {
        // Before hello only the age of the connection counts, so sending other messages does not
        // extend the 30 seconds: one accepted at 5000 ms is closed by the first sweep at or after
        // 35000 ms.
        if (client.player_id.isEmpty()) {
            if (client.accepted_at <= too_old)
                silent.append(client.socket);
        } else if (now - client.heard_at >= qint64(SILENT_SECONDS * 1000)) {
            vanished.append(client.socket);
        } else if (now - client.heard_at >= qint64(PROBE_SECONDS * 1000) && !client.probed) {
            // The flag keeps the sweep, which runs every second, from pinging again each time. A
            // client last heard at 0 is pinged at 60000 ms and cut off at 90000 ms; a message or
            // pong in between goes through _heard, which restarts the count and clears the flag.
            client.probed = true;
            client.socket->ping();
        }
    }
    for (QWebSocket* socket : silent)
        socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("No hello."));
    // Nobody answers a closing handshake there: the connection just ends,
    // and the player's friends see them leave.
    for (QWebSocket* socket : vanished)
        socket->abort();
    // A player's rate is forgotten only once it is full again, so that
    // reconnecting never buys a fresh burst.
    for (auto it = _buckets.begin(); it != _buckets.end();) {
        // A player still connected here is skipped without a refill, since the next message does
        // that. After the last connection closes, an empty bucket needs 20 / 5 = 4 seconds to
        // fill, and only then is it erased.
        if (!_here(it.key()) && _refill(*it, _clock.monotonic_ms()))
            it = _buckets.erase(it);
        else
            ++it;
    }
    _sweep_dead_servers();
    _clock.after(SWEEP_SECONDS, this, [this] { _sweep(); });
}

// A server that died left its players' entries behind: whichever server
// notices first removes them and tells everyone those players left.
void SocialHub::_sweep_dead_servers()
{
    // The dead entries are gone from storage by the time the loop runs, so _online is true only
    // for players connected somewhere else. Last seen is written before the announcement, because
    // servers read storage when the event reaches them.
    for (const QString& player_id : _storage.remove_dead_instances()) {
        const auto player = _storage.player(player_id);
        if (!player || player->privacy.invisible)
            continue;
        if (!_online(player_id))
            _storage.set_seen(player_id, _clock.unix_time_ms());
        _announce(player_id);
    }
}

// Tops the bucket up for the time passed; true when it is full.
bool SocialHub::_refill(Bucket& bucket, qint64 now)
{
    // Tokens are fractional so that short gaps are not lost: 100 ms adds 0.5. A bucket at 3 after
    // 2400 ms gets 12 more and stands at 15, below 20, so the result is false. The time must move
    // with each refill, or the same interval would be credited twice.
    bucket.tokens = std::min<double>(BURST,
                                     bucket.tokens + double(now - bucket.refilled_at) / 1000.0 * REFILL_PER_SECOND);
    bucket.refilled_at = now;
    return bucket.tokens >= BURST;
}

bool SocialHub::_take_token(Client& client)
{
    const qint64 now = _clock.monotonic_ms();
    // Until hello each connection spends from its own bucket, and the hello itself is paid from
    // there. Afterwards all connections of the player share one, created full on first use, so
    // eight connections send no faster than one. The pointer into _buckets holds only until the
    // next insertion.
    Bucket* bucket = &client.before_hello;
    if (!client.player_id.isEmpty()) {
        const auto found = _buckets.find(client.player_id);
        bucket = found != _buckets.end() ? &*found : &*_buckets.insert(client.player_id, Bucket{BURST, now});
    }
    _refill(*bucket, now);
    // A refused message costs nothing, so a client that keeps sending too fast still gets 5
    // messages through per second.
    if (bucket->tokens < 1.0)
        return false;
    bucket->tokens -= 1.0;
    return true;
}

void SocialHub::_heard(QWebSocket* socket)
{
    const auto it = _clients.find(socket);
    if (it == _clients.end())
        return;
    it->heard_at = _clock.monotonic_ms();
    it->probed = false;
}

void SocialHub::_on_text(QWebSocket* socket, const QString& text)
{
    _heard(socket); // even a message over the rate says the client is there
    const auto it = _clients.find(socket);
    if (it == _clients.end() || !_take_token(*it))
        return; // over the rate: dropped
    // This is plain text rather than JSON and is answered before hello as well. It has already
    // spent a token by now, so pings count towards the rate.
    if (text == u"ping") {
        socket->sendTextMessage(QStringLiteral("pong"));
        return;
    }
    // Real time, whatever clock the server runs on: this is a measurement.
    QElapsedTimer handling;
    handling.start();
    // Malformed JSON, or JSON that is not an object, becomes an empty object here and so carries
    // no "op".
    const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
    const QString op = _op(message);
    if (op == u"hello") {
        // A second hello is ignored without an answer: a connection keeps the player it was first
        // tied to.
        if (it->player_id.isEmpty()) {
            _hello(*it, message);
            _metrics.observe_message(double(handling.nsecsElapsed()) / 1e9);
        }
        return;
    }
    if (it->player_id.isEmpty())
        return; // nothing is answered before hello
    const auto handler = _handlers().constFind(op);
    if (handler == _handlers().constEnd())
        return;
    // Whatever the database could not do is said once, as a notice: the
    // player may try again, nothing of the session is in doubt.
    const qint64 errors_before = _storage.error_count();
    (this->*handler.value())(*it, message);
    _metrics.observe_message(double(handling.nsecsElapsed()) / 1e9);
    // The handler may have led to the connection being removed, which would leave the earlier
    // iterator dangling, so the client is looked up again before the notice is sent.
    const auto still = _clients.find(socket);
    if (still != _clients.end() && _storage.error_count() > errors_before)
        _notice(*still, UNAVAILABLE_MESSAGE);
}

void SocialHub::_hello(Client& client, const QJsonObject& message)
{
    const QString session = message.value(QStringLiteral("session")).toString();
    // Unavailable has to be tested before not found. Otherwise a database outage would be reported
    // as an ended session with close code 4003, and the launcher would stop reconnecting.
    const SessionLookup lookup = _sessions.player_of(session);
    if (lookup.unavailable())
        return _try_later(client);
    if (!lookup.found()) {
        _end(client, QStringLiteral("link"), LINK_MESSAGE);
        return;
    }
    const std::optional<Player>& player = lookup.player;
    if (player->banned()) {
        _end(client, QStringLiteral("banned"), player->banned_message);
        return;
    }
    // Read before the insertion into _by_player below, after which _here is true in any case.
    const bool here_before = _here(player->id);
    client.player_id = player->id;
    client.session = session;
    client.game = message.value(QStringLiteral("client")).toString() == u"game";
    _by_player.insert(player->id, client.socket);
    _send(client.socket, {{QStringLiteral("op"), QStringLiteral("welcome")}, {QStringLiteral("id"), player->id}});
    _keep_newest(player->id);
    // A game connection gets no friend list. For a launcher the ids just read are passed on, so
    // that the arrival event need not read the friendships a second time; with nullopt
    // _changed_event_with reads them itself.
    const auto friends = client.game ? std::nullopt : _send_friends(player->id);
    // Friends hear of a player who was connected nowhere; the entry and the
    // news go to the database in one call.
    if (here_before || player->privacy.invisible)
        _store_live(player->id);
    else
        _bus.arrive(_instance, player->id, _live_entry(player->id), _changed_event_with(player->id, friends));
}

// One player's connections beyond the cap: the oldest goes, told why (its
// launcher connects again later, so the cap holds, not any one connection).
void SocialHub::_keep_newest(const QString& player_id)
{
    // A connection already told to close stays in _by_player until its disconnected signal.
    // Counting it again would push out one connection too many at the next hello.
    QList<QWebSocket*> open;
    for (QWebSocket* socket : _by_player.values(player_id)) {
        if (!_clients.value(socket).pushed_out)
            open.append(socket);
    }
    if (open.size() <= MAX_PER_PLAYER)
        return;
    std::sort(open.begin(), open.end(),
              [this](QWebSocket* a, QWebSocket* b) { return _clients.value(a).number < _clients.value(b).number; });
    // With 9 open and a cap of 8 this runs once and closes open[0], the one with the lowest
    // number.
    for (qsizetype i = 0; i < open.size() - MAX_PER_PLAYER; ++i) {
        auto it = _clients.find(open[i]);
        it->pushed_out = true;
        _notice(*it, QStringLiteral("You are connected from too many places at once: this one was closed."));
        open[i]->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("Too many connections."));
    }
}

// Says why and closes with 4003: the launcher stops reconnecting.
void SocialHub::_end(Client& client, const QString& reason, const QString& message)
{
    // The message goes out before the close, since nothing can be sent afterwards. The client
    // stays in both maps until _on_closed runs.
    _send(client.socket, {{QStringLiteral("op"), QStringLiteral("error")},
                          {QStringLiteral("reason"), reason},
                          {QStringLiteral("message"), message}});
    client.socket->close(QWebSocketProtocol::CloseCode(CLOSE_SESSION_ENDED), reason);
}

// Not welcomed for want of the database: the launcher hears why and, since
// the close is not the one that ends a session, connects again later.
void SocialHub::_try_later(Client& client)
{
    _notice(client, UNAVAILABLE_MESSAGE);
    client.socket->close(QWebSocketProtocol::CloseCode(CLOSE_TRY_AGAIN_LATER), QStringLiteral("Try again later."));
}

bool SocialHub::_session_alive(Client& client)
{
    // False does not always mean the connection was ended: when the lookup is unavailable it stays
    // open, so a database outage does not throw out players whose sessions may be good.
    const SessionLookup lookup = _sessions.player_of(client.session);
    if (lookup.unavailable())
        return false; // the operation's caller says so
    const std::optional<Player>& player = lookup.player;
    if (!lookup.found()) {
        _end(client, QStringLiteral("link"), LINK_MESSAGE);
        return false;
    }
    if (player->banned()) {
        _end(client, QStringLiteral("banned"), player->banned_message);
        return false;
    }
    return true;
}

void SocialHub::_on_closed(QWebSocket* socket)
{
    const auto it = _clients.find(socket);
    if (it == _clients.end())
        return;
    // Copied out because the erase below destroys the client. The erase comes before everything
    // that counts connections: _here, _live_entry and _online must see the player without this
    // socket.
    const QString player_id = it->player_id;
    const bool game = it->game;
    _clients.erase(it);
    socket->deleteLater();
    if (player_id.isEmpty())
        return;
    // Removes this one pair only; the player's other sockets stay listed. With the last of them
    // the cached friend list goes too, so a later connection starts from a fresh read.
    _by_player.remove(player_id, socket);
    if (!_here(player_id))
        _friend_lists.remove(player_id);
    // A player may run several games, and what they reported is kept under the player, not the
    // socket. It is dropped only when the last game connection is gone.
    bool game_left = false;
    for (QWebSocket* other : _by_player.values(player_id))
        game_left = game_left || _clients.value(other).game;
    if (game && !game_left)
        _game_presence.remove(player_id);
    _store_live(player_id);
    // Only a player known to be invisible leaves quietly; when the player cannot be read, the
    // departure is still announced.
    const auto player = _storage.player(player_id);
    if (player && player->privacy.invisible)
        return; // friends saw nothing arrive, so nothing leaves
    if (!_online(player_id))
        _storage.set_seen(player_id, _clock.unix_time_ms());
    _announce(player_id);
}

void SocialHub::_send(QWebSocket* socket, const QJsonObject& message)
{
    socket->sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
}

// Sends to every launcher connection of the player (or every game connection).
bool SocialHub::_send_to_player(const QString& player_id, const QJsonObject& message, bool games)
{
    bool sent = false;
    const QString text = QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact));
    // The send stands to the left of "|| sent" so that it runs for each matching socket; the other
    // way round, the first success would skip the rest. The result is true when at least one
    // connection took the text.
    for (QWebSocket* socket : _by_player.values(player_id)) {
        if (_clients.value(socket).game == games && socket->isValid())
            sent = socket->sendTextMessage(text) > 0 || sent;
    }
    return sent;
}

void SocialHub::_notice(Client& client, const QString& text)
{
    _send(client.socket, {{QStringLiteral("op"), QStringLiteral("notice")}, {QStringLiteral("message"), text}});
}

void SocialHub::_refuse(Client& client, const QString& reason, const QString& text)
{
    _send(client.socket, {{QStringLiteral("op"), QStringLiteral("error")},
                          {QStringLiteral("reason"), reason},
                          {QStringLiteral("message"), text}});
}

bool SocialHub::_here(const QString& player_id) const
{
    return _by_player.contains(player_id);
}

// Connected to any server.
bool SocialHub::_online(const QString& player_id)
{
    // The connections held here are checked first, so storage is asked only when there are none.
    return _here(player_id) || !_storage.live(player_id).isEmpty();
}

Presence SocialHub::_live(const QString& player_id)
{
    return _merged(player_id, _storage.live(player_id));
}

// What the player's entries on all servers add up to: online anywhere, in
// game where a game reported last.
Presence SocialHub::_merged(const QString& player_id, const QList<LiveEntry>& entries) const
{
    // A standing presence shows only while the player has no live entry on any server; with
    // neither, a default Presence is returned.
    if (entries.isEmpty())
        return _standing.value(player_id);
    Presence shown;
    shown.status = QStringLiteral("online");
    const LiveEntry* game = nullptr;
    for (const LiveEntry& entry : entries) {
        // Of two games reported since 100 and since 250 the second is shown; on equal times the
        // first found stays. An entry with launchers only, or with a game in another status, adds
        // nothing beyond "online".
        if (entry.games > 0 && entry.status == u"in_game" && (!game || entry.since > game->since))
            game = &entry;
    }
    if (game) {
        shown.status = game->status;
        shown.activity = game->activity;
        shown.detail = game->detail;
        shown.since = game->since;
        if (game->room_capacity > 0)
            shown.room = Room{game->room_players, game->room_capacity, game->room_code};
    }
    return shown;
}

// Writes what this server holds of the player for the others to see.
void SocialHub::_store_live(const QString& player_id)
{
    _storage.set_live(_instance, player_id, _live_entry(player_id));
}

LiveEntry SocialHub::_live_entry(const QString& player_id) const
{
    LiveEntry entry;
    // Two launchers and one game give launchers 2 and games 1. These counts come straight from the
    // maps, so callers must update the maps before storing the entry.
    for (QWebSocket* socket : _by_player.values(player_id))
        ++(_clients.value(socket).game ? entry.games : entry.launchers);
    const auto game = _game_presence.constFind(player_id);
    if (game != _game_presence.constEnd() && entry.games > 0) {
        entry.status = game->status;
        entry.activity = game->activity;
        entry.detail = game->detail;
        entry.since = game->since;
        if (game->room) {
            entry.room_players = game->room->players;
            entry.room_capacity = game->room->capacity;
            entry.room_code = game->room->code;
        }
    }
    return entry;
}

std::optional<QStringList> SocialHub::_send_friends(const QString& player_id)
{
    // Events name players who may be connected elsewhere, so callers pass any id and this test
    // ends the work before storage is read.
    if (!_here(player_id))
        return std::nullopt;
    QJsonArray friends;
    QStringList ids;
    const QList<FriendRow> rows = _storage.friend_rows(player_id);
    // Asked at once, before request_rows makes another storage call, so that the answer is about
    // the friend rows.
    const bool read = !_storage.failed();
    for (const FriendRow& row : rows) {
        friends.append(presence::friend_record(row.player, _merged(row.player.id, row.live), row.unread));
        ids.append(row.player.id);
    }
    const auto records = [](const QList<RequestRow>& rows) {
        QJsonArray list;
        for (const RequestRow& row : rows)
            list.append(QJsonObject{{QStringLiteral("id"), row.id}, {QStringLiteral("name"), row.name}});
        return list;
    };
    const Storage::Requests requests = _storage.request_rows(player_id);
    FriendList& list = _friend_lists[player_id];
    list = {friends, records(requests.incoming), records(requests.outgoing)};
    _send_to_player(player_id,
                    {{QStringLiteral("op"), QStringLiteral("friends")},
                     {QStringLiteral("friends"), list.friends},
                     {QStringLiteral("incoming"), list.incoming},
                     {QStringLiteral("outgoing"), list.outgoing}},
                    false);
    // An empty list means the player has no friends, while nullopt means they could not be read.
    // _changed_event_with treats the two differently.
    return read ? std::optional<QStringList>(ids) : std::nullopt;
}

// The friend list again with its unread counts read anew.
void SocialHub::_send_unread(const QString& player_id)
{
    const auto cached = _friend_lists.find(player_id);
    if (cached == _friend_lists.end()) {
        _send_friends(player_id);
        return;
    }
    // Only the counts are read, not the whole list. A friend missing from the result gets 0, which
    // clears a count that was shown before.
    const QHash<QString, int> unread = _storage.unread_counts(player_id);
    for (qsizetype i = 0; i < cached->friends.size(); ++i) {
        // toObject gives a copy, so the changed record has to be put back into the array with
        // replace.
        QJsonObject record = cached->friends.at(i).toObject();
        record.insert(QStringLiteral("unread"), unread.value(record.value(QStringLiteral("id")).toString()));
        cached->friends.replace(i, record);
    }
    _send_to_player(player_id,
                    {{QStringLiteral("op"), QStringLiteral("friends")},
                     {QStringLiteral("friends"), cached->friends},
                     {QStringLiteral("incoming"), cached->incoming},
                     {QStringLiteral("outgoing"), cached->outgoing}},
                    false);
}

// To the friends connected here.
void SocialHub::_send_friends_to_friends(const QString& player_id)
{
    for (const auto& [friend_id, since] : _storage.friendships(player_id))
        _send_friends(friend_id);
}

void SocialHub::_refresh(const QString& player_id)
{
    // This renews the player's own list, while _announce renews the lists of the player's friends.
    _bus.publish({{QStringLiteral("k"), QStringLiteral("friends")}, {QStringLiteral("p"), player_id}});
}

// The event names the player's friends when they fit in one notification,
// so that a server holding none of them has nothing to look up.
void SocialHub::_announce(const QString& player_id, std::optional<QStringList> friend_ids)
{
    _bus.publish(_changed_event_with(player_id, std::move(friend_ids)));
}

QJsonObject SocialHub::_changed_event_with(const QString& player_id, std::optional<QStringList> friend_ids)
{
    QJsonObject event = changed_event(player_id);
    // If this read fails too, friend_ids stays empty of a value and the event goes out without
    // "f"; each server then looks the friendships up itself.
    if (!friend_ids) {
        QStringList read;
        for (const auto& [friend_id, since] : _storage.friendships(player_id))
            read.append(friend_id);
        if (!_storage.failed())
            friend_ids = read;
    }
    QJsonArray friends;
    qsizetype bytes = 0;
    for (const QString& friend_id : friend_ids.value_or(QStringList{})) {
        friends.append(friend_id);
        // The 3 stands for two quotes and a comma around each id in the JSON. With ids of 32
        // characters, 171 friends come to 5985 and are named, while 172 come to 6020 and are left
        // out.
        bytes += friend_id.size() + 3;
    }
    // A player without friends still gets an empty "f", which tells receivers that there is nobody
    // to update and no lookup to make.
    if (friend_ids && bytes <= MAX_NAMED_FRIENDS_BYTES)
        event.insert(QStringLiteral("f"), friends);
    return event;
}

QJsonObject SocialHub::changed_event(const QString& player_id)
{
    return {{QStringLiteral("k"), QStringLiteral("changed")}, {QStringLiteral("p"), player_id}};
}

QJsonObject SocialHub::refuse_event(const QString& player_id, const QString& reason, const QString& message)
{
    return {{QStringLiteral("k"), QStringLiteral("refuse")},
            {QStringLiteral("p"), player_id},
            {QStringLiteral("reason"), reason},
            {QStringLiteral("message"), message}};
}

QJsonObject SocialHub::check_event(const QString& player_id)
{
    return {{QStringLiteral("k"), QStringLiteral("check")}, {QStringLiteral("p"), player_id}};
}

// What any server sent, for the connections held here.
void SocialHub::_on_event(const QJsonObject& event)
{
    const QString kind = event.value(QStringLiteral("k")).toString();
    const QString player_id = event.value(QStringLiteral("p")).toString();
    if (kind == u"changed") {
        const QJsonValue named = event.value(QStringLiteral("f"));
        // A missing "f" is not an empty one: here the friends are unknown and must be read from
        // storage.
        if (!named.isArray())
            return _send_friends_to_friends(player_id);
        for (const QJsonValue& friend_id : named.toArray())
            _send_friends(friend_id.toString()); // only those connected here
    } else if (kind == u"friends") {
        _send_friends(player_id);
    } else if (kind == u"send") {
        _send_to_player(player_id, event.value(QStringLiteral("m")).toObject(),
                        event.value(QStringLiteral("games")).toBool());
    } else if (kind == u"dm") {
        const QString to = event.value(QStringLiteral("to")).toString();
        // Each side sees the other's id in "with": for a message from A to B, B's launchers get
        // "with" A, then the same object is changed so that A's launchers get "with" B.
        QJsonObject dm{{QStringLiteral("op"), QStringLiteral("dm")},
                       {QStringLiteral("with"), player_id},
                       {QStringLiteral("message"), event.value(QStringLiteral("m"))}};
        _send_to_player(to, dm, false);
        dm.insert(QStringLiteral("with"), to);
        _send_to_player(player_id, dm, false); // the echo, to each of the sender's launchers
        _send_unread(to);                      // their unread count moved
    } else if (kind == u"refuse") {
        // values returns a separate list, so the loop stays valid even if a close removes entries
        // from _by_player; for the same reason each socket is looked up again in _clients.
        for (QWebSocket* socket : _by_player.values(player_id)) {
            const auto it = _clients.find(socket);
            if (it != _clients.end())
                _end(*it, event.value(QStringLiteral("reason")).toString(),
                     event.value(QStringLiteral("message")).toString());
        }
    } else if (kind == u"check") {
        for (QWebSocket* socket : _by_player.values(player_id)) {
            const auto it = _clients.find(socket);
            // The result is not needed: a session that ended or a banned player is closed inside
            // the call, and the others carry on.
            if (it != _clients.end())
                _session_alive(*it);
        }
    }
}

void SocialHub::database_back(const QStringList& gone)
{
    // The order matters. Entries of all players here are written first, because the lists sent
    // next are merged from storage and players here may be friends of each other. Only then are
    // friends elsewhere told to read.
    const QStringList here = _by_player.uniqueKeys();
    for (const QString& player_id : here)
        _store_live(player_id);
    for (const QString& player_id : here)
        _send_friends(player_id);
    // Players here come first and those in gone are added unless already present, so somebody who
    // reconnected meanwhile is announced once.
    QStringList told = here;
    for (const QString& player_id : gone) {
        if (!told.contains(player_id))
            told.append(player_id);
    }
    for (const QString& player_id : std::as_const(told)) {
        const auto player = _storage.player(player_id);
        if (!player || player->privacy.invisible)
            continue;
        if (!_online(player_id))
            _storage.set_seen(player_id, _clock.unix_time_ms());
        _announce(player_id);
    }
}

SocialHub::Counts SocialHub::connection_counts() const
{
    Counts counts;
    // The empty id is tested first because game is still false before hello; otherwise waiting
    // connections would be counted as launchers.
    for (const Client& client : _clients)
        ++(client.player_id.isEmpty() ? counts.waiting : client.game ? counts.games : counts.launchers);
    return counts;
}

void SocialHub::set_standing_presence(const QString& player_id, const Presence& presence)
{
    // Kept in this server's memory and sent straight to friends connected here, without storage or
    // the bus, so other servers do not learn of it.
    _standing.insert(player_id, presence);
    _send_friends_to_friends(player_id);
}

void SocialHub::player_changed(const QString& player_id)
{
    // Two events are needed: the first renews the player's own list, the second the lists of
    // friends.
    _refresh(player_id);
    _announce(player_id);
}

void SocialHub::refuse_player(const QString& player_id, const QString& reason, const QString& message)
{
    // No socket is closed directly here: connections on this server are reached through _on_event,
    // like those on the others.
    _bus.publish(refuse_event(player_id, reason, message));
}

void SocialHub::check_sessions(const QString& player_id)
{
    _bus.publish(check_event(player_id));
}

} // namespace server
