/*
 * Answers a request for one file, whole or as a single byte range, and returns the HTTP status it
 * answered with. The range is settled against the file's size before anything is written, because
 * the status line and headers depend on it; the body is then left to the HttpConnection behind the
 * responder's socket.
 */
#include "core/file_route.h"

#include "core/http_connection.h"
#include "core/ranges.h"

#include <QFile>
#include <QHttpServerResponder>

#include <memory>

namespace server::file_route {

namespace {

using Status = QHttpServerResponder::StatusCode;

} // namespace

int serve(const QString& path, const QByteArray& range_header, bool headers_only, QHttpServerResponder&& responder)
{
    // Held by a unique_ptr so that each early return closes the file, while a streamed answer can
    // pass its ownership to the connection.
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadOnly)) {
        responder.write(QByteArrayLiteral("{\"error\":\"The file is not available.\"}"),
                        QByteArrayLiteral("application/json"), Status::NotFound);
        return int(Status::NotFound);
    }
    const qint64 size = file->size();
    const ranges::Choice choice = ranges::choose(range_header, size);
    if (choice.kind == ranges::Kind::Unsatisfiable) {
        responder.write({{QByteArrayLiteral("Content-Range"), "bytes */" + QByteArray::number(size)}},
                        Status::RequestRangeNotSatisfiable);
        return int(Status::RequestRangeNotSatisfiable);
    }
    const bool partial = choice.kind == ranges::Kind::Partial;
    // For bytes 200 to 499 of a 1000-byte file, Content-Range reads "bytes 200-499/1000" and the
    // length is 300, as the end is inclusive.
    const qint64 length = partial ? choice.length() : size;
    responder.writeStatusLine(partial ? Status::PartialContent : Status::Ok);
    responder.writeHeader(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/octet-stream"));
    responder.writeHeader(QByteArrayLiteral("Accept-Ranges"), QByteArrayLiteral("bytes"));
    responder.writeHeader(QByteArrayLiteral("Content-Length"), QByteArray::number(length));
    if (partial) {
        responder.writeHeader(QByteArrayLiteral("Content-Range"), "bytes " + QByteArray::number(choice.start) + '-'
                                                                      + QByteArray::number(choice.end) + '/'
                                                                      + QByteArray::number(size));
    }
    responder.writeBody("", 0); // ends the header block
    const int status = int(partial ? Status::PartialContent : Status::Ok);
    // A headers-only answer still states the Content-Length of the body it leaves out. The seek
    // puts the file at the first byte to send, so stream needs only the length.
    if (headers_only || length == 0 || !file->seek(partial ? choice.start : 0))
        return status;
    if (auto* connection = HttpConnection::of(responder.socket()))
        connection->stream(std::move(file), length);
    return status;
}

} // namespace server::file_route
