#include "core/file_route.h"

#include "core/ranges.h"

#include <QFile>
#include <QHttpServerResponder>
#include <QPointer>
#include <QTcpSocket>

#include <memory>

namespace server::file_route {

namespace {

using Status = QHttpServerResponder::StatusCode;

// Feeds one byte range of a file into a socket, a chunk at a time, whenever
// the socket's send buffer runs low. Lives as a child of the socket, so a
// client that goes away takes it along.
class FileStreamer : public QObject {
public:
    FileStreamer(QTcpSocket* socket, std::unique_ptr<QFile> file, qint64 left)
        : QObject(socket), _socket(socket), _file(std::move(file)), _left(left)
    {
        connect(socket, &QTcpSocket::bytesWritten, this, &FileStreamer::pump);
    }

    void pump()
    {
        QByteArray chunk;
        while (_left > 0 && _socket->bytesToWrite() < HIGH_WATER) {
            chunk.resize(qsizetype(std::min(_left, CHUNK)));
            const qint64 got = _file->read(chunk.data(), chunk.size());
            if (got <= 0) { // the file shrank under us: the length promised cannot be kept
                _socket->abort();
                return;
            }
            _socket->write(chunk.constData(), got);
            _left -= got;
        }
        if (_left == 0)
            deleteLater();
    }

private:
    QTcpSocket* _socket;
    std::unique_ptr<QFile> _file;
    qint64 _left;
};

} // namespace

void serve(const QString& path, const QByteArray& range_header, QHttpServerResponder&& responder)
{
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadOnly)) {
        responder.write(QByteArrayLiteral("{\"error\":\"The file is not available.\"}"),
                        QByteArrayLiteral("application/json"), Status::NotFound);
        return;
    }
    const qint64 size = file->size();
    const ranges::Choice choice = ranges::choose(range_header, size);
    if (choice.kind == ranges::Kind::Unsatisfiable) {
        responder.write({{QByteArrayLiteral("Content-Range"), "bytes */" + QByteArray::number(size)}},
                        Status::RequestRangeNotSatisfiable);
        return;
    }
    const bool partial = choice.kind == ranges::Kind::Partial;
    const qint64 length = partial ? choice.length() : size;
    responder.writeStatusLine(partial ? Status::PartialContent : Status::Ok);
    responder.writeHeader(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/octet-stream"));
    responder.writeHeader(QByteArrayLiteral("Accept-Ranges"), QByteArrayLiteral("bytes"));
    responder.writeHeader(QByteArrayLiteral("Content-Length"), QByteArray::number(length));
    if (partial) {
        responder.writeHeader(QByteArrayLiteral("Content-Range"),
                              "bytes " + QByteArray::number(choice.start) + '-' + QByteArray::number(choice.end)
                                  + '/' + QByteArray::number(size));
    }
    responder.writeBody("", 0); // ends the header block
    if (length == 0 || !file->seek(partial ? choice.start : 0))
        return;
    auto* streamer = new FileStreamer(responder.socket(), std::move(file), length);
    streamer->pump();
}

} // namespace server::file_route
