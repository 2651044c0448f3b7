#pragma once

#include "core/metrics.h"

#include <QHostAddress>
#include <QObject>

#include <functional>

class QHttpServer;
class QTcpServer;

namespace server {

// The operator's own listening address, apart from the players' one:
// "/metrics" for monitoring and "/ready", which answers 200 while the server
// can serve (its database answers) and 503 while it cannot, for the load
// balancer in front. Nothing on it is meant for players.
class OperatorListener : public QObject {
    Q_OBJECT
public:
    OperatorListener(const Metrics& metrics, std::function<Metrics::Gauges()> gauges, std::function<bool()> ready,
                     QObject* parent = nullptr);

    // Returns "" or a sentence.
    [[nodiscard]] QString listen(const QHostAddress& host, quint16 port);
    quint16 port() const;

private:
    const Metrics& _metrics;
    std::function<Metrics::Gauges()> _gauges;
    std::function<bool()> _ready;
    QHttpServer* _http = nullptr;
    QTcpServer* _listener = nullptr;
};

} // namespace server
