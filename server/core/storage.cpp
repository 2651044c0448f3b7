/*
 * Stores players, sessions and sign-ins in SQLite or PostgreSQL through Qt Sql, over one named
 * connection for each Storage. open comes first: it picks the driver from the location, connects
 * and brings the schema up to date. Statements then pass through _run, which keeps those with
 * values prepared under their SQL text and lends them out as a Result until that is destroyed. The
 * methods for each table turn such results into records, flags or row counts. When a PostgreSQL
 * connection is lost, _run refuses all statements until reconnect has succeeded.
 */
#include "core/storage.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QUrlQuery>

#include <utility>

namespace server {

namespace {

// Each migration moves the schema one version up. Plain SQL types only
// (TEXT, BIGINT, INTEGER) so that PostgreSQL runs the same statements.
const QList<QStringList>& _migrations()
{
    // The stored schema version is the number of entries already applied, so the order is fixed: a
    // change to the schema goes into a new entry at the end, since an edited old one is not run
    // again on existing databases. In velmora_add_message a message's seq is the larger of the
    // conversation's last seq plus one and the time times 1000. Two messages at 5000 ms thus get
    // 5000000 and 5000001, and a clock that steps back cannot reorder them.
    static const QList<QStringList> steps = {
        {
            QStringLiteral("CREATE TABLE players (id TEXT PRIMARY KEY, provider TEXT NOT NULL, "
                           "provider_key TEXT NOT NULL, name TEXT NOT NULL, name_key TEXT NOT NULL, "
                           "avatar TEXT NOT NULL, created_at BIGINT NOT NULL, seen_at BIGINT NOT NULL, "
                           "privacy_requests TEXT NOT NULL, privacy_messages TEXT NOT NULL, "
                           "privacy_activity INTEGER NOT NULL, privacy_invisible INTEGER NOT NULL, "
                           "banned_reason TEXT NOT NULL, banned_message TEXT NOT NULL, "
                           "UNIQUE (provider, provider_key))"),
            QStringLiteral("CREATE INDEX players_by_name ON players (name_key)"),
            QStringLiteral("CREATE TABLE sessions (token_hash TEXT PRIMARY KEY, player_id TEXT NOT NULL, "
                           "created_at BIGINT NOT NULL, used_at BIGINT NOT NULL)"),
            QStringLiteral("CREATE INDEX sessions_by_player ON sessions (player_id)"),
            QStringLiteral("CREATE TABLE sign_ins (state TEXT PRIMARY KEY, created_at BIGINT NOT NULL, "
                           "status TEXT NOT NULL, player_id TEXT NOT NULL, message TEXT NOT NULL, "
                           "nonce TEXT NOT NULL)"),
            QStringLiteral("CREATE TABLE friendships (player_id TEXT NOT NULL, friend_id TEXT NOT NULL, "
                           "since BIGINT NOT NULL, PRIMARY KEY (player_id, friend_id))"),
            QStringLiteral("CREATE TABLE friend_requests (from_id TEXT NOT NULL, to_id TEXT NOT NULL, "
                           "created_at BIGINT NOT NULL, PRIMARY KEY (from_id, to_id))"),
            QStringLiteral("CREATE INDEX requests_to ON friend_requests (to_id)"),
            QStringLiteral("CREATE TABLE messages (seq BIGINT NOT NULL, sender_id TEXT NOT NULL, "
                           "recipient_id TEXT NOT NULL, body TEXT NOT NULL, at BIGINT NOT NULL, "
                           "is_read INTEGER NOT NULL)"),
            QStringLiteral("CREATE INDEX messages_by_pair ON messages (sender_id, recipient_id, seq)"),
            QStringLiteral("CREATE INDEX messages_unread ON messages (recipient_id, is_read)"),
        },
        {
            // The provider's callback finds its sign-in by nonce; old ones are cleared by age.
            QStringLiteral("CREATE INDEX sign_ins_by_nonce ON sign_ins (nonce)"),
            QStringLiteral("CREATE INDEX sign_ins_by_age ON sign_ins (created_at)"),
            QStringLiteral("CREATE INDEX sessions_by_use ON sessions (used_at)"),
        },
        {
            // Who is connected to which running server, with what their game
            // reports: every instance sees every player's presence.
            QStringLiteral("CREATE TABLE live_instances (id TEXT PRIMARY KEY, backend_pid INTEGER NOT NULL, "
                           "started_at BIGINT NOT NULL)"),
            QStringLiteral("CREATE TABLE live_presence (instance_id TEXT NOT NULL, player_id TEXT NOT NULL, "
                           "launchers INTEGER NOT NULL, games INTEGER NOT NULL, status TEXT NOT NULL, "
                           "activity TEXT NOT NULL, detail TEXT NOT NULL, since BIGINT NOT NULL, "
                           "room_players INTEGER NOT NULL, room_capacity INTEGER NOT NULL, room_code TEXT NOT NULL, "
                           "PRIMARY KEY (instance_id, player_id))"),
            QStringLiteral("CREATE INDEX live_presence_by_player ON live_presence (player_id)"),
        },
        {
            // PostgreSQL: a direct message is checked, stored under its
            // conversation's lock and announced in one call (see
            // Storage::send_message). SQLite has nothing to add.
            QStringLiteral(
                "POSTGRESQL "
                "CREATE OR REPLACE FUNCTION velmora_add_message(p_pair TEXT, p_from TEXT, p_to TEXT, "
                "p_body TEXT, p_at BIGINT, p_check BOOLEAN, p_channel TEXT, p_event TEXT, "
                "OUT outcome TEXT, OUT who TEXT) LANGUAGE plpgsql AS $$\n"
                "DECLARE accepts TEXT;\n"
                "BEGIN\n"
                "    who := '';\n"
                "    IF p_check THEN\n"
                "        SELECT p.privacy_messages, p.name INTO accepts, who FROM friendships f\n"
                "            JOIN players p ON p.id = f.friend_id\n"
                "            WHERE f.player_id = p_from AND f.friend_id = p_to;\n"
                "        IF NOT FOUND THEN outcome := 'not_friends'; who := ''; RETURN; END IF;\n"
                "        IF accepts = 'nobody' THEN outcome := 'refused'; RETURN; END IF;\n"
                "    END IF;\n"
                // Each statement of the function sees what was committed before it
                // ran: the sequence follows the conversation's last message once the
                // lock is held.
                "    PERFORM pg_advisory_xact_lock(hashtext(p_pair));\n"
                "    INSERT INTO messages (seq, sender_id, recipient_id, body, at, is_read)\n"
                "        SELECT GREATEST(COALESCE(MAX(seq), 0) + 1, p_at * 1000), p_from, p_to, p_body, p_at, 0\n"
                "        FROM messages WHERE (sender_id = p_from AND recipient_id = p_to)\n"
                "            OR (sender_id = p_to AND recipient_id = p_from);\n"
                "    IF p_event <> '' THEN PERFORM pg_notify(p_channel, p_event); END IF;\n"
                "    outcome := 'sent';\n"
                "END\n$$"),
        },
        {
            // PostgreSQL: a player's first connection on a server is
            // recorded and, unless another server holds them already,
            // announced in one call (see Storage::arrive_live).
            QStringLiteral(
                "POSTGRESQL "
                "CREATE OR REPLACE FUNCTION velmora_arrive(p_instance TEXT, p_player TEXT, "
                "p_launchers INTEGER, p_games INTEGER, p_status TEXT, p_activity TEXT, p_detail TEXT, "
                "p_since BIGINT, p_room_players INTEGER, p_room_capacity INTEGER, p_room_code TEXT, "
                "p_channel TEXT, p_event TEXT) RETURNS BOOLEAN LANGUAGE plpgsql AS $$\n"
                "DECLARE elsewhere BOOLEAN;\n"
                "BEGIN\n"
                "    SELECT EXISTS (SELECT 1 FROM live_presence WHERE player_id = p_player\n"
                "        AND instance_id <> p_instance) INTO elsewhere;\n"
                "    INSERT INTO live_presence (instance_id, player_id, launchers, games, status, activity,\n"
                "        detail, since, room_players, room_capacity, room_code)\n"
                "        VALUES (p_instance, p_player, p_launchers, p_games, p_status, p_activity, p_detail,\n"
                "            p_since, p_room_players, p_room_capacity, p_room_code)\n"
                "        ON CONFLICT (instance_id, player_id) DO UPDATE SET launchers = excluded.launchers,\n"
                "            games = excluded.games, status = excluded.status, activity = excluded.activity,\n"
                "            detail = excluded.detail, since = excluded.since,\n"
                "            room_players = excluded.room_players, room_capacity = excluded.room_capacity,\n"
                "            room_code = excluded.room_code;\n"
                "    IF NOT elsewhere AND p_event <> '' THEN PERFORM pg_notify(p_channel, p_event); END IF;\n"
                "    RETURN elsewhere;\n"
                "END\n$$"),
        },
        {
            // PostgreSQL: a friend request answers the other's request to the
            // player when there is one, under the pair's lock, so that two
            // requests at once from two servers make a friendship (see
            // Storage::request_friend).
            QStringLiteral(
                "POSTGRESQL "
                "CREATE OR REPLACE FUNCTION velmora_request_friend(p_pair TEXT, p_from TEXT, p_to TEXT, "
                "p_now BIGINT, p_may_request BOOLEAN) RETURNS TEXT LANGUAGE plpgsql AS $$\n"
                "BEGIN\n"
                // Each statement after the lock sees what the other's call
                // committed before it let the lock go.
                "    PERFORM pg_advisory_xact_lock(hashtext('friends:' || p_pair));\n"
                "    IF EXISTS (SELECT 1 FROM friendships WHERE player_id = p_from AND friend_id = p_to) THEN\n"
                "        RETURN 'friends';\n"
                "    END IF;\n"
                "    DELETE FROM friend_requests WHERE from_id = p_to AND to_id = p_from;\n"
                "    IF FOUND THEN\n"
                "        INSERT INTO friendships (player_id, friend_id, since)\n"
                "            VALUES (p_from, p_to, p_now), (p_to, p_from, p_now) ON CONFLICT DO NOTHING;\n"
                "        RETURN 'befriended';\n"
                "    END IF;\n"
                "    IF NOT p_may_request THEN RETURN 'refused'; END IF;\n"
                "    INSERT INTO friend_requests (from_id, to_id, created_at) VALUES (p_from, p_to, p_now)\n"
                "        ON CONFLICT DO NOTHING;\n"
                "    RETURN 'requested';\n"
                "END\n$$"),
        },
    };
    return steps;
}

// A step's statement marked for PostgreSQL alone: its SQL, or "" on SQLite.
QString _for_database(const QString& statement, bool postgres)
{
    // The space is part of the marker, so that cutting the marker off leaves a statement that
    // begins with its first SQL word.
    static const QString marker = QStringLiteral("POSTGRESQL ");
    if (!statement.startsWith(marker))
        return statement;
    // _migrate skips an empty statement but still counts the step, so both databases arrive at the
    // same version number.
    return postgres ? statement.mid(marker.size()) : QString();
}

// Gives every Storage its own connection name. Qt keeps connections in a table by name, and adding
// one under a name already in use would replace the other's. It is atomic so that objects made on
// different threads still get different names.
QAtomicInt _connection_counter;
// Changing it would let servers with the old and the new number upgrade the same database at the
// same time.
constexpr int MIGRATION_LOCK = 0x56454c4d; // any number all servers of this kind agree on

} // namespace

// The same thirteen columns in the same order as PLAYER_COLUMNS, but with the prefix `p.` for
// joins. A query may add its own columns behind them, as session_owner does.
const QString Storage::PLAYER_FIELDS = QStringLiteral(
    "p.id, p.provider, p.provider_key, p.name, p.avatar, p.created_at, p.seen_at, p.privacy_requests, "
    "p.privacy_messages, p.privacy_activity, p.privacy_invisible, p.banned_reason, p.banned_message");

// Reads by position, so it must change together with PLAYER_FIELDS and PLAYER_COLUMNS. The query
// has to stand on a row already, which means after a next() that returned true.
Player Storage::_player_from(const QSqlQuery& q)
{
    Player p;
    p.id = q.value(0).toString();
    p.provider = q.value(1).toString();
    p.provider_key = q.value(2).toString();
    p.name = q.value(3).toString();
    p.avatar = q.value(4).toString();
    p.created_at = q.value(5).toLongLong();
    p.seen_at = q.value(6).toLongLong();
    p.privacy.requests = q.value(7).toString();
    p.privacy.messages = q.value(8).toString();
    p.privacy.activity = q.value(9).toInt() != 0;
    p.privacy.invisible = q.value(10).toInt() != 0;
    p.banned_reason = q.value(11).toString();
    p.banned_message = q.value(12).toString();
    return p;
}

namespace {

// Ends with a space because the callers append their WHERE clause directly. name_key is left out:
// it serves the search by name and is not part of a Player.
const QString PLAYER_COLUMNS = QStringLiteral(
    "SELECT id, provider, provider_key, name, avatar, created_at, seen_at, privacy_requests, "
    "privacy_messages, privacy_activity, privacy_invisible, banned_reason, banned_message FROM players ");

// Fills in the connection without opening it. The keepalive options add up to about 40 seconds: 20
// of silence, then 4 unanswered probes 5 seconds apart.
void _open_postgres(QSqlDatabase& db, const QUrl& url, const QString& password)
{
    // A database host that stops answering is noticed within a minute, and
    // a new connection is given up on after a few seconds instead of
    // holding the server for as long as the network would.
    db.setConnectOptions(
        QStringLiteral("connect_timeout=3;keepalives=1;keepalives_idle=20;keepalives_interval=5;keepalives_count=4"));
    // "?host=/run/postgresql" names the folder of the server's Unix socket.
    const QString socket_folder = QUrlQuery(url).queryItemValue(QStringLiteral("host"), QUrl::FullyDecoded);
    // Only an absolute path counts as a socket folder; with any other value the host in the URL
    // itself is used.
    db.setHostName(socket_folder.startsWith(u'/') ? socket_folder : url.host());
    // QUrl gives -1 when the URL names no port, and the driver then keeps its default.
    if (url.port() > 0)
        db.setPort(url.port());
    // Drops the slash in front: the path "/social" names the database "social".
    db.setDatabaseName(url.path().mid(1));
    db.setUserName(url.userName());
    // A password passed separately wins over one written in the URL.
    db.setPassword(password.isEmpty() ? url.password() : password);
}

// SQLite gives its log and index files the database file's permissions: a
// file made (or left) readable by its owner alone keeps all three private.
void _own_only(const QString& path)
{
    QFile file(path);
    // Made while still empty, so the permissions are already narrowed when SQLite writes the first
    // data. NewOnly makes the call fail, rather than truncate, if the file has appeared since the
    // test above.
    if (!file.exists())
        file.open(QIODevice::WriteOnly | QIODevice::NewOnly); // an empty file is an empty database
    // The two extra files can be left from an earlier run with wider permissions, so they are
    // narrowed as well when present.
    for (const QString& name : {path, path + QStringLiteral("-wal"), path + QStringLiteral("-shm")}) {
        if (QFile::exists(name))
            QFile::setPermissions(name, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
}

} // namespace

QJsonObject Privacy::to_json() const
{
    return QJsonObject{{QStringLiteral("requests"), requests},
                       {QStringLiteral("messages"), messages},
                       {QStringLiteral("activity"), activity},
                       {QStringLiteral("invisible"), invisible}};
}

Storage::Storage() : _connection(QStringLiteral("velmora-storage-%1").arg(_connection_counter.fetchAndAddRelaxed(1))) {}

Storage::~Storage()
{
    // Results borrowed from _run point into these statements, so none of them may outlive the
    // Storage.
    _prepared.clear(); // the kept statements go before their connection
    if (QSqlDatabase::contains(_connection)) {
        // Uses a temporary handle that is gone by the next line. Qt requires that no QSqlDatabase
        // object for the connection is left when it is removed.
        _db().close();
        QSqlDatabase::removeDatabase(_connection);
    }
}

// The handle is fetched by name each time instead of being kept as a member, which would get in
// the way of removeDatabase. The `false` keeps Qt from quietly reopening a closed connection, so
// reopening is left to reconnect.
QSqlDatabase Storage::_db() const
{
    return QSqlDatabase::database(_connection, false);
}

// Returns an empty text on success and otherwise a message that can be shown. The object is ready
// for statements only after success, since the schema is upgraded here too.
QString Storage::open(const QString& location, const QString& password)
{
    // Either spelling of the scheme selects PostgreSQL; everything else is taken as the path of an
    // SQLite file.
    const bool postgres = location.startsWith(QLatin1String("postgresql://"))
                          || location.startsWith(QLatin1String("postgres://"));
    const QString driver = postgres ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE");
    if (!QSqlDatabase::isDriverAvailable(driver))
        return postgres ? QStringLiteral("The PostgreSQL driver of Qt Sql is not installed (libqt6sql6-psql).")
                        : QStringLiteral("The SQLite driver of Qt Sql is not installed (libqt6sql6-sqlite).");
    // Set before the first statement, because the handling of a failed one already depends on it.
    _postgres = postgres;
    QSqlDatabase db = QSqlDatabase::addDatabase(driver, _connection);
    if (postgres) {
        _open_postgres(db, QUrl(location), password);
    } else {
        // SQLite creates a missing file but not its folder, and _own_only needs the folder to
        // create the file.
        QDir().mkpath(QFileInfo(location).absolutePath());
        _own_only(location);
        db.setDatabaseName(location);
    }
    if (!db.open())
        return QStringLiteral("Could not open the database: %1").arg(db.lastError().text());
    // These have to run before _migrate opens its transaction, as SQLite does not change the
    // journal mode inside one.
    if (!postgres) {
        // With a write-ahead log, NORMAL never corrupts the file; a power cut
        // may only lose the last moments, and it spares a flush per write.
        _run(QStringLiteral("PRAGMA journal_mode=WAL"));
        _run(QStringLiteral("PRAGMA synchronous=NORMAL"));
    }
    if (const QString error = _migrate(postgres); !error.isEmpty())
        return error;
    // Messages keep their order across restarts, also when the clock stepped back.
    if (auto q = _run(QStringLiteral("SELECT MAX(seq) FROM messages")); q && q->next())
        _last_seq = q->value(0).toLongLong();
    return {};
}

// _query is read from _own after the move, so _own must be declared before _query in the class:
// members are initialised in the order of declaration.
Storage::Result::Result(std::unique_ptr<QSqlQuery> own) : _own(std::move(own)), _query(_own.get()) {}

// Borrows a statement that _prepared owns. in_use points to the flag stored beside it, which _run
// has already set and _release clears.
Storage::Result::Result(QSqlQuery* kept, bool* in_use) : _query(kept), _in_use(in_use) {}

// Emptying the source matters: if both objects kept the pointers, the first to be destroyed would
// free the statement for reuse while the other was still reading it.
Storage::Result::Result(Result&& other) noexcept
    : _own(std::move(other._own)), _query(std::exchange(other._query, nullptr)),
      _in_use(std::exchange(other._in_use, nullptr))
{}

Storage::Result& Storage::Result::operator=(Result&& other) noexcept
{
    if (this != &other) {
        // Gives back the statement held so far before taking the new one. Assigning an empty
        // Result therefore ends a read early, which session_player and session_owner use.
        _release();
        _own = std::move(other._own);
        _query = std::exchange(other._query, nullptr);
        _in_use = std::exchange(other._in_use, nullptr);
    }
    return *this;
}

Storage::Result::~Result()
{
    _release();
}

// Can be called repeatedly: the pointers are cleared at the end, so a second call finds nothing to
// do.
void Storage::Result::_release()
{
    if (_in_use) {
        // Only a borrowed statement needs this. finish() drops the rest of its rows but keeps it
        // prepared, and clearing the flag then lets _run hand it out again. A statement the Result
        // owns is simply destroyed.
        _query->finish();
        *_in_use = false;
    }
    _own.reset();
    _query = nullptr;
    _in_use = nullptr;
}

// Values belong to the question marks in order, starting at 0. A failure is logged and counted
// here, so callers only have to pass it on.
bool Storage::_bind_and_exec(QSqlQuery& q, const QVariantList& values)
{
    for (qsizetype i = 0; i < values.size(); ++i) {
        const QVariant& value = values[i];
        // A null QString binds as SQL NULL; our columns hold empty texts instead.
        const bool null_text = value.typeId() == QMetaType::QString && value.toString().isNull();
        q.bindValue(int(i), null_text ? QVariant(QStringLiteral("")) : value);
    }
    if (!q.exec()) {
        _statement_failed(q);
        return false;
    }
    return true;
}

// Every failed statement is counted and logged, but only PostgreSQL can go on to the state of a
// lost connection, and it does so once until reconnect clears it.
void Storage::_statement_failed(const QSqlQuery& query)
{
    ++_errors;
    qWarning("database: %s", qPrintable(query.lastError().text()));
    // A refused statement leaves the connection as it was; a connection that
    // is gone stays gone, whatever is sent on it.
    if (!_postgres || _lost || _db().isOpen())
        return;
    // From here on _run answers without touching the connection. Setting it first also means one
    // loss leads to one callback, however many statements fail afterwards.
    _lost = true;
    qWarning("database: the connection is lost");
    if (_on_lost)
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [callback = _on_lost] { callback(); }, Qt::QueuedConnection);
}

// Opens the same named connection again and renews its subscriptions, returning an empty text on
// success. No Result borrowed from _run may be alive when this is called, as it points into the
// statements cleared here. That is why the loss is reported through a queued call: run directly,
// it would destroy the statement whose failure is still being handled.
QString Storage::reconnect()
{
    // The kept statements belong to the connection that is gone.
    _prepared.clear();
    QSqlDatabase db = _db();
    db.close();
    if (!db.open()) {
        ++_errors;
        return QStringLiteral("Could not open the database: %1").arg(db.lastError().text());
    }
    // Has to be cleared before listening again, because _run refuses everything while it is set.
    _lost = false;
    ++_reconnects;
    // The list is taken out and left empty first, so the loop does not walk over a list that
    // changes while channels are being added again.
    const QStringList channels = std::exchange(_channels, {});
    for (const QString& channel : channels) {
        if (!listen(channel)) {
            // Tells two failures apart: with the connection gone again the lost state returns,
            // while a refused statement on an open connection leaves it usable.
            _lost = !db.isOpen();
            return QStringLiteral("Could not listen for notifications on the new database connection.");
        }
    }
    return {};
}

// Also serves to discover a dead connection, since a failing statement goes through
// _statement_failed. Once the connection is known to be lost it returns false without any traffic.
bool Storage::ping()
{
    return _run(QStringLiteral("SELECT 1")).has_value();
}

// The database server's clock, which servers sharing one database have in common. SQLite has no
// server of its own, so there is nothing to return.
std::optional<qint64> Storage::database_time_ms()
{
    if (!_postgres)
        return std::nullopt;
    // clock_timestamp() is the time of the call itself, whereas now() would stay at the start of
    // the transaction. EPOCH counts seconds with a fraction, hence the factor of 1000.
    auto q = _run(QStringLiteral("SELECT CAST(EXTRACT(EPOCH FROM clock_timestamp()) * 1000 AS BIGINT)"));
    if (!q || !q->next())
        return std::nullopt;
    return q->value(0).toLongLong();
}

// Runs one statement and returns its answer, or an empty Result on failure. An empty Result
// differs from an answer without rows, where the Result is valid and next() returns false.
// Statements with values are kept under their SQL text, so values belong in the list: written into
// the text, each new value would add another kept statement.
Storage::Result Storage::_run(const QString& sql, const QVariantList& values)
{
    // Assumed until the statement has succeeded, so that every early return leaves it set.
    // _find_player depends on it to tell "no such player" from "no answer".
    _failed = true;
    if (_lost) {
        ++_errors;
        return {};
    }
    _poke_notifications();
    // PostgreSQL prepares only queries, not schema statements: a statement
    // without values runs as it stands (it has nothing from outside in it).
    if (values.isEmpty()) {
        auto q = std::make_unique<QSqlQuery>(_db());
        if (!q->exec(sql)) {
            _statement_failed(*q);
            return {};
        }
        _failed = false;
        return Result(std::move(q));
    }
    // A reference to the slot in the table, which is created empty for a text seen for the first
    // time.
    auto& kept = _prepared[sql];
    // Running the shared statement again would throw away the rows its present reader has not
    // fetched yet. A separate one is prepared for this call instead and is not kept.
    if (kept && kept->in_use) // read again while its last answer is still being read
        return _run_fresh(sql, values);
    if (!kept) {
        auto q = std::make_unique<QSqlQuery>(_db());
        if (!q->prepare(sql)) {
            _statement_failed(*q);
            // Removes the empty slot, so the next call prepares the statement anew. `kept` refers
            // to that slot and must not be used after this.
            _prepared.erase(sql);
            return {};
        }
        kept = std::make_unique<Prepared>();
        kept->query = std::move(q);
    }
    if (!_bind_and_exec(*kept->query, values)) {
        // The statement stays in the table for the next call. in_use was never set, so it is not
        // blocked by this failure.
        kept->query->finish();
        return {};
    }
    _failed = false;
    // Set only after success. From here the Result is responsible for clearing it, which happens
    // when it is destroyed or assigned over.
    kept->in_use = true;
    return Result(kept->query.get(), &kept->in_use);
}

// Does the same as _run for one use: the Result owns the statement, which goes away with it.
Storage::Result Storage::_run_fresh(const QString& sql, const QVariantList& values)
{
    auto q = std::make_unique<QSqlQuery>(_db());
    if (!q->prepare(sql)) {
        _statement_failed(*q);
        return {};
    }
    if (!_bind_and_exec(*q, values))
        return {};
    _failed = false;
    return Result(std::move(q));
}

// Returns -1 when the statement failed and 0 when it ran but matched nothing. Callers that compare
// with 1 treat both as "not done".
int Storage::_run_count(const QString& sql, const QVariantList& values)
{
    const auto q = _run(sql, values);
    return q ? q->numRowsAffected() : -1;
}

// Also 0 when the version cannot be read, so 0 alone does not prove that the database is new.
int Storage::schema_version()
{
    auto q = _run(QStringLiteral("SELECT version FROM schema_version"));
    return q && q->next() ? q->value(0).toInt() : 0;
}

// One transaction for the whole upgrade; on PostgreSQL it first takes a lock,
// so that several servers starting together upgrade the schema once.
QString Storage::_migrate(bool postgres)
{
    QSqlDatabase db = _db();
    // Both databases can undo changes to tables as well, so a failure in a later step brings back
    // the schema and version from before the whole upgrade.
    if (!db.transaction())
        return QStringLiteral("Could not prepare the database schema.");
    const auto fail = [&db](const QString& message) {
        db.rollback();
        return message;
    };
    // The lock belongs to the transaction and ends with its commit or rollback. It comes before
    // the version is read: a server that waited here then sees the finished version and has no
    // steps left to run.
    if (postgres && !_run(QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(MIGRATION_LOCK)))
        return fail(QStringLiteral("Could not lock the database schema."));
    if (!_run(QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)")))
        return fail(QStringLiteral("Could not prepare the database schema."));
    auto stored = _run(QStringLiteral("SELECT version FROM schema_version"));
    if (!stored)
        return fail(QStringLiteral("Could not prepare the database schema."));
    // The table holds a single row. -1 stands for a table just created without one, which gets its
    // row below, because the UPDATE after each step would otherwise change nothing.
    int version = stored->next() ? stored->value(0).toInt() : -1;
    // Ends the read before the same connection goes on to change the schema.
    stored->finish();
    if (version < 0) {
        version = 0;
        if (!_run(QStringLiteral("INSERT INTO schema_version (version) VALUES (0)")))
            return fail(QStringLiteral("Could not prepare the database schema."));
    }
    const auto& steps = _migrations();
    // A version above the number of known steps comes from a later schema: with 6 steps, a stored
    // 7 is refused instead of being used with statements that may not fit it.
    if (version > steps.size())
        return fail(QStringLiteral("The database was made by a newer server (schema %1).").arg(version));
    // The stored version is the index of the next step: from version 4 of 6 it runs steps[4] and
    // steps[5] and stores 5, then 6. An up-to-date database skips the loop.
    for (; version < steps.size(); ++version) {
        bool ok = true;
        for (const QString& step : steps[version]) {
            const QString statement = _for_database(step, postgres);
            // Once one statement has failed, the rest of the step is not sent. The whole upgrade
            // is then rolled back.
            ok = ok && (statement.isEmpty() || _run(statement).has_value());
        }
        if (!ok || !_run(QStringLiteral("UPDATE schema_version SET version = ?"), {version + 1}))
            return fail(QStringLiteral("Could not upgrade the database to schema %1.").arg(version + 1));
    }
    return db.commit() ? QString() : QStringLiteral("Could not save the database schema.");
}

// Players --------------------------------------------------------------------

std::optional<Player> Storage::_one_player(const QString& where, const QVariantList& values)
{
    // Only the fixed condition is joined into the text; the values are bound separately. A failed
    // query and a missing row both give nothing, and _failed tells them apart.
    auto q = _run(PLAYER_COLUMNS + where, values);
    if (!q || !q->next())
        return std::nullopt;
    return _player_from(*q);
}

std::optional<Player> Storage::player(const QString& id)
{
    return _one_player(QStringLiteral("WHERE id = ?"), {id});
}

std::optional<Player> Storage::player_by_identity(const QString& provider, const QString& key)
{
    return _one_player(QStringLiteral("WHERE provider = ? AND provider_key = ?"), {provider, key});
}

// Ignores upper and lower case by comparing with name_key, which add_player and update_profile
// fill with the same toLower(). All three must keep using the same conversion, or players could no
// longer be found by name.
QList<Player> Storage::players_named(const QString& name)
{
    QList<Player> found;
    // The order by ID makes the answer repeatable. Ten rows are plenty for _find_player, which
    // only asks whether there is more than one.
    auto q = _run(PLAYER_COLUMNS + QStringLiteral("WHERE name_key = ? ORDER BY id LIMIT 10"), {name.toLower()});
    while (q && q->next())
        found.append(_player_from(*q));
    return found;
}

// Returns false for an ID or a pair of provider and key that already exists, since the table
// allows each only once. Such a refusal is also logged and counted as a database error.
bool Storage::add_player(const Player& p)
{
    return _run(QStringLiteral("INSERT INTO players (id, provider, provider_key, name, name_key, avatar, "
                               "created_at, seen_at, privacy_requests, privacy_messages, privacy_activity, "
                               "privacy_invisible, banned_reason, banned_message) "
                               "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                {p.id, p.provider, p.provider_key, p.name, p.name.toLower(), p.avatar, p.created_at, p.seen_at,
                 p.privacy.requests, p.privacy.messages, int(p.privacy.activity), int(p.privacy.invisible),
                 p.banned_reason, p.banned_message})
        .has_value();
}

// name and name_key change in one statement, so the search never sees a new name with an old key.
// False means that the ID is unknown or the statement failed.
bool Storage::update_profile(const QString& id, const QString& name, const QString& avatar)
{
    return _run_count(QStringLiteral("UPDATE players SET name = ?, name_key = ?, avatar = ? WHERE id = ?"),
                      {name, name.toLower(), avatar, id})
           == 1;
}

bool Storage::set_privacy(const QString& id, const Privacy& privacy)
{
    return _run_count(QStringLiteral("UPDATE players SET privacy_requests = ?, privacy_messages = ?, "
                                     "privacy_activity = ?, privacy_invisible = ? WHERE id = ?"),
                      {privacy.requests, privacy.messages, int(privacy.activity), int(privacy.invisible), id})
           == 1;
}

bool Storage::set_ban(const QString& id, const QString& reason, const QString& message)
{
    return _run_count(QStringLiteral("UPDATE players SET banned_reason = ?, banned_message = ? WHERE id = ?"),
                      {reason, message, id})
           == 1;
}

bool Storage::set_seen(const QString& id, qint64 at)
{
    return _run_count(QStringLiteral("UPDATE players SET seen_at = ? WHERE id = ?"), {at, id}) == 1;
}

// Sessions -------------------------------------------------------------------

bool Storage::add_session(const QString& token_hash, const QString& player_id, qint64 now)
{
    // A new session counts as used at the moment it is made, so its idle time starts from there.
    return _run(QStringLiteral("INSERT INTO sessions (token_hash, player_id, created_at, used_at) VALUES (?, ?, ?, ?)"),
                {token_hash, player_id, now, now})
        .has_value();
}

// Finds whose session it is and counts the question as a use of it. Returns nothing for an unknown
// token, for a session idle too long, which is deleted on the way, and when the database does not
// answer.
std::optional<QString> Storage::session_player(const QString& token_hash, qint64 now, qint64 idle_ms)
{
    auto q = _run(QStringLiteral("SELECT player_id, used_at FROM sessions WHERE token_hash = ?"), {token_hash});
    if (!q || !q->next())
        return std::nullopt;
    const QString player_id = q->value(0).toString();
    const qint64 used_at = q->value(1).toLongLong();
    // Ends the read before _session_in_use updates or deletes the same row. Both values have been
    // copied out by then.
    q = {};
    if (!_session_in_use(token_hash, used_at, now, idle_ms))
        return std::nullopt;
    return player_id;
}

// Does what session_player does, but brings the whole player in the same query. The join also
// means that a session whose player no longer exists gives nothing.
std::optional<Player> Storage::session_owner(const QString& token_hash, qint64 now, qint64 idle_ms)
{
    auto q = _run(QStringLiteral("SELECT %1, s.used_at FROM sessions s JOIN players p ON p.id = s.player_id "
                                 "WHERE s.token_hash = ?")
                      .arg(PLAYER_FIELDS),
                  {token_hash});
    if (!q || !q->next())
        return std::nullopt;
    Player player = _player_from(*q);
    // The player's columns take positions 0 to 12, so the extra one is at 13. A column added to
    // PLAYER_FIELDS moves it.
    const qint64 used_at = q->value(13).toLongLong();
    q = {};
    if (!_session_in_use(token_hash, used_at, now, idle_ms))
        return std::nullopt;
    return player;
}

// Ends the session once unused for too long, or records its use.
bool Storage::_session_in_use(const QString& token_hash, qint64 used_at, qint64 now, qint64 idle_ms)
{
    // The stored use may lag the real last use by one step: the session ends
    // only once that lag is also over, so no session in use ever ends.
    if (now - used_at > idle_ms + use_step_ms(idle_ms)) {
        // The outcome of the removal does not matter: the session is refused even if the row could
        // not be deleted.
        remove_session(token_hash);
        return false;
    }
    // Writes at most once per step instead of on each request. With an idle time of 600000 ms and
    // a step of 60000, a session used every second is written about once a minute, and one left
    // alone ends after more than 660000 ms. A failed write does not end the session.
    if (now - used_at >= use_step_ms(idle_ms))
        _run(QStringLiteral("UPDATE sessions SET used_at = ? WHERE token_hash = ?"), {now, token_hash});
    return true;
}

// A tenth of the idle time, but no more than MAX_USE_STEP_MS, so the lag stays small next to the
// limit itself.
qint64 Storage::use_step_ms(qint64 idle_ms)
{
    // The lower bound matters for tiny idle times: 5 / 10 is 0 in whole numbers, and a step of 0
    // would write on every request.
    return std::max<qint64>(1, std::min<qint64>(MAX_USE_STEP_MS, idle_ms / 10));
}

bool Storage::remove_session(const QString& token_hash)
{
    return _run_count(QStringLiteral("DELETE FROM sessions WHERE token_hash = ?"), {token_hash}) == 1;
}

// Returns how many sessions ended, where 0 is a normal answer, or -1 when the statement failed.
int Storage::remove_sessions_of(const QString& player_id)
{
    return _run_count(QStringLiteral("DELETE FROM sessions WHERE player_id = ?"), {player_id});
}

// used_at can lag behind the real last use by up to one step. To agree with _session_in_use, the
// limit passed in has to lie the idle time plus that step in the past.
int Storage::remove_idle_sessions(qint64 used_before)
{
    return _run_count(QStringLiteral("DELETE FROM sessions WHERE used_at < ?"), {used_before});
}

// Sign-ins -------------------------------------------------------------------

namespace {

// Reads by position in the order of SIGN_IN_COLUMNS; the two must change together.
SignInRecord _sign_in_from(const QSqlQuery& q)
{
    SignInRecord r;
    r.state = q.value(0).toString();
    r.created_at = q.value(1).toLongLong();
    r.status = q.value(2).toString();
    r.player_id = q.value(3).toString();
    r.message = q.value(4).toString();
    r.nonce = q.value(5).toString();
    return r;
}

const QString SIGN_IN_COLUMNS = QStringLiteral(
    "SELECT state, created_at, status, player_id, message, nonce FROM sign_ins ");

} // namespace

std::optional<SignInRecord> Storage::sign_in(const QString& state)
{
    auto q = _run(SIGN_IN_COLUMNS + QStringLiteral("WHERE state = ?"), {state});
    if (!q || !q->next())
        return std::nullopt;
    return _sign_in_from(*q);
}

std::optional<SignInRecord> Storage::sign_in_by_nonce(const QString& nonce)
{
    // An empty nonce does not identify any sign-in, so it is answered without a query.
    if (nonce.isEmpty())
        return std::nullopt;
    auto q = _run(SIGN_IN_COLUMNS + QStringLiteral("WHERE nonce = ?"), {nonce});
    if (!q || !q->next())
        return std::nullopt;
    return _sign_in_from(*q);
}

bool Storage::insert_sign_in(const SignInRecord& r)
{
    // Looks first so that a repeated state is a plain false, not a failed statement that would be
    // logged and counted. If two servers insert the same state at once, the primary key still lets
    // only one through.
    if (sign_in(r.state))
        return false;
    return _run(QStringLiteral("INSERT INTO sign_ins (state, created_at, status, player_id, message, nonce) "
                               "VALUES (?, ?, ?, ?, ?, ?)"),
                {r.state, r.created_at, r.status, r.player_id, r.message, r.nonce})
        .has_value();
}

bool Storage::finish_sign_in(const QString& state, const QString& status, const QString& player_id,
                             const QString& message)
{
    // Only a sign-in still under way can finish, and only once.
    return _run_count(QStringLiteral("UPDATE sign_ins SET status = ?, player_id = ?, message = ? "
                                     "WHERE state = ? AND status = 'started'"),
                      {status, player_id, message, state})
           == 1;
}

// Takes the result of a successful sign-in, moving it from 'ok' to 'used'. Test and change are a
// single statement, so when two requests claim the same state at once, one gets true and the other
// finds no row in 'ok'.
bool Storage::claim_sign_in(const QString& state)
{
    return _run_count(QStringLiteral("UPDATE sign_ins SET status = 'used' WHERE state = ? AND status = 'ok'"), {state})
           == 1;
}

// Ages sign-ins in two stages: first they lose their content but keep their state, which
// insert_sign_in goes on refusing, and later the row is deleted. For the first stage to last,
// spent_before must be later than forgotten_before. With 900 and 500, a sign-in from 600 is
// emptied and one from 400 is deleted.
bool Storage::retire_sign_ins(qint64 spent_before, qint64 forgotten_before)
{
    // Rows already spent are left out, so repeated calls do not rewrite them. If this statement
    // fails, the deletion is not tried and the result is false.
    return _run(QStringLiteral("UPDATE sign_ins SET status = 'spent', player_id = '', message = '', nonce = '' "
                               "WHERE created_at < ? AND status <> 'spent'"),
                {spent_before})
           && _run(QStringLiteral("DELETE FROM sign_ins WHERE created_at < ?"), {forgotten_before});
}

} // namespace server
