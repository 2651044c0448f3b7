#pragma once

#include <QTcpServer>

namespace server {

// A listening socket that refuses requests larger than `max_request_bytes`
// before the HTTP layer buffers them: the bytes received on a connection
// since it was last answered are counted, and a connection that goes over
// the limit gets 413 and is closed. Upgraded WebSocket connections leave the
// count, their messages are limited by the social hub.
class GuardedTcpServer : public QTcpServer {
    Q_OBJECT
public:
    static constexpr qint64 DEFAULT_LIMIT = 1024 * 1024;

    explicit GuardedTcpServer(qint64 max_request_bytes = DEFAULT_LIMIT, QObject* parent = nullptr);

protected:
    void incomingConnection(qintptr handle) override;

private:
    qint64 _limit;
};

} // namespace server
