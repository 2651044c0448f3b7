#pragma once

#include "core/presence.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QMultiHash>
#include <QObject>
#include <QStringList>

#include <memory>
#include <optional>

class QWebSocket;
namespace runtime {
class FrameClock;
}

namespace server {

class LiveBus;
class Metrics;
class Sessions;
class Storage;
struct LiveEntry;
struct Player;

// The live social service at "/social": one WebSocket per launcher (and per
// running game, which says hello with "client": "game"). Friends, requests,
// direct messages, presence, invites and room joins.
//
// Several servers on one database are one service: each keeps its own
// connections, writes what its players are doing to the database, and
// sends every change as an event on the bus, which every server (this one
// too) handles for the connections it holds.
class SocialHub : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 MAX_MESSAGE_BYTES = 16 * 1024;
    static constexpr double HELLO_SECONDS = 30.0;
    // A launcher sends "ping" this often. A welcomed connection silent for
    // two of these is sent a WebSocket ping (which any client's stack
    // answers); one silent for three is taken for a launcher that vanished
    // without closing, and cut off.
    static constexpr double LAUNCHER_PING_SECONDS = 30.0;
    static constexpr double PROBE_SECONDS = 2 * LAUNCHER_PING_SECONDS;
    static constexpr double SILENT_SECONDS = 3 * LAUNCHER_PING_SECONDS;
    static constexpr double SWEEP_SECONDS = 1.0; // how often silent connections are looked for
    static constexpr int BURST = 20;             // messages a client may send at once
    static constexpr double REFILL_PER_SECOND = 5.0;
    static constexpr int HISTORY_LIMIT = 100;
    // Connections of one player on one server, launchers and games
    // together: one more closes the oldest, with a notice. Every one of them
    // receives the player's friend list at each change.
    static constexpr int MAX_PER_PLAYER = 8;
    static constexpr int CLOSE_SESSION_ENDED = 4003;
    // Not 4003: the launcher connects again after its usual wait. (1013 says
    // the same, yet many WebSocket clients take it for a protocol error.)
    static constexpr int CLOSE_TRY_AGAIN_LATER = 4503;
    static constexpr int MAX_DM = 500;
    static constexpr int MAX_QUERY = 40;
    // A database notification carries under 8000 bytes.
    static constexpr qsizetype MAX_NAMED_FRIENDS_BYTES = 6000;

    SocialHub(Storage& storage, Sessions& sessions, LiveBus& bus, const QString& instance_id,
              runtime::FrameClock& clock, Metrics& metrics, QObject* parent = nullptr);
    ~SocialHub() override;

    void accept(std::unique_ptr<QWebSocket> socket);

    // A player who is not connected (a demo friend) shown with this presence.
    void set_standing_presence(const QString& player_id, const Presence& presence);
    // Re-sends friend lists after a change the hub did not make itself.
    void player_changed(const QString& player_id);
    // Ends every connection of the player, on every server, with an error
    // and close code 4003.
    void refuse_player(const QString& player_id, const QString& reason, const QString& message);
    // Ends the player's connections whose session has ended, on every server.
    void check_sessions(const QString& player_id);
    // The database answers again after its connection was lost: what this
    // server holds is written anew, its players get their lists again, and
    // friends everywhere hear of them and of `gone`, the players whose
    // entries here were removed meanwhile.
    void database_back(const QStringList& gone);

    // Events on the bus, as sent by any server.
    static QJsonObject changed_event(const QString& player_id);
    static QJsonObject refuse_event(const QString& player_id, const QString& reason, const QString& message);
    static QJsonObject check_event(const QString& player_id);

    int connection_count() const { return int(_clients.size()); }
    struct Counts {
        int launchers = 0;
        int games = 0;
        int waiting = 0; // no hello yet
    };
    Counts connection_counts() const;

private:
    struct Bucket {
        double tokens = BURST;
        qint64 refilled_at = 0;
    };
    struct Client {
        QWebSocket* socket = nullptr;
        QString player_id; // empty until hello
        QString session;
        bool game = false;
        Bucket before_hello; // after hello, the player's bucket counts
        qint64 accepted_at = 0;
        qint64 number = 0;       // in the order accepted
        qint64 heard_at = 0;     // the last message or pong received
        bool probed = false;     // sent a ping since
        bool pushed_out = false; // closed for a newer connection of the player
    };
    using Handler = void (SocialHub::*)(Client&, const QJsonObject&);

    // Connections (social_hub.cpp).
    void _on_text(QWebSocket* socket, const QString& text);
    void _on_closed(QWebSocket* socket);
    void _heard(QWebSocket* socket);
    void _sweep();
    bool _take_token(Client& client);
    bool _refill(Bucket& bucket, qint64 now);
    void _hello(Client& client, const QJsonObject& message);
    void _end(Client& client, const QString& reason, const QString& message);
    void _try_later(Client& client);
    void _keep_newest(const QString& player_id);
    bool _session_alive(Client& client);
    void _send(QWebSocket* socket, const QJsonObject& message);
    bool _send_to_player(const QString& player_id, const QJsonObject& message, bool games);
    void _notice(Client& client, const QString& text);
    void _refuse(Client& client, const QString& reason, const QString& text);
    bool _here(const QString& player_id) const;
    bool _online(const QString& player_id);
    Presence _live(const QString& player_id);
    Presence _merged(const QString& player_id, const QList<LiveEntry>& entries) const;
    void _store_live(const QString& player_id);
    LiveEntry _live_entry(const QString& player_id) const;
    // Sends the friend list to the player's launchers here; the friends' ids
    // when it was read.
    std::optional<QStringList> _send_friends(const QString& player_id);
    void _send_unread(const QString& player_id);
    void _send_friends_to_friends(const QString& player_id);
    // Through the bus: every server refreshes what its connections show.
    void _refresh(const QString& player_id);
    // Tells every server (and so the friends) that the player changed; with
    // `friend_ids` when just read.
    void _announce(const QString& player_id, std::optional<QStringList> friend_ids = std::nullopt);
    QJsonObject _changed_event_with(const QString& player_id, std::optional<QStringList> friend_ids);
    void _on_event(const QJsonObject& event);
    void _sweep_dead_servers();

    // Operations (social_ops.cpp).
    static const QHash<QString, Handler>& _handlers();
    std::optional<Player> _friend_of(Client& client, const QJsonObject& message, const char* key);
    void _sync(Client& client, const QJsonObject& message);
    void _friend_add(Client& client, const QJsonObject& message);
    void _friend_accept(Client& client, const QJsonObject& message);
    void _friend_decline(Client& client, const QJsonObject& message);
    void _friend_remove(Client& client, const QJsonObject& message);
    void _dm(Client& client, const QJsonObject& message);
    void _history(Client& client, const QJsonObject& message);
    void _read(Client& client, const QJsonObject& message);
    void _invite(Client& client, const QJsonObject& message);
    void _join(Client& client, const QJsonObject& message);
    void _presence(Client& client, const QJsonObject& message);
    std::optional<Player> _find_player(const QString& query, QString& why_not);

    Storage& _storage;
    Sessions& _sessions;
    LiveBus& _bus;
    QString _instance;
    runtime::FrameClock& _clock;
    Metrics& _metrics;
    QHash<QWebSocket*, Client> _clients;
    qint64 _accepted = 0;
    QMultiHash<QString, QWebSocket*> _by_player;
    QHash<QString, Presence> _game_presence; // reported by running games
    QHash<QString, Presence> _standing;      // demo friends
    QHash<QString, Bucket> _buckets;         // one rate per player, however many connections
    // The friend list last sent to each player here. Every change to what it
    // shows but the unread counts comes as an event that sends it whole again;
    // a direct message only moves a count.
    struct FriendList {
        QJsonArray friends;
        QJsonArray incoming;
        QJsonArray outgoing;
    };
    QHash<QString, FriendList> _friend_lists;
};

} // namespace server
