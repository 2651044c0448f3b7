#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWebSocketServer>

class QWebSocket;

namespace test_support {

// A WebSocket server on 127.0.0.1 (a free port) that a test scripts: it
// records every connection and every message it receives, sends what the test
// tells it to the newest connection, and closes that connection with a code.
class WsFixture : public QObject {
    Q_OBJECT
public:
    explicit WsFixture(QObject* parent = nullptr);
    ~WsFixture() override;

    quint16 port() const;
    // "http://127.0.0.1:<port>": a server base address whose social address
    // is this fixture.
    QString http_base() const;
    QUrl url(const QString& path = QStringLiteral("/social")) const;

    // Connections accepted so far, and the request path of each.
    int connections() const { return int(_peers.size()); }
    QString path_of(int index) const;
    // Whether the newest connection is still open.
    bool connected() const;

    // Every message received on all connections, in order (binary ones as
    // UTF-8 text), and those of one connection.
    QStringList received() const;
    QStringList received_on(int index) const;
    // The received messages that parse as JSON objects with this `op`.
    QList<QJsonObject> received_op(const QString& op) const;

    // The close code the client sent on a connection, -1 while none came.
    int client_close_code(int index) const;

    // To the newest connection; false when there is none open.
    bool send(const QJsonObject& message);
    bool send_text(const QString& text);
    bool send_binary(const QByteArray& bytes);
    void close(int code, const QString& reason = QString());

private:
    struct Peer {
        QWebSocket* socket = nullptr;
        QString path;
        QStringList received;
        int close_code = -1;
    };

    void _accept();
    QWebSocket* _newest_open() const;

    QWebSocketServer _server;
    QList<Peer> _peers;
    QStringList _all_received;
};

} // namespace test_support
