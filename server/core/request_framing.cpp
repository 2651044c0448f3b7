#include "core/request_framing.h"

#include <algorithm>

namespace server {

namespace {

bool _has_token(const QByteArray& list, const char* token)
{
    for (const QByteArray& item : list.split(','))
        if (item.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

bool _known_method(const QByteArray& method)
{
    static const QList<QByteArray> known = {"GET", "HEAD", "POST", "PUT", "DELETE", "OPTIONS", "PATCH", "CONNECT"};
    return known.contains(method);
}

// A length is digits only: "+15", "0x10" or "1 5" would be read one way
// here and another way by whoever passed the request on.
bool _plain_number(const QByteArray& value)
{
    return !value.isEmpty() && value.size() <= 18
           && std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

// A head ends at its first empty line; lines may end in CR LF or in LF alone.
qsizetype RequestFraming::_blank_line(const QByteArray& head, qsizetype from, qsizetype& length)
{
    for (qsizetype at = head.indexOf('\n', from); at >= 0; at = head.indexOf('\n', at + 1)) {
        if (at + 1 < head.size() && head[at + 1] == '\n') {
            length = 2;
            return at;
        }
        if (at + 2 < head.size() && head[at + 1] == '\r' && head[at + 2] == '\n') {
            length = 3;
            return at;
        }
    }
    return -1;
}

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
        qsizetype length = 0;
        const qsizetype end = _blank_line(_head, std::max<qsizetype>(0, old - 2), length);
        if (end < 0) {
            at += _head.size() - old;
            if (_head.size() > MAX_HEAD)
                _state = State::Lost;
            continue;
        }
        at += end + length - old;
        const QByteArray head = _head.left(end);
        _head.clear();
        _end_head(head, _taken + at);
    }
    _taken += bytes.size();
}

void RequestFraming::_end_head(const QByteArray& head, qint64 end)
{
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> request_line = lines.value(0).simplified().split(' ');
    const QByteArray method = request_line.first();
    const QByteArray version = request_line.last();
    Request request;
    request.head = method == "HEAD";
    QByteArray connection;
    qint64 length = 0;
    bool length_given = false;
    bool framed = true;
    bool upgrade = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = lines[i].left(colon).trimmed().toLower();
        const QByteArray value = lines[i].mid(colon + 1).trimmed();
        if (name == "connection") {
            connection += ',' + value;
        } else if (name == "content-length") {
            // A second length that differs leaves the end of the body in doubt.
            const bool agrees = _plain_number(value) && (!length_given || value.toLongLong() == length);
            if (!agrees)
                request.refusal = Refusal::BadRequest;
            length = value.toLongLong();
            length_given = true;
        } else if (name == "transfer-encoding") {
            framed = false;
        } else if (name == "upgrade") {
            upgrade = true;
        }
    }
    if (request_line.size() != 3 || !version.startsWith("HTTP/"))
        request.refusal = Refusal::BadRequest;
    else if (version != "HTTP/1.1" && version != "HTTP/1.0")
        request.refusal = Refusal::VersionNotSupported;
    else if (!_known_method(method))
        request.refusal = Refusal::NotImplemented;
    if (request.refusal != Refusal::None) {
        request.close = true; // where this request ends is not known, nothing after it is read
        _requests.append(request);
        _state = State::Lost;
        return;
    }
    // An upgraded connection speaks another protocol from here on.
    if (upgrade) {
        _requests.append(request);
        _upgraded_at = end;
        _state = State::Lost;
        return;
    }
    const bool keep = version == "HTTP/1.1" ? !_has_token(connection, "close") : _has_token(connection, "keep-alive");
    // Where the request's end cannot be told, the connection ends after its answer.
    request.close = !keep || !framed;
    _requests.append(request);
    if (request.close) {
        _state = State::Lost; // nothing after it is answered
        return;
    }
    _body_left = length;
    _state = length > 0 ? State::Body : State::Head;
}

} // namespace server
