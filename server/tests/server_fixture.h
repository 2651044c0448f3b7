#pragma once

#include "core/config.h"
#include "core/server.h"
#include "runtime/frame_clock.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QWebSocket>

#include <functional>
#include <memory>

namespace server_test {

struct Reply {
    int code = 0;
    QByteArray body;
    QJsonValue json;
    QHash<QByteArray, QByteArray> headers; // lower-case names

    QJsonObject object() const { return json.toObject(); }
};

// A started server on 127.0.0.1 with a manual clock, a temporary data folder
// and a small catalogue, plus a plain HTTP client to talk to it.
class ServerFixture {
public:
    static constexpr qint64 START_MS = 1767000000000; // a realistic present

    // Fresh: an empty database. Shared: the database as another fixture left
    // it, for a second instance of the server on the same PostgreSQL.
    enum class Database { Fresh, Shared };

    // `start_ms`: the server's clock at the start (another than another
    // fixture's, for a server whose clock is off).
    explicit ServerFixture(const std::function<void(server::Config&)>& adjust = {}, Database database = Database::Fresh,
                           qint64 start_ms = START_MS);

    // The PostgreSQL database of this test program, or "" when the tests run
    // on SQLite: VELMORA_TEST_POSTGRESQL (a URL) or VELMORA_TEST_POSTGRESQL_FILE
    // (a file holding one) names the server, and each program gets its own.
    static QString test_database();
    QString data_dir() const { return _data.path(); }
    // Runs one statement on the server's database through a connection of
    // its own, as an operator (or a failing disk) would change it.
    bool run_sql(const QString& statement);

    server::Server& server() { return *_server; }
    runtime::FrameClock& clock() { return _clock; }
    QString url(const QString& path) const { return _server->base_url() + path; }
    QString catalog_path(const QString& relative) const { return _catalog.filePath(relative); }

    void write_catalog(const QJsonObject& catalog);
    void write_file(const QString& name, const QByteArray& content);
    QByteArray game_bytes() const { return _game; }

    Reply get(const QString& path_or_url, const QList<QPair<QByteArray, QByteArray>>& headers = {});
    Reply post(const QString& path, const QByteArray& body,
               const QByteArray& content_type = QByteArrayLiteral("application/json"),
               const QList<QPair<QByteArray, QByteArray>>& headers = {});
    Reply post_json(const QString& path, const QJsonObject& body);

    // Runs the development sign-in for `name` and returns the session.
    QString sign_in(const QString& name);
    QString player_id(const QString& session);

    static QString new_state();

private:
    Reply _wait(class QNetworkReply* reply);
    static void _empty_postgresql(const QString& address);

    runtime::FrameClock _clock{runtime::FrameClock::Mode::Manual};
    QTemporaryDir _data;
    QTemporaryDir _catalog;
    QByteArray _game;
    QNetworkAccessManager _network;
    std::unique_ptr<server::Server> _server;
};

// One HTTP response as it came off the wire.
struct RawResponse {
    QByteArray status_line;
    QHash<QByteArray, QByteArray> headers; // lower-case names
    QByteArray body;
};

// What a plain TCP client sees: sends `requests` in one write (pipelined),
// reads until `count` responses are complete (HEAD answers, listed in
// `heads` by position, carry no body) or the server closes, then says
// whether the server closed the connection after them.
struct RawExchange {
    QList<RawResponse> responses;
    QByteArray rest; // bytes after the last complete response
    bool closed = false;
};
// Takes one whole response off the front of `data`; false until one has
// arrived. `head`: the answer to a HEAD request, which has no body.
bool take_response(QByteArray& data, bool head, RawResponse& out);
RawExchange raw_exchange(quint16 port, const QByteArray& requests, int count, const QList<int>& heads = {},
                         int timeout_ms = 10000);

// A client that never reads what it is sent: a connected, non-blocking
// socket whose receive buffer is as small as the system allows, so what the
// server sends piles up on the server's side. -1 when it cannot connect.
int never_reading_client(quint16 port);
// The descriptors this process has open.
int open_descriptors();

// A WebSocket client of the social hub that records what it receives.
class SocialClient {
public:
    explicit SocialClient(const QString& url);

    bool open();
    // Opens and says hello; true once welcomed.
    bool hello(const QString& session, bool game = false);
    void send(const QJsonObject& message);
    void send_text(const QString& text);
    void close() { _socket.close(); }

    // Waits for the next message (after those already taken) with this op.
    QJsonObject next(const QString& op, int timeout_ms = 10000);
    // Waits for a message with this op that satisfies `match`.
    QJsonObject next_where(const QString& op, const std::function<bool(const QJsonObject&)>& match,
                           int timeout_ms = 10000);
    bool wait_closed(int timeout_ms = 10000);
    // A ping answered: the server has handled all this client sent before
    // it, and whatever it sent on this connection meanwhile has arrived.
    bool caught_up(int timeout_ms = 10000);
    int close_code() const { return int(_socket.closeCode()); }
    bool connected() const { return _socket.state() == QAbstractSocket::ConnectedState; }
    QStringList texts() const { return _texts; }
    // Drops everything received so far.
    void clear() { _taken = _texts.size(); }

private:
    QString _url;
    QWebSocket _socket;
    QStringList _texts;
    int _taken = 0;
    int _pongs = 0;
};

// The friend record of `id` in a "friends" message; empty when absent.
QJsonObject friend_in(const QJsonObject& friends_message, const QString& id);

} // namespace server_test
