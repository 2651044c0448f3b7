#include "core/request_framing.h"

namespace server {

namespace {

bool _has_token(const QByteArray& list, const char* token)
{
    for (const QByteArray& item : list.split(','))
        if (item.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

} // namespace

void RequestFraming::add(const QByteArray& bytes)
{
    qsizetype at = 0;
    while (at < bytes.size() && _state != State::Lost) {
        if (_state == State::Body) {
            const qint64 taken = std::min<qint64>(_body_left, bytes.size() - at);
            at += qsizetype(taken);
            _body_left -= taken;
            if (_body_left == 0)
                _state = State::Head;
            continue;
        }
        // Empty lines between requests are allowed and skipped.
        if (_head.isEmpty() && (bytes[at] == '\r' || bytes[at] == '\n')) {
            ++at;
            continue;
        }
        const qsizetype old = _head.size();
        _head.append(bytes.mid(at, MAX_HEAD + 4 - old));
        const qsizetype end = _head.indexOf("\r\n\r\n", std::max<qsizetype>(0, old - 3));
        if (end < 0) {
            at += _head.size() - old;
            if (_head.size() > MAX_HEAD)
                _state = State::Lost;
            continue;
        }
        at += end + 4 - old;
        const QByteArray head = _head.left(end);
        _head.clear();
        _end_head(head);
    }
}

void RequestFraming::_end_head(const QByteArray& head)
{
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> request_line = lines.value(0).trimmed().split(' ');
    const QByteArray version = request_line.last();
    Request request;
    request.head = request_line.first() == "HEAD";
    QByteArray connection;
    qint64 length = 0;
    bool framed = true;
    bool upgrade = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = lines[i].left(colon).trimmed().toLower();
        const QByteArray value = lines[i].mid(colon + 1).trimmed();
        if (name == "connection")
            connection += ',' + value;
        else if (name == "content-length")
            length = value.toLongLong(&framed);
        else if (name == "transfer-encoding")
            framed = false;
        else if (name == "upgrade")
            upgrade = true;
    }
    // An upgraded connection speaks another protocol from here on.
    if (upgrade) {
        _requests.append(request);
        _state = State::Lost;
        return;
    }
    const bool keep = version == "HTTP/1.1" ? !_has_token(connection, "close") : _has_token(connection, "keep-alive");
    // Where the request's end cannot be told, the connection ends after its answer.
    request.close = !keep || !framed || length < 0;
    _requests.append(request);
    if (request.close) {
        _state = State::Lost; // nothing after it is answered
        return;
    }
    _body_left = length;
    _state = length > 0 ? State::Body : State::Head;
}

} // namespace server
