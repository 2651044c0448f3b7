#pragma once

#include <QByteArray>
#include <QList>

namespace server {

// Follows the requests arriving on an HTTP/1.x connection, as far as is
// needed to know after which answer the connection must close: a request
// that says "Connection: close", or HTTP/1.0 without "keep-alive". The HTTP
// layer parses the requests themselves; this only finds where each ends,
// and which ones are HEAD requests, whose answers carry no body.
class RequestFraming {
public:
    static constexpr qsizetype MAX_HEAD = 64 * 1024;

    // Takes the next bytes received.
    void add(const QByteArray& bytes);

    struct Request {
        bool close = false; // the connection closes after the answer
        bool head = false;  // the answer has headers only
    };
    // The requests whose head has been received, in order.
    const QList<Request>& requests() const { return _requests; }

private:
    enum class State { Head, Body, Lost };
    void _end_head(const QByteArray& head);

    State _state = State::Head;
    QByteArray _head;
    qint64 _body_left = 0;
    QList<Request> _requests;
};

} // namespace server
