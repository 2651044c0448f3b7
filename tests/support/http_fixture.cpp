/*
 * Runs a small HTTP/1.1 server on the loopback interface, for tests that need scripted answers.
 * Bytes from a socket gather in its Connection, are cut into requests there, recorded, and passed
 * to a route or the fallback handler, whose HttpReply decides what goes on the wire, including
 * stalls, slow slices, endless bodies and early drops. A connection handles one request at a time,
 * and later ones wait in its buffer. Sockets can close between two steps, so delayed steps look
 * their Connection up again by socket before touching it.
 */
#include "http_fixture.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace test_support {

namespace {

// Bounds what a client can make the fixture buffer while the blank line that ends a request head
// has not arrived.
constexpr qsizetype MAX_HEAD_BYTES = 64 * 1024;
constexpr qsizetype WIRE_CHUNK = 64 * 1024;

// Codes outside the list still get a word, so the status line keeps its three parts.
QByteArray reason_of(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 416:
        return "Range Not Satisfiable";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// Header names compare without regard to case, as HTTP requires. Asking for presence separately
// tells an empty value from a missing header.
bool has_header_in(const QList<std::pair<QByteArray, QByteArray>>& headers, const QByteArray& name)
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// The size goes out in hexadecimal: "hello" becomes 5, CRLF, hello, CRLF. An empty piece would
// come out as the zero chunk that ends a body, so callers must not pass one in mid-body.
QByteArray as_chunk(const QByteArray& piece)
{
    return QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
}

// Leaves out the closing zero chunk, which the caller adds unless the reply is meant to break off.
// An empty payload yields nothing.
QByteArray as_chunks(const QByteArray& payload)
{
    QByteArray out;
    for (qsizetype at = 0; at < payload.size(); at += WIRE_CHUNK)
        out += as_chunk(payload.mid(at, WIRE_CHUNK));
    return out;
}

} // namespace

// ---- request -------------------------------------------------------------

QByteArray HttpRequest::path() const
{
    const qsizetype mark = target.indexOf('?');
    return mark < 0 ? target : target.left(mark);
}

QByteArray HttpRequest::query() const
{
    const qsizetype mark = target.indexOf('?');
    return mark < 0 ? QByteArray() : target.mid(mark + 1);
}

bool HttpRequest::has_header(const QByteArray& name) const
{
    return has_header_in(headers, name);
}

QByteArray HttpRequest::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

QJsonDocument HttpRequest::json() const
{
    return QJsonDocument::fromJson(body);
}

// ---- reply ---------------------------------------------------------------

HttpReply& HttpReply::with_header(const QByteArray& name, const QByteArray& value)
{
    headers.append({name, value});
    return *this;
}

// Sets no Content-Type; callers add one with with_header if the client cares.
HttpReply HttpReply::text(int status, const QByteArray& body)
{
    HttpReply reply;
    reply.status = status;
    reply.body = body;
    return reply;
}

HttpReply HttpReply::json(const QJsonValue& value, int status)
{
    HttpReply reply;
    reply.status = status;
    if (value.isObject())
        reply.body = QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    else if (value.isArray())
        reply.body = QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    else
        reply.body = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
    reply.with_header("Content-Type", "application/json");
    return reply;
}

HttpReply HttpReply::redirect(int status, const QByteArray& location)
{
    HttpReply reply;
    reply.status = status;
    reply.with_header("Location", location);
    return reply;
}

HttpReply HttpReply::stalled()
{
    HttpReply reply;
    reply.stall = true;
    return reply;
}

// Answers a single range with 206 and anything else, such as the suffix form "bytes=-5" or several
// ranges, with the whole content and 200. For ten bytes, "bytes=4-" sends six of them as "bytes
// 4-9/10".
HttpReply serve_bytes(const HttpRequest& request, const QByteArray& content, bool honour_ranges)
{
    static const QRegularExpression RANGE(QStringLiteral("^bytes=(\\d+)-(\\d*)$"));
    const auto match = RANGE.match(QString::fromLatin1(request.header("Range").trimmed()));
    if (!honour_ranges || !match.hasMatch())
        return HttpReply::text(200, content);

    const qint64 size = content.size();
    const qint64 first = match.captured(1).toLongLong();
    qint64 last = match.captured(2).isEmpty() ? size - 1 : match.captured(2).toLongLong();
    // A start at or past the end gets 416 with the real size, so "bytes=10-" on ten bytes is
    // refused, and so is any range on empty content.
    if (first >= size || last < first)
        return HttpReply::text(416).with_header("Content-Range", "bytes */" + QByteArray::number(size));
    // An end past the content is cut back to the last byte: "bytes=4-99" on ten bytes means 4 to
    // 9. This comes after the check above, so a range that starts too late is still refused.
    last = std::min(last, size - 1);
    return HttpReply::text(206, content.mid(first, last - first + 1))
        .with_header("Content-Range", "bytes " + QByteArray::number(first) + "-" + QByteArray::number(last) + "/"
                                          + QByteArray::number(size));
}

// ---- server --------------------------------------------------------------

struct HttpFixture::Connection {
    QTcpSocket* socket = nullptr;
    int number = 0;
    // Received bytes not yet taken as a request: a partial one, or later ones sent ahead.
    QByteArray inbound;
    bool busy = false;           // a reply is being sent; later requests wait in `inbound`
    bool stalled = false;        // a stalled reply: the connection never answers again
    HttpRequest stalled_request; // ... unless answer_stalled() asks the handler again
};

HttpFixture::HttpFixture(QObject* parent) : QObject(parent), _server(new QTcpServer(this))
{
    connect(_server, &QTcpServer::newConnection, this, &HttpFixture::_accept);
    // Port 0 lets the system pick a free port, so fixtures in parallel runs don't collide; port()
    // tells which one it was.
    if (!_server->listen(QHostAddress::LocalHost, 0))
        qFatal("HttpFixture: cannot listen on 127.0.0.1");
}

HttpFixture::~HttpFixture()
{
    // Only the records are deleted here. The sockets are children of the server, itself a child of
    // this object, and go with it.
    for (Connection* connection : std::as_const(_connections))
        delete connection;
}

void HttpFixture::set_handler(HttpHandler handler)
{
    _fallback = std::move(handler);
}

void HttpFixture::on(const QByteArray& path, HttpHandler handler)
{
    _routes.insert(path, std::move(handler));
}

quint16 HttpFixture::port() const
{
    return _server->serverPort();
}

QString HttpFixture::origin() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

QString HttpFixture::url(const QString& target) const
{
    return origin() + target;
}

void HttpFixture::close_connections()
{
    // Works on a copy of the keys, because abort() emits disconnected at once and _forget then
    // removes the entry from the map.
    const auto sockets = _connections.keys();
    for (QTcpSocket* socket : sockets)
        socket->abort();
}

void HttpFixture::answer_stalled()
{
    const auto connections = _connections.values();
    for (Connection* connection : connections) {
        if (!connection->stalled)
            continue;
        // Cleared before the handler is asked again, so that a handler which stalls once more can
        // set it anew.
        connection->stalled = false;
        _respond(connection, connection->stalled_request);
    }
}

void HttpFixture::_accept()
{
    while (QTcpSocket* socket = _server->nextPendingConnection()) {
        auto* connection = new Connection;
        connection->socket = socket;
        connection->number = ++_connections_accepted;
        _connections.insert(socket, connection);
        // Looks the connection up by socket instead of capturing it, since the record may be gone
        // when the signal arrives.
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
            if (Connection* alive = _connections.value(socket))
                _on_readable(alive);
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { _forget(socket); });
    }
}

void HttpFixture::_forget(QTcpSocket* socket)
{
    // The record goes at once, but the socket only later: this runs inside the socket's own
    // signal, where deleting it would pull the object from under its caller.
    delete _connections.take(socket);
    socket->deleteLater();
}

// Answers as many complete requests as the buffer holds, stopping while a reply is still being
// sent or has stalled. What remains is picked up by _reply_done or by the next bytes.
void HttpFixture::_on_readable(Connection* connection)
{
    QTcpSocket* socket = connection->socket;
    connection->inbound += socket->readAll();
    while (!connection->busy && !connection->stalled) {
        HttpRequest request;
        if (!_take_request(connection, request))
            return;
        _requests.append(request);
        // The socket pointer was saved beforehand so this check need not read the connection, and
        // it has to come before the loop condition does.
        _respond(connection, request);
        // A reply that closed the connection may have freed it.
        if (_connections.value(socket) != connection)
            return;
    }
}

// Takes one whole request off the front of the buffer. Until head and body have both arrived it
// returns false and leaves the buffer as it was, so parsing starts over with more bytes; the
// request may be half filled then and must be thrown away.
bool HttpFixture::_take_request(Connection* connection, HttpRequest& request)
{
    QByteArray& in = connection->inbound;
    const qsizetype head_end = in.indexOf("\r\n\r\n");
    if (head_end < 0) {
        // abort() leads to _forget, which frees the connection, so neither it nor the buffer may
        // be used after this.
        if (in.size() > MAX_HEAD_BYTES)
            connection->socket->abort();
        return false;
    }
    // Splitting at the line feed leaves a carriage return on the lines, which the trimming below
    // removes.
    const QList<QByteArray> lines = in.left(head_end).split('\n');
    const QList<QByteArray> request_line = lines.value(0).trimmed().split(' ');
    request.method = request_line.value(0);
    request.target = request_line.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            request.headers.append({lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
    }
    // A missing header converts to 0, so such a request counts as having no body.
    const qint64 body_size = request.header("Content-Length").toLongLong();
    if (in.size() < head_end + 4 + body_size)
        return false;
    request.body = in.mid(head_end + 4, body_size);
    request.connection = connection->number;
    // Removes just this request; the 4 is the blank line's CRLF CRLF. Bytes behind it belong to
    // the next request and stay.
    in.remove(0, head_end + 4 + body_size);
    return true;
}

// A route matches on the path without its query and wins over the fallback; with neither, the
// answer is 404. The reply then leaves in one go, in timed slices or without end.
void HttpFixture::_respond(Connection* connection, const HttpRequest& request)
{
    const auto route = _routes.constFind(request.path());
    HttpReply reply = route != _routes.constEnd() ? (*route)(request)
                      : _fallback                 ? _fallback(request)
                                                  : HttpReply::text(404, "not found");
    if (reply.stall) {
        connection->stalled = true;
        connection->stalled_request = request;
        return;
    }

    // A drop at or past the end of the body is no drop. With a body of 100 and drop_after 40, the
    // head still states 100 bytes, 40 are sent and the connection closes, so the client sees a
    // body cut short.
    const bool dropping = reply.drop_after >= 0 && reply.drop_after < reply.body.size();
    // Without a stated length or chunks, only the end of the connection tells the client where the
    // body ends.
    const bool closing = reply.close || dropping || reply.length == HttpReply::Length::None;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " " + reason_of(reply.status) + "\r\n";
    for (const auto& [name, value] : std::as_const(reply.headers))
        head += name + ": " + value + "\r\n";
    // A Content-Length set by the handler wins, which lets a test state a length that differs from
    // the body.
    if (reply.length == HttpReply::Length::Stated && !has_header_in(reply.headers, "Content-Length"))
        head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    if (reply.length == HttpReply::Length::Chunked)
        head += "Transfer-Encoding: chunked\r\n";
    if (closing)
        head += "Connection: close\r\n";
    head += "\r\n";

    QByteArray payload = request.method == "HEAD" ? QByteArray() : reply.body;
    if (dropping)
        payload.truncate(reply.drop_after);

    // Set before anything is written, so requests arriving during a slow reply wait in the buffer.
    connection->busy = true;
    connection->socket->write(head);
    if (reply.endless) {
        _send_endless(connection, reply.body.isEmpty() ? QByteArray(WIRE_CHUNK, 'x') : reply.body,
                      reply.length == HttpReply::Length::Chunked);
        return;
    }
    if (reply.slice_bytes > 0) {
        _send_slices(connection, payload, reply);
        return;
    }
    if (reply.length == HttpReply::Length::Chunked) {
        connection->socket->write(as_chunks(payload));
        // Without the zero chunk the client can tell that a dropped chunked body is incomplete.
        if (!dropping)
            connection->socket->write("0\r\n\r\n");
    } else {
        connection->socket->write(payload);
    }
    _reply_done(connection, closing);
}

// Sends one slice and schedules itself for the rest: ten bytes in slices of four go out as 4, 4
// and 2. The rest and the reply are passed by value, so they outlive the handler's call and can
// change from step to step.
void HttpFixture::_send_slices(Connection* connection, QByteArray rest, HttpReply reply)
{
    const bool chunked = reply.length == HttpReply::Length::Chunked;
    const QByteArray slice = rest.left(reply.slice_bytes);
    rest.remove(0, slice.size());
    if (!slice.isEmpty())
        connection->socket->write(chunked ? as_chunk(slice) : slice);
    if (!rest.isEmpty()) {
        QPointer<QTcpSocket> socket = connection->socket;
        // The first pause applies once, after the first slice, and is zeroed in the copy handed
        // on; later gaps use the interval.
        const int wait = reply.first_slice_pause_ms > 0 ? reply.first_slice_pause_ms : reply.slice_interval_ms;
        reply.first_slice_pause_ms = 0;
        QTimer::singleShot(wait, this, [this, socket, rest, reply] {
            if (Connection* alive = socket ? _connections.value(socket) : nullptr)
                _send_slices(alive, rest, reply);
        });
        return;
    }
    // Judged by the full body, which stays untouched while rest shrinks, so the result matches the
    // one in _respond.
    const bool dropping = reply.drop_after >= 0 && reply.drop_after < reply.body.size();
    if (chunked && !dropping)
        connection->socket->write("0\r\n\r\n");
    _reply_done(connection, reply.close || dropping || reply.length == HttpReply::Length::None);
}

// Keeps about a MiB queued on the socket, so an endless body costs the
// fixture no more memory than that however long the client reads.
void HttpFixture::_send_endless(Connection* connection, const QByteArray& piece, bool chunked)
{
    // The loop ends because each write adds to the queue; the piece must therefore not be empty,
    // which _respond sees to with its filler.
    while (connection->socket->bytesToWrite() < (1 << 20))
        connection->socket->write(chunked ? as_chunk(piece) : piece);
    QPointer<QTcpSocket> socket = connection->socket;
    QTimer::singleShot(1, this, [this, socket, piece, chunked] {
        if (Connection* alive = socket ? _connections.value(socket) : nullptr)
            _send_endless(alive, piece, chunked);
    });
}

void HttpFixture::_reply_done(Connection* connection, bool close)
{
    // Busy stays set on this path, so no further request is answered while the socket closes.
    if (close) {
        // Sends what is queued, then closes: the client sees the bytes, then the end.
        connection->socket->disconnectFromHost();
        return;
    }
    connection->busy = false;
    if (!connection->inbound.isEmpty()) {
        QPointer<QTcpSocket> socket = connection->socket;
        // Requests that arrived during the reply bring no new readyRead, so reading is started
        // again by hand. Going through the event loop keeps this from nesting inside _on_readable.
        QTimer::singleShot(0, this, [this, socket] {
            if (Connection* alive = socket ? _connections.value(socket) : nullptr)
                _on_readable(alive);
        });
    }
}

} // namespace test_support
