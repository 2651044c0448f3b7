#include "core/connection_guard.h"

#include "core/http_connection.h"
#include "runtime/frame_clock.h"

#include <QAbstractEventDispatcher>
#include <QSet>
#include <QSocketNotifier>
#include <QTcpSocket>

#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace server {

namespace {

QByteArray _refusal(const char* status, const QByteArray& error)
{
    const QByteArray body = "{\"error\":\"" + error + "\"}";
    return "HTTP/1.1 " + QByteArray(status)
           + "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: "
           + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

void _refuse(QTcpSocket* socket, const char* status, const QByteArray& error)
{
    socket->write(_refusal(status, error));
    socket->disconnectFromHost();
}

// Ends a request the HTTP layer is still reading: only its reading is cut
// (its other connections free the request it holds for the socket when the
// socket goes), and what it kept of the request is let go.
void _cut(QTcpSocket* socket, const char* status, const QByteArray& error)
{
    QObject::disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);
    socket->readAll();
    if (socket->isTransactionStarted())
        socket->commitTransaction();
    _refuse(socket, status, error);
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
}

const QByteArray BUSY = QByteArrayLiteral("The server is busy. Try again in a minute.");

class ConnectionSlot;

} // namespace

struct GuardedTcpServer::Slots {
    int open = 0;
    qint64 buffered = 0; // the sum of every slot's unanswered bytes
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
        set_unanswered(0);
        --_slots->open;
        _slots->live.remove(this);
    }

    QTcpSocket* socket() const { return static_cast<QTcpSocket*>(parent()); }
    qint64 unanswered() const { return _unanswered; }
    void set_unanswered(qint64 bytes)
    {
        _slots->buffered += bytes - _unanswered;
        _unanswered = bytes;
    }

    QMetaObject::Connection reader; // broken once the HTTP layer hands the socket on
    qint64 answered_at;             // opening or last bytes written, monotonic ms

private:
    std::shared_ptr<GuardedTcpServer::Slots> _slots;
    qint64 _unanswered = 0; // request bytes received since the last answer
};

// The connection holding the most unanswered bytes; of equals, the one that
// has waited longest for an answer.
ConnectionSlot* _largest(const QSet<ConnectionSlot*>& live)
{
    ConnectionSlot* largest = nullptr;
    for (ConnectionSlot* slot : live) {
        if (slot->unanswered() == 0)
            continue;
        if (!largest || slot->unanswered() > largest->unanswered()
            || (slot->unanswered() == largest->unanswered() && slot->answered_at < largest->answered_at))
            largest = slot;
    }
    return largest;
}

int _open_spare()
{
    return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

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

GuardedTcpServer::GuardedTcpServer(runtime::FrameClock& clock, Limits limits, QObject* parent)
    : QTcpServer(parent), _clock(clock), _limits(limits), _slots(std::make_shared<Slots>()), _spare(_open_spare())
{
    if (_limits.connections <= 0)
        _limits.connections = default_max_connections();
    _clock.after(SWEEP_SECONDS, this, [this] { _sweep(); });
}

GuardedTcpServer::~GuardedTcpServer()
{
    if (_spare >= 0)
        ::close(_spare);
}

int GuardedTcpServer::open_connections() const
{
    return _slots->open;
}

qint64 GuardedTcpServer::buffered_bytes() const
{
    return _slots->buffered;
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

bool GuardedTcpServer::open(const QHostAddress& host, quint16 port)
{
    if (!listen(host, port))
        return false;
    // Accepting is done here rather than by QTcpServer, which on running out
    // of descriptors tries again at once, for as long as the shortage lasts.
    // Its own watch on the socket is taken off the event loop while it still
    // counts as on, so that it never puts itself back.
    for (QSocketNotifier* own : findChildren<QSocketNotifier*>()) {
        if (own->socket() == socketDescriptor() && own->type() == QSocketNotifier::Read && own->isEnabled())
            QAbstractEventDispatcher::instance(own->thread())->unregisterSocketNotifier(own);
    }
    _waiting = new QSocketNotifier(socketDescriptor(), QSocketNotifier::Read, this);
    connect(_waiting, &QSocketNotifier::activated, this, &GuardedTcpServer::_accept_waiting);
    return true;
}

void GuardedTcpServer::_accept_waiting()
{
    for (int i = 0; i < ACCEPTS_AT_ONCE; ++i) {
        const int fd = ::accept4(int(socketDescriptor()), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            _pause = FIRST_PAUSE_SECONDS;
            incomingConnection(fd);
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED)
            continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
            _short_of_descriptors();
        return; // nothing more waits, or it cannot be taken now
    }
}

// The connection waiting first is told so with the spare descriptor, and
// accepting starts again after a pause, longer each time it fails again.
void GuardedTcpServer::_short_of_descriptors()
{
    _turn_one_away();
    _waiting->setEnabled(false);
    _clock.after(_pause, _waiting, [waiting = _waiting] { waiting->setEnabled(true); });
    _pause = std::min(_pause * 2, LONGEST_PAUSE_SECONDS);
}

void GuardedTcpServer::_turn_one_away()
{
    if (_spare >= 0)
        ::close(_spare);
    const int waiting = ::accept4(int(socketDescriptor()), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (waiting >= 0) {
        const QByteArray refusal = _refusal("503 Service Unavailable", BUSY);
        // A refusal this small fits the new connection's empty send buffer.
        [[maybe_unused]] const ssize_t sent = ::send(waiting, refusal.constData(), size_t(refusal.size()),
                                                     MSG_NOSIGNAL);
        ::close(waiting);
    }
    _spare = _open_spare();
}

void GuardedTcpServer::incomingConnection(qintptr handle)
{
    auto* socket = new HttpConnection(this);
    if (!socket->setSocketDescriptor(handle)) {
        socket->deleteLater();
        return;
    }
    if (_slots->open >= _limits.connections) {
        _refuse(socket, "503 Service Unavailable", "The server is full. Try again in a minute.");
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        return;
    }
    // Social messages are small and must go out at once, not wait to be
    // merged with the next ones.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    _keep_alive(handle);
    auto* slot = new ConnectionSlot(socket, _slots, _clock.monotonic_ms());

    // Connected before the HTTP layer's own handler, so it sees the bytes first.
    slot->reader = connect(socket, &QTcpSocket::readyRead, slot, [socket, slot, limits = _limits, all = _slots] {
        slot->set_unanswered(slot->unanswered() + socket->bytesAvailable());
        if (slot->unanswered() > limits.request_bytes) {
            slot->set_unanswered(0);
            _cut(socket, "413 Payload Too Large", "The request is too large.");
            return;
        }
        while (all->buffered > limits.buffered_bytes) {
            ConnectionSlot* largest = _largest(all->live);
            if (!largest)
                break;
            largest->set_unanswered(0);
            _cut(largest->socket(), "503 Service Unavailable", BUSY);
        }
    });
    connect(socket, &QTcpSocket::bytesWritten, slot, [slot, clock = &_clock] {
        slot->set_unanswered(0);
        slot->answered_at = clock->monotonic_ms();
    });
    addPendingConnection(socket);
}

} // namespace server
