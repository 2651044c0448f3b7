#pragma once

#include <QByteArray>
#include <QList>

namespace server {

// Follows the requests arriving on an HTTP/1.x connection, as far as is
// needed to know after which answer the connection must close: a request
// that says "Connection: close", or HTTP/1.0 without "keep-alive". The HTTP
// layer parses the requests themselves; this only finds where each ends.
class RequestFraming {
public:
    static constexpr qsizetype MAX_HEAD = 64 * 1024;

    // Takes the next bytes received.
    void add(const QByteArray& bytes);

    // Requests complete so far, in order: true where the connection closes
    // after the answer.
    const QList<bool>& requests() const { return _close_after; }

private:
    enum class State { Head, Body, Lost };
    void _end_head(const QByteArray& head);

    State _state = State::Head;
    QByteArray _head;
    qint64 _body_left = 0;
    bool _pending_close = false; // of the request whose body is being read
    QList<bool> _close_after;
};

} // namespace server
