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
    if (_closing)
        return size; // answers after the close are dropped
    if (_queue.empty())
        return QTcpSocket::writeData(data, size);
    if (_queue.back()->file || _queue.back()->close)
        _queue.push_back(std::make_unique<Part>());
    _queue.back()->bytes.append(data, qsizetype(size));
    return size;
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
