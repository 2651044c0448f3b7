#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonDocument>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <utility>

class QTcpServer;
class QTcpSocket;

namespace test_support {

// One request as the fixture received it.
struct HttpRequest {
    QByteArray method;
    QByteArray target; // path with query, as sent
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    int connection = 0; // 1 for the first connection accepted, 2 for the next, ...

    QByteArray path() const;                         // target without its query
    QByteArray query() const;                        // after the "?", empty without one
    bool has_header(const QByteArray& name) const;   // name compared without case
    QByteArray header(const QByteArray& name) const; // empty when missing
    QJsonDocument json() const;                      // the body as JSON (null when not JSON)
};

// What the fixture sends back, including the faults it can inject.
struct HttpReply {
    // How the body's end is shown to the client.
    enum class Length {
        Stated,  // Content-Length (added unless a header already sets it)
        None,    // no length: the body ends when the fixture closes the connection
        Chunked, // Transfer-Encoding: chunked
    };

    int status = 200;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    Length length = Length::Stated;
    bool close = false;           // close the connection once the reply is sent
    qint64 drop_after = -1;       // send only this many body bytes, then close the connection
    bool stall = false;           // send nothing at all and keep the connection open
    int slice_bytes = 0;          // > 0: send the body in slices of this size ...
    int slice_interval_ms = 0;    // ... one slice every this many milliseconds of real time
    int first_slice_pause_ms = 0; // > 0: this long after the first slice instead (a client reads it alone)
    bool endless = false;         // send the body again and again until the client goes away

    HttpReply& with_header(const QByteArray& name, const QByteArray& value);

    static HttpReply text(int status, const QByteArray& body = {});
    static HttpReply json(const QJsonValue& value, int status = 200);
    static HttpReply redirect(int status, const QByteArray& location);
    static HttpReply stalled();
};

using HttpHandler = std::function<HttpReply(const HttpRequest&)>;

// A reply serving `content` as a file: a "Range: bytes=N-" (or N-M) is
// answered with 206 and Content-Range, a range starting at or past the end
// with 416 and "Content-Range: bytes */<size>"; `honour_ranges` false answers
// every request with the whole file (200).
HttpReply serve_bytes(const HttpRequest& request, const QByteArray& content, bool honour_ranges = true);

// A scriptable HTTP/1.1 server on 127.0.0.1 (port chosen by the system).
//
// Each request goes to the handler of its path (`on`), else to the fallback
// (`set_handler`), else gets a 404. Connections are kept alive unless a reply
// says otherwise. Everything runs on the thread's event loop, so tests wait
// with `wait_for_io` or by running frames.
class HttpFixture : public QObject {
    Q_OBJECT
public:
    explicit HttpFixture(QObject* parent = nullptr);
    ~HttpFixture() override;

    void set_handler(HttpHandler handler);
    void on(const QByteArray& path, HttpHandler handler);

    quint16 port() const;
    // "http://127.0.0.1:<port>" and that origin followed by `target`.
    QString origin() const;
    QString url(const QString& target = QStringLiteral("/")) const;

    const QList<HttpRequest>& requests() const { return _requests; }
    int request_count() const { return int(_requests.size()); }
    int connections_accepted() const { return _connections_accepted; }
    int open_connections() const { return int(_connections.size()); }
    void clear_requests() { _requests.clear(); }
    // Drops every open connection (ends a stall, for instance).
    void close_connections();
    // Asks the handlers again for every stalled request and sends what they
    // answer now (a handler that stalls again keeps its connection waiting):
    // a test holds a reply back with stalled() and lets it go here.
    void answer_stalled();

private:
    struct Connection;

    void _accept();
    void _on_readable(Connection* connection);
    bool _take_request(Connection* connection, HttpRequest& request);
    void _respond(Connection* connection, const HttpRequest& request);
    void _send_slices(Connection* connection, QByteArray rest, HttpReply reply);
    void _send_endless(Connection* connection, const QByteArray& piece, bool chunked);
    void _reply_done(Connection* connection, bool close);
    void _forget(QTcpSocket* socket);

    QTcpServer* _server;
    HttpHandler _fallback;
    QHash<QByteArray, HttpHandler> _routes;
    QList<HttpRequest> _requests;
    QHash<QTcpSocket*, Connection*> _connections;
    int _connections_accepted = 0;
};

} // namespace test_support
