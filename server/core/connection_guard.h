#pragma once

#include <QTcpServer>

#include <memory>

class QSocketNotifier;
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
// The bytes so counted over all connections are bounded too, by
// `max_buffered_bytes`: past it, the connection holding the most is cut
// (503) until the sum is within the bound again, so many connections each
// under the limit cannot take the server's memory between them.
//
// It also holds at most `max_connections` open at once: one more is answered
// 503 and closed, so the process keeps descriptors for its database and the
// files it serves. Should descriptors still run out, the listener keeps a
// spare one to turn the next waiting connection away with 503, and pauses
// accepting for a moment that grows while the shortage lasts, instead of
// trying again in a busy loop or not at all.
//
// A plain HTTP connection must be answered within IDLE_SECONDS of its opening
// or of its last answer, or it is closed: idle keep-alive connections and
// requests sent a byte at a time would otherwise hold their slots for ever,
// and enough of them would turn every other player away.
class GuardedTcpServer : public QTcpServer {
    Q_OBJECT
public:
    static constexpr qint64 DEFAULT_LIMIT = 1024 * 1024;
    static constexpr qint64 DEFAULT_TOTAL_LIMIT = 64 * 1024 * 1024;
    static constexpr int RESERVED_DESCRIPTORS = 256;
    static constexpr double IDLE_SECONDS = 60.0;
    static constexpr double SWEEP_SECONDS = 5.0;
    // TCP keepalive on every connection: the first probe after this much
    // silence, then these many probes this far apart.
    static constexpr int KEEPALIVE_IDLE_SECONDS = 60;
    static constexpr int KEEPALIVE_INTERVAL_SECONDS = 10;
    static constexpr int KEEPALIVE_PROBES = 6;
    static constexpr double FIRST_PAUSE_SECONDS = 0.05; // accepting again after a shortage
    static constexpr double LONGEST_PAUSE_SECONDS = 1.0;
    static constexpr int ACCEPTS_AT_ONCE = 64; // then other work has its turn

    struct Limits {
        qint64 request_bytes = DEFAULT_LIMIT;
        qint64 buffered_bytes = DEFAULT_TOTAL_LIMIT;
        int connections = 0; // 0: default_max_connections()
    };
    GuardedTcpServer(runtime::FrameClock& clock, Limits limits, QObject* parent = nullptr);
    ~GuardedTcpServer() override;

    // Listens and starts accepting; false when the address cannot be had.
    [[nodiscard]] bool open(const QHostAddress& host, quint16 port);

    int open_connections() const;
    // Request bytes received on all connections and not answered yet.
    qint64 buffered_bytes() const;
    struct Slots; // the open connections, shared with each one's slot
    // Raises the process's limit of open descriptors to the most allowed and
    // leaves RESERVED_DESCRIPTORS of it to everything that is not a connection.
    static int default_max_connections();

protected:
    void incomingConnection(qintptr handle) override;

private:
    void _sweep();
    static void _keep_alive(qintptr handle);
    void _accept_waiting();
    void _short_of_descriptors();
    void _turn_one_away();

    runtime::FrameClock& _clock;
    Limits _limits;
    std::shared_ptr<Slots> _slots; // a connection's slot may outlive this
    QSocketNotifier* _waiting = nullptr; // connections waiting to be accepted
    int _spare = -1;                     // a descriptor kept free for a refusal
    double _pause = FIRST_PAUSE_SECONDS;
};

} // namespace server
