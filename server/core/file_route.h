#pragma once

#include <QByteArray>
#include <QString>

class QHttpServerResponder;

namespace server::file_route {

// Bytes read from the file at a time, and the most a connection may have
// waiting in its send buffer: a download never holds more than this in memory.
constexpr qint64 CHUNK = 256 * 1024;
constexpr qint64 HIGH_WATER = 1024 * 1024;

// Answers a GET of the file at `path`, honouring a single "Range": 200 with
// the whole file, 206 with Content-Range, or 416 with "bytes */<size>". The
// body is streamed from disk as the client takes it.
void serve(const QString& path, const QByteArray& range_header, QHttpServerResponder&& responder);

} // namespace server::file_route
