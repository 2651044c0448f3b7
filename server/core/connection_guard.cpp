#include "core/connection_guard.h"

#include <QTcpSocket>

#include <sys/resource.h>

#include <algorithm>

namespace server {

namespace {

constexpr char BUDGET[] = "velmora_unanswered_bytes";

void _refuse(QTcpSocket* socket, const char* status, const QByteArray& error)
{
    const QByteArray body = "{\"error\":\"" + error + "\"}";
    socket->write("HTTP/1.1 " + QByteArray(status) + "\r\nContent-Type: application/json\r\nConnection: close\r\n"
                  "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    socket->disconnectFromHost();
}

// Counts its socket as open for as long as the socket exists. The HTTP layer
// takes every signal connection off a socket it upgrades to a WebSocket, so
// the count rides on the object's life instead.
class ConnectionSlot : public QObject {
public:
    ConnectionSlot(QTcpSocket* socket, std::shared_ptr<int> open) : QObject(socket), _open(std::move(open)) { ++*_open; }
    ~ConnectionSlot() override { --*_open; }

private:
    std::shared_ptr<int> _open;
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

GuardedTcpServer::GuardedTcpServer(qint64 max_request_bytes, int max_connections, QObject* parent)
    : QTcpServer(parent), _limit(max_request_bytes), _max_connections(max_connections), _open(std::make_shared<int>(0))
{
}

void GuardedTcpServer::incomingConnection(qintptr handle)
{
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(handle)) {
        socket->deleteLater();
        return;
    }
    if (*_open >= _max_connections) {
        _refuse(socket, "503 Service Unavailable", "The server is full. Try again in a minute.");
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        return;
    }
    new ConnectionSlot(socket, _open);

    socket->setProperty(BUDGET, qint64(0));
    // Connected before the HTTP layer's own handler, so it sees the bytes first.
    connect(socket, &QTcpSocket::readyRead, socket, [socket, limit = _limit] {
        const qint64 unanswered = socket->property(BUDGET).toLongLong() + socket->bytesAvailable();
        socket->setProperty(BUDGET, unanswered);
        if (unanswered > limit) {
            socket->disconnect(); // the HTTP layer must not answer what we refused
            socket->readAll();
            _refuse(socket, "413 Payload Too Large", "The request is too large.");
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    connect(socket, &QTcpSocket::bytesWritten, socket, [socket] { socket->setProperty(BUDGET, qint64(0)); });
    addPendingConnection(socket);
}

} // namespace server
