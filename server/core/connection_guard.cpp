#include "core/connection_guard.h"

#include "core/http_connection.h"
#include "runtime/frame_clock.h"

#include <QSet>
#include <QTcpSocket>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>

namespace server {

namespace {

constexpr char BUDGET[] = "velmora_unanswered_bytes";

void _refuse(QTcpSocket* socket, const char* status, const QByteArray& error)
{
    const QByteArray body = "{\"error\":\"" + error + "\"}";
    socket->write("HTTP/1.1 " + QByteArray(status)
                  + "\r\nContent-Type: application/json\r\nConnection: close\r\n"
                    "Content-Length: "
                  + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    socket->disconnectFromHost();
}

class ConnectionSlot;

} // namespace

struct GuardedTcpServer::Slots {
    int open = 0;
    QSet<ConnectionSlot*> live;
};

namespace {

// Counts its socket as open for as long as the socket exists. The HTTP layer
// takes every signal connection off a socket it upgrades to a WebSocket, so
// the count rides on the object's life instead.
class ConnectionSlot : public QObject {
public:
    ConnectionSlot(QTcpSocket* socket, std::shared_ptr<GuardedTcpServer::Slots> shared, qint64 now)
        : QObject(socket), answered_at(now), _slots(std::move(shared))
    {
        ++_slots->open;
        _slots->live.insert(this);
    }
    ~ConnectionSlot() override
    {
        --_slots->open;
        _slots->live.remove(this);
    }

    QTcpSocket* socket() const { return static_cast<QTcpSocket*>(parent()); }

    QMetaObject::Connection reader; // broken once the HTTP layer hands the socket on
    qint64 answered_at;             // opening or last bytes written, monotonic ms

private:
    std::shared_ptr<GuardedTcpServer::Slots> _slots;
};

} // namespace

int GuardedTcpServer::default_max_connections()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 1000;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? std::max<rlim_t>(limit.rlim_cur, 65536) : limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    const rlim_t usable = std::min<rlim_t>(limit.rlim_cur, 1 << 20);
    return int(std::max<rlim_t>(16, usable > RESERVED_DESCRIPTORS * 2 ? usable - RESERVED_DESCRIPTORS : usable / 2));
}

GuardedTcpServer::GuardedTcpServer(runtime::FrameClock& clock, qint64 max_request_bytes, int max_connections,
                                   QObject* parent)
    : QTcpServer(parent), _clock(clock), _limit(max_request_bytes), _max_connections(max_connections),
      _slots(std::make_shared<Slots>())
{
    _clock.after(SWEEP_SECONDS, this, [this] { _sweep(); });
}

GuardedTcpServer::~GuardedTcpServer() = default;

int GuardedTcpServer::open_connections() const
{
    return _slots->open;
}

void GuardedTcpServer::_sweep()
{
    const qint64 too_old = _clock.monotonic_ms() - qint64(IDLE_SECONDS * 1000);
    QList<QTcpSocket*> stale;
    for (const ConnectionSlot* slot : std::as_const(_slots->live)) {
        if (slot->reader && slot->answered_at <= too_old)
            stale.append(slot->socket());
    }
    for (QTcpSocket* socket : stale) {
        socket->abort();
        socket->deleteLater();
    }
    _clock.after(SWEEP_SECONDS, this, [this] { _sweep(); });
}

// A peer that vanished without closing (a machine switched off, a network
// gone) is noticed by the kernel after about two minutes of silence, also
// on connections the server itself never writes to.
void GuardedTcpServer::_keep_alive(qintptr handle)
{
    const int on = 1;
    setsockopt(int(handle), SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
#ifdef TCP_KEEPIDLE
    const int idle = KEEPALIVE_IDLE_SECONDS;
    const int interval = KEEPALIVE_INTERVAL_SECONDS;
    const int count = KEEPALIVE_PROBES;
    setsockopt(int(handle), IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(int(handle), IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(int(handle), IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
#endif
}

void GuardedTcpServer::incomingConnection(qintptr handle)
{
    auto* socket = new HttpConnection(this);
    if (!socket->setSocketDescriptor(handle)) {
        socket->deleteLater();
        return;
    }
    if (_slots->open >= _max_connections) {
        _refuse(socket, "503 Service Unavailable", "The server is full. Try again in a minute.");
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        return;
    }
    // Social messages are small and must go out at once, not wait to be
    // merged with the next ones.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    _keep_alive(handle);
    auto* slot = new ConnectionSlot(socket, _slots, _clock.monotonic_ms());

    socket->setProperty(BUDGET, qint64(0));
    // Connected before the HTTP layer's own handler, so it sees the bytes first.
    slot->reader = connect(socket, &QTcpSocket::readyRead, socket, [socket, limit = _limit] {
        const qint64 unanswered = socket->property(BUDGET).toLongLong() + socket->bytesAvailable();
        socket->setProperty(BUDGET, unanswered);
        if (unanswered > limit) {
            // The HTTP layer must not answer what we refused. Only its reading
            // is cut: its other connections free the request it holds for the
            // socket when the socket goes.
            QObject::disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);
            socket->readAll();
            _refuse(socket, "413 Payload Too Large", "The request is too large.");
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    connect(socket, &QTcpSocket::bytesWritten, slot, [socket, slot, clock = &_clock] {
        socket->setProperty(BUDGET, qint64(0));
        slot->answered_at = clock->monotonic_ms();
    });
    addPendingConnection(socket);
}

} // namespace server
