/*
 * Delivers events through the `received` signal by one of two routes. When shared() holds, an
 * event leaves as a database notification and is emitted only once _on_notification hears it;
 * otherwise the publishing call emits it itself, after any store has succeeded. Events an instance
 * sends on the shared route carry a numbered mark in member "t", which matches the returning copy
 * with its send time and yields the bus lag. start() has to run before notifications can arrive.
 */
#include "core/live_bus.h"

#include "core/metrics.h"
#include "core/storage.h"
#include "runtime/crypto.h"

#include <QJsonDocument>
#include <QSqlDriver>

namespace server {

namespace {

QString _text(const QJsonObject& event)
{
    return QString::fromUtf8(QJsonDocument(event).toJson(QJsonDocument::Compact));
}

} // namespace

// The random mark, 12 hex digits from six bytes, keeps servers on one channel from taking each
// other's event numbers for their own.
LiveBus::LiveBus(Storage& storage, Metrics& metrics, QObject* parent)
    : QObject(parent), _storage(storage), _metrics(metrics),
      _mark(QString::fromLatin1(runtime::crypto::random_bytes(6).toHex()))
{
    _since.start();
}

QString LiveBus::_sent_text(QJsonObject event)
{
    const qint64 number = ++_sent;
    event.insert(QStringLiteral("t"), QStringLiteral("%1:%2").arg(_mark).arg(number));
    _awaited.insert(number, _since.nsecsElapsed());
    // Numbers only rise and the map is sorted by them, so the first entry is the oldest and goes
    // first.
    while (_awaited.size() > MAX_AWAITED)
        _awaited.erase(_awaited.begin());
    return _text(event);
}

bool LiveBus::shared() const
{
    return _storage.postgres();
}

bool LiveBus::start()
{
    if (!shared())
        return true;
    connect(_storage.driver(), &QSqlDriver::notification, this,
            [this](const QString& name, QSqlDriver::NotificationSource, const QVariant& payload) {
                _on_notification(name, payload);
            });
    return _storage.listen(QLatin1String(CHANNEL));
}

void LiveBus::_on_notification(const QString& name, const QVariant& payload)
{
    if (name != QLatin1String(CHANNEL))
        return;
    const QJsonObject event = QJsonDocument::fromJson(payload.toString().toUtf8()).object();
    const QString trip = event.value(QStringLiteral("t")).toString();
    // The colon belongs to the test; what follows it is the number: "<mark>:3" looks up entry 3 in
    // `_awaited`.
    if (trip.startsWith(_mark + u':')) {
        const auto sent = _awaited.find(trip.mid(_mark.size() + 1).toLongLong());
        if (sent != _awaited.end()) {
            _metrics.observe_bus_lag(double(_since.nsecsElapsed() - *sent) / 1e9);
            _awaited.erase(sent);
        }
    }
    // This server's own events are emitted here too, since the shared route emits nothing when
    // sending. A payload that is not a JSON object parses to an empty one and is dropped.
    if (!event.isEmpty())
        Q_EMIT received(event);
}

bool LiveBus::publish(const QJsonObject& event)
{
    if (shared())
        return _storage.notify(QLatin1String(CHANNEL), _sent_text(event));
    Q_EMIT received(event);
    return true;
}

Storage::SendResult LiveBus::send_message(const QString& from, const QString& to, const QString& text, qint64 at,
                                          const QJsonObject& event)
{
    if (shared())
        return _storage.send_message(from, to, text, at, QLatin1String(CHANNEL), _sent_text(event));
    Storage::SendResult result = _storage.send_message(from, to, text, at);
    if (result.outcome == Storage::SendResult::Outcome::Sent)
        Q_EMIT received(event);
    return result;
}

bool LiveBus::arrive(const QString& instance_id, const QString& player_id, const LiveEntry& entry,
                     const std::optional<QJsonObject>& event)
{
    if (shared())
        return _storage
            .arrive_live(instance_id, player_id, entry, QLatin1String(CHANNEL), event ? _sent_text(*event) : QString())
            .has_value();
    const std::optional<bool> elsewhere = _storage.arrive_live(instance_id, player_id, entry);
    // `elsewhere` has three states: empty when the database refused, true when another server
    // holds the player, false otherwise. Only false lets the event out, and only empty makes the
    // result false.
    if (elsewhere && !*elsewhere && event)
        Q_EMIT received(*event);
    return elsewhere.has_value();
}

bool LiveBus::tell_servers(Storage& storage, const QJsonObject& event)
{
    // The text goes out without a mark, so no server times it.
    return storage.postgres() && storage.notify(QLatin1String(CHANNEL), _text(event));
}

} // namespace server
