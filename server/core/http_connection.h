#pragma once

#include "core/request_framing.h"

#include <QTcpSocket>

#include <deque>
#include <memory>

class QFile;

namespace server {

// One plain HTTP connection. Its output is kept in request order: a response
// written while a file is still being streamed into the connection waits
// until the whole file has gone, instead of landing in the middle of it.
// Files are streamed from disk a chunk at a time as the client takes them,
// and only the file being sent is held open. A request that asks for the
// connection to end ("Connection: close", or HTTP/1.0 without keep-alive)
// has it closed once its answer has gone. The answer to a HEAD request goes
// out without its body. A request the HTTP layer would answer although it
// must not (see RequestFraming) gets a refusal in place of that answer, and
// the connection closes after it.
//
// What a client does not take is bounded: past MAX_UNSENT bytes waiting to
// be sent, or MAX_QUEUED answers waiting behind a file, the connection is
// closed, so a client that sends requests or pings and never reads cannot
// make the server hold its answers without end.
//
// Once upgraded to a WebSocket, the client's frames are checked before the
// WebSocket layer reads them: a client must mask every frame, and one that
// does not is closed with code 1002.
class HttpConnection : public QTcpSocket {
    Q_OBJECT
public:
    // Bytes read from a file at a time, and the most a connection may have
    // waiting in its send buffer: a download never holds more than this.
    static constexpr qint64 CHUNK = 256 * 1024;
    static constexpr qint64 HIGH_WATER = 1024 * 1024;
    static constexpr qint64 MAX_UNSENT = 4 * 1024 * 1024;
    static constexpr qsizetype MAX_QUEUED = 64;

    explicit HttpConnection(QObject* parent = nullptr);
    ~HttpConnection() override;

    // The connection that carries `socket`'s HTTP traffic, or null.
    static HttpConnection* of(QIODevice* socket);

    // Sends `length` bytes of `file` from its current position, after
    // everything written before.
    void stream(std::unique_ptr<QFile> file, qint64 length);
    // Closes the connection once everything written so far has gone.
    void close_after_output();

    bool idle_output() const { return _queue.empty(); }
    // Bytes written and not yet taken by the client, and not sent at all.
    qint64 unsent() const { return bytesToWrite() + _queued_bytes; }

protected:
    qint64 writeData(const char* data, qint64 size) override;

private:
    void _before_http_layer();
    void _answer_starts();
    void _refuse(const RequestFraming::Request& request);
    qint64 _without_body(const char* data, qint64 size);
    bool _out(const char* data, qint64 size);
    void _overflow();

    // WebSocket frames (after an upgrade).
    void _watch_frames();
    void _frames_arrived();
    void _check_frames();

    struct Part; // bytes, a file stream or the close, in the order written
    void _pump();

    std::deque<std::unique_ptr<Part>> _queue;
    qint64 _queued_bytes = 0;
    bool _closing = false;
    bool _discarding = false; // what is written from now on is dropped
    RequestFraming _framing;
    qsizetype _answers = 0;     // answers begun
    bool _headers_only = false; // the answer being written is to a HEAD request
    QByteArray _header_tail;    // its last bytes, to find where its headers end
    bool _dropping = false;     // past those headers

    // Counted from the connection's first byte: bytes received, where the
    // next frame starts, and what the WebSocket layer left unread last time.
    qint64 _received = 0;
    qint64 _next_frame = -1;
    qint64 _left_unread = -1; // -1 until the WebSocket layer reads
    bool _watching = false;
};

} // namespace server
