#pragma once

#include <QTcpServer>

#include <memory>

namespace runtime {
class FrameClock;
}

namespace server {

// A listening socket that refuses requests larger than `max_request_bytes`
// before the HTTP layer buffers them: the bytes received on a connection
// since it was last answered are counted, and a connection that goes over
// the limit gets 413 and is closed. Upgraded WebSocket connections leave the
// count, their messages are limited by the social hub.
//
// It also holds at most `max_connections` open at once: one more is answered
// 503 and closed, so the process keeps descriptors for its database and the
// files it serves, and never runs out of them (an accept that fails for want
// of a descriptor would be retried in a busy loop).
//
// A plain HTTP connection must be answered within IDLE_SECONDS of its opening
// or of its last answer, or it is closed: idle keep-alive connections and
// requests sent a byte at a time would otherwise hold their slots for ever,
// and enough of them would turn every other player away.
class GuardedTcpServer : public QTcpServer {
    Q_OBJECT
public:
    static constexpr qint64 DEFAULT_LIMIT = 1024 * 1024;
    static constexpr int RESERVED_DESCRIPTORS = 256;
    static constexpr double IDLE_SECONDS = 60.0;
    static constexpr double SWEEP_SECONDS = 5.0;
    // TCP keepalive on every connection: the first probe after this much
    // silence, then these many probes this far apart.
    static constexpr int KEEPALIVE_IDLE_SECONDS = 60;
    static constexpr int KEEPALIVE_INTERVAL_SECONDS = 10;
    static constexpr int KEEPALIVE_PROBES = 6;

    GuardedTcpServer(runtime::FrameClock& clock, qint64 max_request_bytes = DEFAULT_LIMIT,
                     int max_connections = default_max_connections(), QObject* parent = nullptr);
    ~GuardedTcpServer() override;

    int open_connections() const;
    struct Slots; // the open connections, shared with each one's slot
    // Raises the process's limit of open descriptors to the most allowed and
    // leaves RESERVED_DESCRIPTORS of it to everything that is not a connection.
    static int default_max_connections();

protected:
    void incomingConnection(qintptr handle) override;

private:
    void _sweep();
    static void _keep_alive(qintptr handle);

    runtime::FrameClock& _clock;
    qint64 _limit;
    int _max_connections;
    std::shared_ptr<Slots> _slots; // a connection's slot may outlive this
};

} // namespace server
