#include "core/http_connection.h"

#include <QFile>

namespace server {

struct HttpConnection::Part {
    QByteArray bytes;
    std::unique_ptr<QFile> file;
    qint64 left = 0; // bytes of the file still to send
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
    // The HTTP layer takes all bytes it is given (and parses them itself), so
    // what is available now arrived since the last time.
    _framing.add(peek(bytesAvailable()));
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
    if (!_closing && QByteArrayView(data, size).startsWith("HTTP/1.")) // an answer starts
        _answer_starts();
    if (_closing)
        return size; // answers after the close are dropped
    const qint64 kept = _headers_only ? _without_body(data, size) : size;
    if (kept <= 0)
        return size;
    if (_queue.empty())
        return QTcpSocket::writeData(data, kept) < 0 ? -1 : size;
    if (_queue.back()->file || _queue.back()->close)
        _queue.push_back(std::make_unique<Part>());
    _queue.back()->bytes.append(data, qsizetype(kept));
    return size;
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
    if (request.close)
        QMetaObject::invokeMethod(this, &HttpConnection::close_after_output, Qt::QueuedConnection);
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
    if (length <= 0 || _closing)
        return;
    auto part = std::make_unique<Part>();
    part->file = std::move(file);
    part->left = length;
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
            _closing = true;
            disconnectFromHost();
            return;
        }
        if (!part.file) {
            QTcpSocket::writeData(part.bytes.constData(), part.bytes.size());
            _queue.pop_front();
            continue;
        }
        chunk.resize(qsizetype(std::min(part.left, CHUNK)));
        const qint64 got = part.file->read(chunk.data(), chunk.size());
        if (got <= 0) { // the file shrank under us: the length promised cannot be kept
            _queue.clear();
            abort();
            return;
        }
        QTcpSocket::writeData(chunk.constData(), got);
        part.left -= got;
        if (part.left == 0)
            _queue.pop_front();
    }
}

} // namespace server
