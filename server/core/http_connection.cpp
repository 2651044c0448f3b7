#include "core/http_connection.h"

#include <QFile>

#include <sys/socket.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace server {

namespace {

// The refusal that takes the place of the HTTP layer's answer.
struct Refusal {
    const char* status;
    const char* error;
};

Refusal _refusal(RequestFraming::Refusal kind)
{
    switch (kind) {
    case RequestFraming::Refusal::VersionNotSupported:
        return {"505 HTTP Version Not Supported", "This server speaks HTTP/1.1."};
    case RequestFraming::Refusal::NotImplemented:
        return {"501 Not Implemented", "This server does not take requests of that method."};
    case RequestFraming::Refusal::BadRequest:
    case RequestFraming::Refusal::None:
        break;
    }
    return {"400 Bad Request", "The request is malformed."};
}

// A close frame from the server (unmasked) with code 1002, a protocol error.
constexpr char PROTOCOL_ERROR_CLOSE[] = "\x88\x02\x03\xea";

} // namespace

struct HttpConnection::Part {
    QByteArray bytes;
    std::unique_ptr<QFile> file; // closed while it waits its turn
    qint64 offset = 0;           // where the file's bytes start, for one that waits
    qint64 left = 0;             // bytes of the file still to send
    bool close = false;
};

HttpConnection::HttpConnection(QObject* parent) : QTcpSocket(parent)
{
    connect(this, &QTcpSocket::bytesWritten, this, &HttpConnection::_pump);
    // Made before the HTTP layer takes the socket: this slot sees new bytes first.
    connect(this, &QTcpSocket::readyRead, this, &HttpConnection::_before_http_layer);
}

void HttpConnection::_before_http_layer()
{
    if (!isOpen())
        return; // cut off while more was waiting to be read
    // The HTTP layer takes all bytes it is given (and parses them itself), so
    // what is available now arrived since the last time.
    const QByteArray bytes = peek(bytesAvailable());
    _received += bytes.size();
    _framing.add(bytes);
    if (_framing.upgraded_at() >= 0 && !_watching) {
        _watching = true;
        _next_frame = _framing.upgraded_at();
        // The HTTP layer hands the socket on after this; the WebSocket layer
        // reads the handshake in a call of its own, queued after this one.
        QMetaObject::invokeMethod(this, &HttpConnection::_watch_frames, Qt::QueuedConnection);
    }
}

HttpConnection::~HttpConnection() = default;

HttpConnection* HttpConnection::of(QIODevice* socket)
{
    return qobject_cast<HttpConnection*>(socket);
}

// Nothing waits: bytes go straight out. Otherwise they queue behind what
// waits, in the order written.
qint64 HttpConnection::writeData(const char* data, qint64 size)
{
    const QByteArrayView bytes(data, size);
    // The WebSocket layer answers the handshake once it has read it, and nothing more.
    if (_watching && bytes.startsWith("HTTP/1.1 101 "))
        _left_unread = _received - _framing.upgraded_at();
    if (!_closing && !_discarding && bytes.startsWith("HTTP/1.")) // an answer starts
        _answer_starts();
    if (_closing || _discarding)
        return size; // answers after the close are dropped
    const qint64 kept = _headers_only ? _without_body(data, size) : size;
    if (kept <= 0)
        return size;
    return _out(data, kept) ? size : -1;
}

bool HttpConnection::_out(const char* data, qint64 size)
{
    if (unsent() + size > MAX_UNSENT) {
        _overflow();
        return true;
    }
    if (_queue.empty())
        return QTcpSocket::writeData(data, size) >= 0;
    if (_queue.back()->file || _queue.back()->close) {
        if (qsizetype(_queue.size()) >= MAX_QUEUED) {
            _overflow();
            return true;
        }
        _queue.push_back(std::make_unique<Part>());
    }
    _queue.back()->bytes.append(data, qsizetype(size));
    _queued_bytes += size;
    return true;
}

// The client does not take what it asked for: what waits is dropped and the
// connection ends, and the memory it held goes back to the system.
void HttpConnection::_overflow()
{
    if (_discarding)
        return;
    _discarding = true;
    _queue.clear();
    _queued_bytes = 0;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Reset, not closed in order: the kernel drops what the client
            // did not take instead of trying to deliver it for minutes.
            const linger reset{1, 0};
            ::setsockopt(int(socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            // Nothing more is read: what the client sent last is not answered.
            disconnect(this, &QTcpSocket::readyRead, nullptr, nullptr);
            abort();
#ifdef __GLIBC__
            malloc_trim(0);
#endif
        },
        Qt::QueuedConnection);
}

// Answers come in the order of the requests. The connection closes before the
// answer that follows one to a request that asked to close, and once that
// request's answer is written (answers are written whole before control
// returns to the event loop).
void HttpConnection::_answer_starts()
{
    const auto& requests = _framing.requests();
    const qsizetype index = _answers++;
    if (index > 0 && requests.value(index - 1).close) {
        close_after_output();
        return;
    }
    const RequestFraming::Request request = requests.value(index);
    _headers_only = request.head;
    _header_tail.clear();
    _dropping = false;
    if (request.refusal != RequestFraming::Refusal::None) {
        _refuse(request);
        return;
    }
    if (request.close)
        QMetaObject::invokeMethod(this, &HttpConnection::close_after_output, Qt::QueuedConnection);
}

void HttpConnection::_refuse(const RequestFraming::Request& request)
{
    const Refusal refusal = _refusal(request.refusal);
    const QByteArray body = "{\"error\":\"" + QByteArray(refusal.error) + "\"}";
    const QByteArray head = "HTTP/1.1 " + QByteArray(refusal.status)
                            + "\r\nContent-Type: application/json\r\nCache-Control: no-store\r\n"
                              "Connection: close\r\nContent-Length: "
                            + QByteArray::number(body.size()) + "\r\n\r\n";
    _out(head.constData(), head.size());
    if (!request.head)
        _out(body.constData(), body.size());
    close_after_output();
    _discarding = true; // the HTTP layer's own answer, and all after it
}

// How much of these bytes of a HEAD answer belongs to its headers.
qint64 HttpConnection::_without_body(const char* data, qint64 size)
{
    if (_dropping)
        return 0;
    const qsizetype before = _header_tail.size();
    _header_tail.append(data, qsizetype(std::min<qint64>(size, 1 << 16)));
    const qsizetype end = _header_tail.indexOf("\r\n\r\n");
    if (end < 0) {
        _header_tail = _header_tail.right(3);
        return size;
    }
    _dropping = true;
    return end + 4 - before;
}

void HttpConnection::stream(std::unique_ptr<QFile> file, qint64 length)
{
    if (length <= 0 || _closing || _discarding)
        return;
    if (qsizetype(_queue.size()) >= MAX_QUEUED) {
        _overflow();
        return;
    }
    auto part = std::make_unique<Part>();
    part->file = std::move(file);
    part->left = length;
    // A file that waits behind others is opened again when its turn comes:
    // answers queued on one connection hold no descriptors.
    if (!_queue.empty()) {
        part->offset = part->file->pos();
        part->file->close();
    }
    _queue.push_back(std::move(part));
    if (_queue.size() == 1)
        _pump();
}

void HttpConnection::close_after_output()
{
    if (_closing)
        return;
    if (_queue.empty()) {
        _closing = true;
        disconnectFromHost(); // sends what is buffered first
        return;
    }
    auto part = std::make_unique<Part>();
    part->close = true;
    _queue.push_back(std::move(part));
}

void HttpConnection::_pump()
{
    QByteArray chunk;
    while (!_queue.empty() && bytesToWrite() < HIGH_WATER) {
        Part& part = *_queue.front();
        if (part.close) {
            _queue.clear();
            _queued_bytes = 0;
            _closing = true;
            disconnectFromHost();
            return;
        }
        if (!part.file) {
            QTcpSocket::writeData(part.bytes.constData(), part.bytes.size());
            _queued_bytes -= part.bytes.size();
            _queue.pop_front();
            continue;
        }
        if (!part.file->isOpen() && (!part.file->open(QIODevice::ReadOnly) || !part.file->seek(part.offset))) {
            _queue.clear(); // the file went away while it waited
            _queued_bytes = 0;
            abort();
            return;
        }
        chunk.resize(qsizetype(std::min(part.left, CHUNK)));
        const qint64 got = part.file->read(chunk.data(), chunk.size());
        if (got <= 0) { // the file shrank under us: the length promised cannot be kept
            _queue.clear();
            _queued_bytes = 0;
            abort();
            return;
        }
        QTcpSocket::writeData(chunk.constData(), got);
        part.left -= got;
        if (part.left == 0)
            _queue.pop_front();
    }
}

// The HTTP layer has taken every reader off the socket and handed it to the
// WebSocket layer, which has not read the handshake yet. A reader connected
// now sees each arrival before that layer reads it; one connected once it
// has read the handshake (which it answers with 101) sees what it left
// unread. So the bytes of each arrival are told apart from those seen
// before, and every frame's head is seen before the frame is read.
void HttpConnection::_watch_frames()
{
    _left_unread = bytesAvailable();
    connect(this, &QTcpSocket::readyRead, this, &HttpConnection::_frames_arrived);
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!_watching)
                return;
            _left_unread = bytesAvailable();
            connect(this, &QTcpSocket::readyRead, this, [this] { _left_unread = bytesAvailable(); });
            _check_frames(); // frames sent along with the handshake
        },
        Qt::QueuedConnection);
}

void HttpConnection::_frames_arrived()
{
    if (!_watching)
        return;
    const qint64 available = bytesAvailable();
    _received += available - _left_unread;
    _left_unread = available;
    _check_frames();
}

// Walks the frame headers that have arrived, without reading them.
void HttpConnection::_check_frames()
{
    constexpr qsizetype LONGEST_HEAD = 2 + 8;
    for (;;) {
        const qint64 available = bytesAvailable();
        const qint64 at = _next_frame - (_received - available); // in what is unread
        if (at < 0) {                                            // read past a frame unseen: nothing more can be told
            _watching = false;
            return;
        }
        if (at + 2 > available)
            return;
        const QByteArray head = peek(qsizetype(std::min<qint64>(available, at + LONGEST_HEAD))).mid(qsizetype(at));
        const auto byte = [&head](qsizetype i) { return quint8(head[i]); };
        const qsizetype extended = (byte(1) & 0x7f) == 126 ? 2 : (byte(1) & 0x7f) == 127 ? 8 : 0;
        if (head.size() < 2 + extended)
            return;
        if (!(byte(1) & 0x80)) {
            _watching = false;
            readAll(); // the WebSocket layer never sees it
            QTcpSocket::writeData(PROTOCOL_ERROR_CLOSE, sizeof PROTOCOL_ERROR_CLOSE - 1);
            _discarding = true;
            disconnectFromHost();
            return;
        }
        quint64 length = byte(1) & 0x7f;
        if (extended > 0) {
            length = 0;
            for (qsizetype i = 0; i < extended; ++i)
                length = (length << 8) | byte(2 + i);
        }
        if (length > quint64(1) << 62) { // the WebSocket layer refuses such a frame itself
            _watching = false;
            return;
        }
        _next_frame += 2 + extended + 4 + qint64(length);
    }
}

} // namespace server
