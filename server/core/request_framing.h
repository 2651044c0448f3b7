#pragma once

#include <QByteArray>
#include <QList>

namespace server {

// Follows the requests arriving on an HTTP/1.x connection, as far as is
// needed to know after which answer the connection must close: a request
// that says "Connection: close", or HTTP/1.0 without "keep-alive". The HTTP
// layer parses the requests themselves; this only finds where each ends,
// which ones are HEAD requests, whose answers carry no body, and which ones
// the HTTP layer would answer although no answer but a refusal is right
// (another protocol version, a method it does not know, a length that is
// not a plain number).
class RequestFraming {
public:
    static constexpr qsizetype MAX_HEAD = 64 * 1024;

    // Takes the next bytes received.
    void add(const QByteArray& bytes);

    enum class Refusal {
        None,
        BadRequest,          // 400: its length cannot be told for sure
        NotImplemented,      // 501: a method this server does not know
        VersionNotSupported, // 505: not HTTP/1.0 or HTTP/1.1
    };
    struct Request {
        bool close = false; // the connection closes after the answer
        bool head = false;  // the answer has headers only
        Refusal refusal = Refusal::None;
    };
    // The requests whose head has been received, in order.
    const QList<Request>& requests() const { return _requests; }
    // Where the other protocol an upgrade request switched to begins,
    // counted in bytes from the connection's first; -1 without an upgrade.
    qint64 upgraded_at() const { return _upgraded_at; }

private:
    enum class State { Head, Body, Lost };
    void _end_head(const QByteArray& head, qint64 end);
    static qsizetype _blank_line(const QByteArray& head, qsizetype from, qsizetype& length);

    State _state = State::Head;
    QByteArray _head;
    qint64 _body_left = 0;
    qint64 _taken = 0; // bytes given before the current call
    qint64 _upgraded_at = -1;
    QList<Request> _requests;
};

} // namespace server
