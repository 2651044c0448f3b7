#pragma once

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMultiHash>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

class QSqlQuery;

namespace server {

// The player's privacy choices, with the defaults of a new account.
struct Privacy {
    QString requests = QStringLiteral("everyone"); // "everyone" or "nobody"
    QString messages = QStringLiteral("friends");  // "friends" or "nobody"
    bool activity = true;
    bool invisible = false;

    QJsonObject to_json() const;
};

struct Player {
    QString id;       // the public id: the provider's user id, or a numeric demo id
    QString provider; // "discord", "dev" or "demo"
    QString provider_key;
    QString name;
    QString avatar;
    qint64 created_at = 0;
    qint64 seen_at = 0;
    Privacy privacy;
    QString banned_reason;
    QString banned_message;

    bool banned() const { return !banned_reason.isEmpty(); }
};

// One browser sign-in, keyed by the launcher's state.
struct SignInRecord {
    QString state;
    qint64 created_at = 0;
    QString status; // "started", "ok" or "error"
    QString player_id;
    QString message;
    QString nonce; // binds the provider's callback to the browser that started it
};

struct StoredMessage {
    QString from;
    QString to;
    QString text;
    qint64 at = 0;
};

// A friend request with the other player's name ("" once they are gone).
struct RequestRow {
    QString id;
    QString name;
};

// What one running server holds of a player: their open connections and
// what their game there reports.
struct LiveEntry {
    int launchers = 0;
    int games = 0;
    QString status; // "in_game" once a game reported, else ""
    QString activity;
    QString detail;
    qint64 since = 0;
    int room_players = 0; // no room when room_capacity is 0
    int room_capacity = 0;
    QString room_code;
};

// A friend as their friend list shows them.
struct FriendRow {
    Player player;
    qint64 since = 0;
    int unread = 0;        // messages from them the player has not read
    QList<LiveEntry> live; // their entries on every running server, oldest first
};

// The server's database. SQLite by default; the schema and every query are
// plain SQL that PostgreSQL runs as well. Every value is a bound parameter.
class Storage {
public:
    Storage();
    ~Storage();
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;

    // `location` is a SQLite file path or a "postgresql://" URL (its password,
    // if any, given apart). Runs the schema migrations. Returns "" or a sentence.
    QString open(const QString& location, const QString& password = {});
    int schema_version();

    // The connection to the database. A PostgreSQL connection that is found
    // gone (the database restarted, or ended this connection) is marked
    // lost: statements then fail at once, without waiting on the network,
    // until reconnect() opens a new one. `on_lost` runs once per loss, after
    // the failing statement, for whoever brings it back.
    [[nodiscard]] bool connected() const { return !_lost; }
    void set_on_lost(std::function<void()> on_lost) { _on_lost = std::move(on_lost); }
    // Opens a new connection, listening again on every channel listened to.
    // Returns "" or a sentence.
    [[nodiscard]] QString reconnect();
    // A statement that needs nothing and must reach the database.
    [[nodiscard]] bool ping();
    // The database's own clock (PostgreSQL), in milliseconds since the epoch.
    [[nodiscard]] std::optional<qint64> database_time_ms();
    // Statements the database refused or could not be asked, and new
    // connections after a loss, since the start.
    qint64 error_count() const { return _errors; }
    qint64 reconnect_count() const { return _reconnects; }

    // Players.
    std::optional<Player> player(const QString& id);
    std::optional<Player> player_by_identity(const QString& provider, const QString& key);
    QList<Player> players_named(const QString& name);
    bool add_player(const Player& player);
    bool update_profile(const QString& id, const QString& name, const QString& avatar);
    bool set_privacy(const QString& id, const Privacy& privacy);
    bool set_ban(const QString& id, const QString& reason, const QString& message);
    bool set_seen(const QString& id, qint64 at);

    // Sessions, by the hash of their token.
    bool add_session(const QString& token_hash, const QString& player_id, qint64 now);
    // The session's player when it was used within `idle_ms`; marks it used.
    // A use is written at most once per use step (a tenth of the idle time,
    // at most a minute), and a session ends once unused for the idle time
    // plus one step.
    std::optional<QString> session_player(const QString& token_hash, qint64 now, qint64 idle_ms);
    // The same, with the session's player read along.
    std::optional<Player> session_owner(const QString& token_hash, qint64 now, qint64 idle_ms);
    static constexpr qint64 MAX_USE_STEP_MS = 60 * 1000;
    static qint64 use_step_ms(qint64 idle_ms);
    bool remove_session(const QString& token_hash);
    int remove_sessions_of(const QString& player_id);
    int remove_idle_sessions(qint64 used_before);

    // Sign-ins.
    std::optional<SignInRecord> sign_in(const QString& state);
    bool insert_sign_in(const SignInRecord& record); // false when the state exists
    bool finish_sign_in(const QString& state, const QString& status, const QString& player_id, const QString& message);
    std::optional<SignInRecord> sign_in_by_nonce(const QString& nonce);
    // Marks a finished sign-in as used; true only for the one call that did.
    bool claim_sign_in(const QString& state);
    // Sign-ins begun before `spent_before` keep only their state, marked
    // "spent", so that they can never issue a session; those begun before
    // `forgotten_before` are removed.
    bool retire_sign_ins(qint64 spent_before, qint64 forgotten_before);

    // Live state shared by every running server on this database.
    bool postgres() const { return _postgres; }
    // Records this running server; on SQLite (one server per file) first
    // drops what an earlier run left.
    bool register_instance(const QString& instance_id, qint64 now);
    // After a new connection: the server's record names the new connection
    // (it is made again when another server took this one for dead), and the
    // entries it held are removed; the players they named are returned.
    std::optional<QStringList> rejoin_instance(const QString& instance_id, qint64 now);
    // Stores (or, with no connection left, removes) a player's entry here.
    bool set_live(const QString& instance_id, const QString& player_id, const LiveEntry& entry);
    // Stores the entry of a player who just connected here; on PostgreSQL,
    // sends `event` to the listeners of `channel` in the same call unless
    // another server holds the player already. True when one does.
    std::optional<bool> arrive_live(const QString& instance_id, const QString& player_id, const LiveEntry& entry,
                                    const QString& channel = {}, const QString& event = {});
    // The player's entries on every running server.
    QList<LiveEntry> live(const QString& player_id);
    // Removes the entries of servers whose database connection is gone (a
    // server that died): the players they held, for their friends to hear.
    QStringList remove_dead_instances();

    // Database notifications (PostgreSQL): `payload` to every listener of
    // `channel`, at the commit when in a transaction.
    bool notify(const QString& channel, const QString& payload);
    bool listen(const QString& channel);
    class QSqlDriver* driver() const;
    bool begin();
    bool commit();
    void rollback();

    // True when the last statement failed (the database, not the data, said no).
    bool failed() const { return _failed; }

    // Friends and requests (both directions of a friendship are stored).
    QList<QPair<QString, qint64>> friendships(const QString& id); // friend id, since
    bool are_friends(const QString& a, const QString& b);
    bool add_friendship(const QString& a, const QString& b, qint64 now);
    bool remove_friendship(const QString& a, const QString& b);
    bool has_request(const QString& from, const QString& to);
    bool add_request(const QString& from, const QString& to, qint64 now);
    // A friend request from `from` to `to`, as one step however many
    // servers make requests at once: a request the other sent first is
    // answered (a friendship), else the request is stored when
    // `may_request` (the other takes requests).
    enum class RequestOutcome { Requested, Befriended, AlreadyFriends, Refused, Failed };
    [[nodiscard]] RequestOutcome request_friend(const QString& from, const QString& to, qint64 now, bool may_request);
    bool remove_request(const QString& from, const QString& to);
    QStringList incoming_requests(const QString& id);
    QStringList outgoing_requests(const QString& id);
    // The player's friends with their unread counts and live entries, in the
    // order befriended; and the requests to and from the player with the
    // other's name. One statement each, however many friends.
    QList<FriendRow> friend_rows(const QString& id);
    struct Requests {
        QList<RequestRow> incoming;
        QList<RequestRow> outgoing;
    };
    Requests request_rows(const QString& id);

    // Direct messages.
    bool add_message(const QString& from, const QString& to, const QString& text, qint64 at);
    // A direct message from `from` to their friend `to`, kept when `to`
    // takes messages; on PostgreSQL `event` goes to every listener of
    // `channel` with it, in the same transaction, all in one round trip.
    struct SendResult {
        enum class Outcome { Sent, NotFriends, Refused, Failed } outcome;
        QString name; // of the friend who refused
    };
    SendResult send_message(const QString& from, const QString& to, const QString& text, qint64 at,
                            const QString& channel = {}, const QString& event = {});
    // The last `limit` messages between the two, oldest first.
    QList<StoredMessage> history(const QString& a, const QString& b, int limit);
    bool mark_read(const QString& reader, const QString& other);
    QHash<QString, int> unread_counts(const QString& reader);

private:
    QSqlDatabase _db() const;
    QString _migrate(bool postgres);
    // What one statement answered. Statements with values are prepared once
    // per connection and kept (on PostgreSQL a fresh one costs a round trip
    // to prepare it and one to free it); the answer is let go when this goes,
    // so that a read never holds the database's view of the data open.
    class Result {
    public:
        Result() = default; // the statement failed
        explicit Result(std::unique_ptr<QSqlQuery> own);
        Result(QSqlQuery* kept, bool* in_use);
        Result(Result&& other) noexcept;
        Result& operator=(Result&& other) noexcept;
        ~Result();

        explicit operator bool() const { return _query != nullptr; }
        bool has_value() const { return _query != nullptr; }
        QSqlQuery* operator->() const { return _query; }
        QSqlQuery& operator*() const { return *_query; }

    private:
        void _release();
        std::unique_ptr<QSqlQuery> _own;
        QSqlQuery* _query = nullptr;
        bool* _in_use = nullptr; // the kept statement's mark, cleared on release
    };
    struct Prepared {
        std::unique_ptr<QSqlQuery> query;
        bool in_use = false;
    };
    Result _run(const QString& sql, const QVariantList& values = {});
    Result _run_fresh(const QString& sql, const QVariantList& values);
    bool _bind_and_exec(QSqlQuery& query, const QVariantList& values);
    int _run_count(const QString& sql, const QVariantList& values);
    // A player from a row's first 13 columns; PLAYER_FIELDS names them in a
    // join with `players p`. A live entry from 9 columns from `first` on.
    static Player _player_from(const QSqlQuery& row);
    static const QString PLAYER_FIELDS;
    static LiveEntry _live_entry_from(const QSqlQuery& row, int first);
    bool _session_in_use(const QString& token_hash, qint64 used_at, qint64 now, qint64 idle_ms);
    std::optional<Player> _one_player(const QString& where, const QVariantList& values);
    SendResult _add_shared_message(const QString& from, const QString& to, const QString& text, qint64 at, bool check,
                                   const QString& channel, const QString& event);

    // A statement failed: counted, and the connection marked lost when it is gone.
    void _statement_failed(const QSqlQuery& query);

    QString _connection;
    qint64 _last_seq = 0;
    bool _failed = false;
    bool _lost = false;
    qint64 _errors = 0;
    qint64 _reconnects = 0;
    std::function<void()> _on_lost;
    QStringList _channels; // listened to, again on each new connection
    bool _postgres = false;
    bool _listening = false;
    bool _poke_queued = false;
    void _poke_notifications();
    std::unordered_map<QString, std::unique_ptr<Prepared>> _prepared; // by statement text
};

} // namespace server
