#include "core/live_bus.h"

#include "core/storage.h"

#include <QJsonDocument>
#include <QSqlDriver>

namespace server {

namespace {

QString _text(const QJsonObject& event)
{
    return QString::fromUtf8(QJsonDocument(event).toJson(QJsonDocument::Compact));
}

} // namespace

LiveBus::LiveBus(Storage& storage, QObject* parent) : QObject(parent), _storage(storage) {}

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
    if (!event.isEmpty())
        Q_EMIT received(event);
}

bool LiveBus::publish(const QJsonObject& event)
{
    if (shared())
        return _storage.notify(QLatin1String(CHANNEL), _text(event));
    Q_EMIT received(event);
    return true;
}

Storage::SendResult LiveBus::send_message(const QString& from, const QString& to, const QString& text, qint64 at,
                                          const QJsonObject& event)
{
    if (shared())
        return _storage.send_message(from, to, text, at, QLatin1String(CHANNEL), _text(event));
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
            .arrive_live(instance_id, player_id, entry, QLatin1String(CHANNEL), event ? _text(*event) : QString())
            .has_value();
    const std::optional<bool> elsewhere = _storage.arrive_live(instance_id, player_id, entry);
    if (elsewhere && !*elsewhere && event)
        Q_EMIT received(*event);
    return elsewhere.has_value();
}

bool LiveBus::tell_servers(Storage& storage, const QJsonObject& event)
{
    return storage.postgres() && storage.notify(QLatin1String(CHANNEL), _text(event));
}

} // namespace server
