#include "core/connection_guard.h"

#include <QTcpSocket>

namespace server {

namespace {

constexpr char BUDGET[] = "velmora_unanswered_bytes";

void _refuse(QTcpSocket* socket)
{
    socket->write("HTTP/1.1 413 Payload Too Large\r\nContent-Type: application/json\r\n"
                  "Connection: close\r\nContent-Length: 37\r\n\r\n{\"error\":\"The request is too large.\"}");
    socket->disconnectFromHost();
}

} // namespace

GuardedTcpServer::GuardedTcpServer(qint64 max_request_bytes, QObject* parent)
    : QTcpServer(parent), _limit(max_request_bytes)
{
}

void GuardedTcpServer::incomingConnection(qintptr handle)
{
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(handle)) {
        socket->deleteLater();
        return;
    }
    socket->setProperty(BUDGET, qint64(0));
    // Connected before the HTTP layer's own handler, so it sees the bytes first.
    connect(socket, &QTcpSocket::readyRead, socket, [socket, limit = _limit] {
        const qint64 unanswered = socket->property(BUDGET).toLongLong() + socket->bytesAvailable();
        socket->setProperty(BUDGET, unanswered);
        if (unanswered > limit) {
            socket->disconnect(); // the HTTP layer must not answer what we refused
            socket->readAll();
            _refuse(socket);
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    connect(socket, &QTcpSocket::bytesWritten, socket, [socket] { socket->setProperty(BUDGET, qint64(0)); });
    addPendingConnection(socket);
}

} // namespace server
