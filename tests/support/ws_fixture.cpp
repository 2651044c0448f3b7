/*
 * A WebSocket server on loopback that records what clients send and lets a test answer them. Each
 * accepted connection is appended to `_peers` and stays there after it closes, so an index keeps
 * meaning the same connection for the fixture's lifetime. Incoming messages go both to their
 * peer's list and to one list across all peers, while everything sent goes to the newest
 * connection.
 */
#include "ws_fixture.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QWebSocket>

namespace test_support {

WsFixture::WsFixture(QObject* parent)
    : QObject(parent), _server(QStringLiteral("ws-fixture"), QWebSocketServer::NonSecureMode)
{
    // Port 0 lets the system pick a free one, which `port` then reports.
    _server.listen(QHostAddress::LocalHost, 0);
    connect(&_server, &QWebSocketServer::newConnection, this, &WsFixture::_accept);
}

WsFixture::~WsFixture()
{
    // abort drops each connection at once, without waiting for a closing handshake.
    for (const Peer& peer : std::as_const(_peers))
        peer.socket->abort();
    _server.close();
}

quint16 WsFixture::port() const
{
    return _server.serverPort();
}

QString WsFixture::http_base() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

QUrl WsFixture::url(const QString& path) const
{
    // The path follows the port directly, so it has to begin with a slash.
    return QUrl(QStringLiteral("ws://127.0.0.1:%1%2").arg(port()).arg(path));
}

QString WsFixture::path_of(int index) const
{
    return index >= 0 && index < _peers.size() ? _peers[index].path : QString();
}

bool WsFixture::connected() const
{
    return _newest_open() != nullptr;
}

QStringList WsFixture::received() const
{
    return _all_received;
}

QStringList WsFixture::received_on(int index) const
{
    return index >= 0 && index < _peers.size() ? _peers[index].received : QStringList();
}

QList<QJsonObject> WsFixture::received_op(const QString& op) const
{
    QList<QJsonObject> found;
    for (const QString& text : _all_received) {
        // Text that is not a JSON object parses to an empty one, so it matches no non-empty `op`.
        const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
        if (message.value(QLatin1String("op")).toString() == op)
            found.append(message);
    }
    return found;
}

int WsFixture::client_close_code(int index) const
{
    // -1 stands both for an unknown index and for a connection that has not ended yet.
    return index >= 0 && index < _peers.size() ? _peers[index].close_code : -1;
}

bool WsFixture::send(const QJsonObject& message)
{
    return send_text(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
}

bool WsFixture::send_text(const QString& text)
{
    QWebSocket* socket = _newest_open();
    return socket && socket->sendTextMessage(text) > 0;
}

bool WsFixture::send_binary(const QByteArray& bytes)
{
    QWebSocket* socket = _newest_open();
    return socket && socket->sendBinaryMessage(bytes) > 0;
}

void WsFixture::close(int code, const QString& reason)
{
    if (QWebSocket* socket = _newest_open())
        socket->close(QWebSocketProtocol::CloseCode(code), reason);
}

void WsFixture::_accept()
{
    while (QWebSocket* socket = _server.nextPendingConnection()) {
        // Takes the socket over from the server, which is its parent until then.
        socket->setParent(this);
        // The handlers below capture this index and not a reference to the Peer, because a later
        // append may move the list's elements.
        const int index = int(_peers.size());
        _peers.append(Peer{socket, socket->requestUrl().path(), {}, -1});
        const auto record = [this, index](const QString& text) {
            _peers[index].received.append(text);
            _all_received.append(text);
        };
        connect(socket, &QWebSocket::textMessageReceived, this, record);
        // Binary messages are recorded as text decoded from UTF-8, in the same lists and in order
        // of arrival.
        connect(socket, &QWebSocket::binaryMessageReceived, this,
                [record](const QByteArray& bytes) { record(QString::fromUtf8(bytes)); });
        connect(socket, &QWebSocket::disconnected, this,
                [this, index] { _peers[index].close_code = int(_peers[index].socket->closeCode()); });
    }
}

QWebSocket* WsFixture::_newest_open() const
{
    if (_peers.isEmpty())
        return nullptr;
    // Only the last accepted connection counts: if the second of two has closed, the result is
    // null even while the first is still open.
    QWebSocket* socket = _peers.last().socket;
    return socket->state() == QAbstractSocket::ConnectedState ? socket : nullptr;
}

} // namespace test_support
