#pragma once

#include <QByteArray>
#include <QString>

class QHttpServerResponder;

namespace server::file_route {

// Answers a GET of the file at `path`, honouring a single "Range": 200 with
// the whole file, 206 with Content-Range, or 416 with "bytes */<size>". The
// body is streamed from disk as the client takes it, after any answer
// written before it on the connection and before any written after it.
// A HEAD request (`headers_only`) gets the same answer without the body.
// Returns the status answered.
int serve(const QString& path, const QByteArray& range_header, bool headers_only, QHttpServerResponder&& responder);

} // namespace server::file_route
