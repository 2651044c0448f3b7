#pragma once

#include "core/storage.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QMap>
#include <QObject>

namespace server {

class Metrics;

// Carries the social service's events to every running server on the same
// database. On PostgreSQL an event is a notification that reaches every
// server, this one included, so all of them see events in one order (the
// order of their commits). On SQLite one server owns the file, and an event
// is handled at once.
class LiveBus : public QObject {
    Q_OBJECT
public:
    static constexpr const char* CHANNEL = "velmora_live";

    LiveBus(Storage& storage, Metrics& metrics, QObject* parent = nullptr);

    // Starts listening; false when the database refuses.
    bool start();
    bool shared() const;

    bool publish(const QJsonObject& event);
    // Stores a direct message (see Storage::send_message) and publishes
    // `event` when it is kept, as one.
    Storage::SendResult send_message(const QString& from, const QString& to, const QString& text, qint64 at,
                                     const QJsonObject& event);

    // Stores the entry of a player who just connected here (see
    // Storage::arrive_live) and publishes `event` with it, when there is one,
    // unless another server holds the player already. False when the
    // database refused.
    bool arrive(const QString& instance_id, const QString& player_id, const LiveEntry& entry,
                const std::optional<QJsonObject>& event);

    // From a process that is no server (an operator's command): running
    // servers on PostgreSQL hear it; on SQLite nothing listens.
    static bool tell_servers(Storage& storage, const QJsonObject& event);

Q_SIGNALS:
    void received(const QJsonObject& event);

private:
    static constexpr int MAX_AWAITED = 4096; // events sent and not yet back (a lost connection loses some)

    void _on_notification(const QString& name, const QVariant& payload);
    // The event's text, marked as this server's so that its trip is timed.
    QString _sent_text(QJsonObject event);

    Storage& _storage;
    Metrics& _metrics;
    QString _mark; // tells this server's events apart
    qint64 _sent = 0;
    QMap<qint64, qint64> _awaited; // sent events by number: when, on `_since`
    QElapsedTimer _since;
};

} // namespace server
