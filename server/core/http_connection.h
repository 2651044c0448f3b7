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
// Files are streamed from disk a chunk at a time as the client takes them.
// A request that asks for the connection to end ("Connection: close", or
// HTTP/1.0 without keep-alive) has it closed once its answer has gone. The
// answer to a HEAD request goes out without its body.
class HttpConnection : public QTcpSocket {
    Q_OBJECT
public:
    // Bytes read from a file at a time, and the most a connection may have
    // waiting in its send buffer: a download never holds more than this.
    static constexpr qint64 CHUNK = 256 * 1024;
    static constexpr qint64 HIGH_WATER = 1024 * 1024;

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

protected:
    qint64 writeData(const char* data, qint64 size) override;

private:
    void _before_http_layer();
    void _answer_starts();
    qint64 _without_body(const char* data, qint64 size);

    struct Part; // bytes, a file stream or the close, in the order written
    void _pump();

    std::deque<std::unique_ptr<Part>> _queue;
    bool _closing = false;
    RequestFraming _framing;
    qsizetype _answers = 0;     // answers begun
    bool _headers_only = false; // the answer being written is to a HEAD request
    QByteArray _header_tail;    // its last bytes, to find where its headers end
    bool _dropping = false;     // past those headers
};

} // namespace server
