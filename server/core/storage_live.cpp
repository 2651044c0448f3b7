// Live state shared by the running servers: presence rows and notifications.
#include "core/storage.h"

#include <QSqlDriver>
#include <QSqlQuery>

namespace server {

namespace {

// Rows in live_presence hold what one server has of one player, and a row in live_instances ties a
// server to its database connection. register_instance and rejoin_instance write the server's own
// row, set_live and arrive_live keep its players' entries, and remove_dead_instances clears what a
// server left behind once its connection is gone. Notifications work on PostgreSQL alone. The
// column order here is shared: set_live binds its values in it and _live_entry_from reads them
// back by position, so the three change together.
const QString LIVE_COLUMNS = QStringLiteral(
    "launchers, games, status, activity, detail, since, room_players, room_capacity, room_code");

} // namespace

// Reads by position, so the select list must hold the LIVE_COLUMNS order without gaps: with
// `first` 0, as in live(), the room code comes from column 8. A null column becomes 0 or an empty
// string.
LiveEntry Storage::_live_entry_from(const QSqlQuery& q, int first)
{
    LiveEntry e;
    e.launchers = q.value(first).toInt();
    e.games = q.value(first + 1).toInt();
    e.status = q.value(first + 2).toString();
    e.activity = q.value(first + 3).toString();
    e.detail = q.value(first + 4).toString();
    e.since = q.value(first + 5).toLongLong();
    e.room_players = q.value(first + 6).toInt();
    e.room_capacity = q.value(first + 7).toInt();
    e.room_code = q.value(first + 8).toString();
    return e;
}

bool Storage::register_instance(const QString& instance_id, qint64 now)
{
    if (!_postgres) {
        // The process id stored below is 0 on SQLite; nothing compares it, since
        // remove_dead_instances returns early there.
        if (!_run(QStringLiteral("DELETE FROM live_presence")) || !_run(QStringLiteral("DELETE FROM live_instances")))
            return false;
        return _run(QStringLiteral("INSERT INTO live_instances (id, backend_pid, started_at) VALUES (?, 0, ?)"),
                    {instance_id, now})
            .has_value();
    }
    // The database connection's server process stands for this server: it
    // ends when the server dies, however it dies.
    return _run(QStringLiteral("INSERT INTO live_instances (id, backend_pid, started_at) "
                               "VALUES (?, pg_backend_pid(), ?)"),
                {instance_id, now})
        .has_value();
}

std::optional<QStringList> Storage::rejoin_instance(const QString& instance_id, qint64 now)
{
    const QString backend = _postgres ? QStringLiteral("pg_backend_pid()") : QStringLiteral("0");
    // If the row survived, only its process id changes and started_at stays; if another server
    // removed it, it is inserted with `now`. This runs before the entries are dropped because a
    // row with the old process id can be taken for dead at any moment.
    if (!_run(QStringLiteral("INSERT INTO live_instances (id, backend_pid, started_at) VALUES (?, %1, ?) "
                             "ON CONFLICT (id) DO UPDATE SET backend_pid = excluded.backend_pid")
                  .arg(backend),
              {instance_id, now}))
        return std::nullopt;
    auto q = _run(QStringLiteral("DELETE FROM live_presence WHERE instance_id = ? RETURNING player_id"), {instance_id});
    if (!q)
        return std::nullopt;
    // An empty list means the server held nobody; a failed statement gives nullopt instead.
    QStringList players;
    while (q->next())
        players.append(q->value(0).toString());
    return players;
}

bool Storage::set_live(const QString& instance_id, const QString& player_id, const LiveEntry& e)
{
    // Deleting an entry that does not exist still counts as success.
    if (e.launchers <= 0 && e.games <= 0)
        return _run(QStringLiteral("DELETE FROM live_presence WHERE instance_id = ? AND player_id = ?"),
                    {instance_id, player_id})
            .has_value();
    // Eleven placeholders: the two key columns, then the nine of LIVE_COLUMNS. A second write for
    // the same server and player replaces all nine values, so callers pass the full entry, not a
    // change to it.
    return _run(
               QStringLiteral("INSERT INTO live_presence (instance_id, player_id, %1) "
                              "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
                              "ON CONFLICT (instance_id, player_id) DO UPDATE SET launchers = excluded.launchers, "
                              "games = excluded.games, status = excluded.status, activity = excluded.activity, "
                              "detail = excluded.detail, since = excluded.since, room_players = excluded.room_players, "
                              "room_capacity = excluded.room_capacity, room_code = excluded.room_code")
                   .arg(LIVE_COLUMNS),
               {instance_id, player_id, e.launchers, e.games, e.status, e.activity, e.detail, e.since, e.room_players,
                e.room_capacity, e.room_code})
        .has_value();
}

std::optional<bool> Storage::arrive_live(const QString& instance_id, const QString& player_id, const LiveEntry& e,
                                         const QString& channel, const QString& event)
{
    if (_postgres) {
        auto q = _run(QStringLiteral("SELECT velmora_arrive(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                      {instance_id, player_id, e.launchers, e.games, e.status, e.activity, e.detail, e.since,
                       e.room_players, e.room_capacity, e.room_code, channel, event});
        // No answer is kept apart from false, which means that no other server holds the player.
        if (!q || !q->next())
            return std::nullopt;
        return q->value(0).toBool();
    }
    auto q = _run(QStringLiteral("SELECT 1 FROM live_presence WHERE player_id = ? AND instance_id <> ?"),
                  {player_id, instance_id});
    if (!q)
        return std::nullopt;
    const bool elsewhere = q->next();
    // Lets the read go before the write, so that the open SELECT does not hold its view of the
    // database during set_live. The answer is taken from it first.
    q = {};
    if (!set_live(instance_id, player_id, e))
        return std::nullopt;
    return elsewhere;
}

QList<LiveEntry> Storage::live(const QString& player_id)
{
    // Newest first by `since`. A failed query also gives an empty list; failed() tells the two
    // apart.
    QList<LiveEntry> found;
    auto q = _run(
        QStringLiteral("SELECT %1 FROM live_presence WHERE player_id = ? ORDER BY since DESC").arg(LIVE_COLUMNS),
        {player_id});
    while (q && q->next())
        found.append(_live_entry_from(*q, 0));
    return found;
}

QStringList Storage::remove_dead_instances()
{
    QStringList players;
    if (!_postgres)
        return players;
    // The NULL filter matters: a single NULL in the list would make NOT IN match no row at all.
    // When two servers sweep at once, each dead row is returned to just one of them.
    auto dead = _run(QStringLiteral("DELETE FROM live_instances WHERE backend_pid NOT IN "
                                    "(SELECT pid FROM pg_stat_activity WHERE pid IS NOT NULL) RETURNING id"));
    QStringList instances;
    while (dead && dead->next())
        instances.append(dead->value(0).toString());
    for (const QString& instance : std::as_const(instances)) {
        // A player whom two dead servers held appears twice in the result.
        auto q = _run(QStringLiteral("DELETE FROM live_presence WHERE instance_id = ? RETURNING player_id"),
                      {instance});
        while (q && q->next())
            players.append(q->value(0).toString());
    }
    return players;
}

bool Storage::notify(const QString& channel, const QString& payload)
{
    // The function is used because a plain NOTIFY statement takes no bound parameters.
    return _postgres && _run(QStringLiteral("SELECT pg_notify(?, ?)"), {channel, payload}).has_value();
}

bool Storage::listen(const QString& channel)
{
    _listening = _postgres && _db().driver()->subscribeToNotification(channel);
    // Kept once per channel, however often it is asked for, as reconnect() listens again on each.
    if (_listening && !_channels.contains(channel))
        _channels.append(channel);
    return _listening;
}

// A notification that arrives while a query runs is read along with its
// answer and then waits in the client library: the driver only looks for
// notifications when its socket has more to read, which may be never. So
// after each query the driver is asked to look, once per pass of the loop.
void Storage::_poke_notifications()
{
    // Three queries in one pass of the event loop queue a single look.
    if (!_listening || _poke_queued)
        return;
    _poke_queued = true;
    QSqlDriver* driver = _db().driver();
    QMetaObject::invokeMethod(
        driver,
        [this, driver] {
            // Cleared before the look, so that a query run by a notification's receiver can queue
            // the next one.
            _poke_queued = false;
            // Called by name because it is a private slot of the driver, outside its public
            // interface.
            QMetaObject::invokeMethod(driver, "_q_handleNotification");
        },
        Qt::QueuedConnection);
}

QSqlDriver* Storage::driver() const
{
    return _db().driver();
}

bool Storage::begin()
{
    // On a lost connection this answers false at once, without asking the driver.
    return !_lost && _db().transaction();
}

bool Storage::commit()
{
    return !_lost && _db().commit();
}

void Storage::rollback()
{
    _db().rollback();
}

} // namespace server
