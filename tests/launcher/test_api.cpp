/*
 * Drives api::Api against a local HTTP server and checks what it sends, what its callbacks receive
 * and what it leaves in the picture cache. Before a case runs, init() builds a fresh data
 * directory, manual clock, app, server and client. A case then installs a handler and asks through
 * _request() or _image(), which wait on real I/O, or calls the client directly when it must step
 * the clock itself. A failed exchange arrives as status 0 with undefined data, or as a null
 * picture. The global api::base_override points requests at the local server, and cases about
 * --server clear it first.
 */
#include "launcher/api.h"
#include "launcher/version.h"

#include "runtime/app.h"
#include "runtime/frame_clock.h"
#include "support/http_fixture.h"
#include "support/test_support.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTest>

#include <algorithm>
#include <memory>
#include <optional>

using test_support::HttpFixture;
using test_support::HttpReply;
using test_support::HttpRequest;

namespace {

// Code -1 means that no callback came at all, which keeps a lost answer apart from the 0 the Api
// reports for a failed exchange. The default data is JSON null, not undefined.
struct Reply {
    int code = -1;
    QJsonValue data;
};

// Makes a real 4x3 picture in the named format. Without a plugin for that format save() fails and
// the result is empty, so picture_kinds() asks for support first.
QByteArray _encoded(const char* format)
{
    QImage picture(4, 3, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, format);
    return bytes;
}

// A port on 127.0.0.1 that refuses connections.
quint16 _closed_port()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    // Read before close(), because a server that no longer listens reports port 0.
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

// Text form of a value for comparing with a table row. QJsonDocument holds an array or an object
// at its top, so the value is wrapped in an array and the two brackets are cut off again: 42
// becomes [42], then 42.
QString _json_text(const QJsonValue& value)
{
    // Caught before the wrapping, because an undefined value put into an array turns into null and
    // could no longer be told from a JSON null.
    if (value.isUndefined())
        return QStringLiteral("none");
    return QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).mid(1).chopped(1));
}

} // namespace

// The members stand in the order init() builds them, and cleanup() takes them down in reverse, so
// whatever refers to an earlier member goes first.
class TestApi : public QObject {
    Q_OBJECT

    std::unique_ptr<test_support::TempUserData> _data;
    // In manual mode time moves when a case calls advance(), so waiting for I/O does not use up a
    // time-out.
    std::unique_ptr<runtime::FrameClock> _clock;
    std::unique_ptr<runtime::App> _app;
    std::unique_ptr<HttpFixture> _server;
    std::unique_ptr<api::Api> _api;

    // What follows "--" are the user arguments, where --server is passed. On a second call within
    // a case the new App is constructed before the assignment destroys the one from init(), so
    // both exist for a moment.
    void _start_app(const QStringList& user_args)
    {
        _app = std::make_unique<runtime::App>(
            QStringList{QStringLiteral("velmora-launcher"), QStringLiteral("--")} + user_args, _clock.get());
    }

    // Sends and waits for the reply. No frames run: time-outs are tested on
    // their own.
    Reply _request(const QString& method, const QString& path, const std::optional<QJsonObject>& body = std::nullopt,
                   double timeout = api::Api::TIMEOUT_SECONDS)
    {
        // Shared with the callback, because the wait below can give up while the request is still
        // open; a late answer then writes into memory that is still alive.
        auto reply = std::make_shared<std::optional<Reply>>();
        _api->send(
            method, path, body, this,
            [reply](int code, const QJsonValue& data) {
                *reply = Reply{code, data};
            },
            timeout);
        // The result of the wait is not checked here: after 20 seconds without an answer the
        // caller gets code -1, which matches no expected status.
        test_support::wait_for_io([&] { return reply->has_value(); }, 20000);
        return reply->value_or(Reply{});
    }

    // Asks for a picture; `answered_at_once` tells whether done ran inside image().
    QImage _image(const QString& url, bool* answered_at_once = nullptr)
    {
        // Shared with the callback for the same reason as in _request().
        auto result = std::make_shared<std::optional<QImage>>();
        _api->image(url, this, [result](const QImage& picture) { *result = picture; });
        // Read before any event is processed, so a value here can only come from a callback that
        // ran inside image().
        if (answered_at_once)
            *answered_at_once = result->has_value();
        test_support::wait_for_io([&] { return result->has_value(); }, 20000);
        // Null stands for a refused picture as well as for no answer in time. Cases that expect
        // null therefore also check the request count, the cache or answered_at_once.
        return result->value_or(QImage());
    }

    // A cache directory that does not exist lists as empty and counts as 0.
    int _cache_files() const { return int(QDir(_data->file(QStringLiteral("cache"))).entryList(QDir::Files).size()); }

private Q_SLOTS:
    // QTest runs this before every row of a data-driven case too, so request counts and cache
    // files start from zero for each row.
    void init()
    {
        _data = std::make_unique<test_support::TempUserData>();
        _clock = std::make_unique<runtime::FrameClock>(runtime::FrameClock::Mode::Manual);
        _start_app({});
        _server = std::make_unique<HttpFixture>();
        _api = std::make_unique<api::Api>(*_clock);
        // The fixture's port is known once it listens, so the address is set here and not passed
        // as an argument to the app.
        api::base_override = _server->origin();
    }
    void cleanup()
    {
        // The Api goes first: it was given a reference to the clock and may still have requests
        // open at the server.
        _api.reset();
        _server.reset();
        _app.reset();
        _clock.reset();
        _data.reset();
        // A global that outlives the case; left set, it would name a server that is gone.
        api::base_override.clear();
    }

    // The limit counts whole characters, not UTF-16 units. "ab", the smile and "c" are four
    // characters in five units, so a limit of 3 keeps four units. A surrogate without its partner
    // counts as one character.
    void cut_counts_characters_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QString>("expected");
        // Stored as two units, D83D and DE00, the same values as the two lone halves below.
        const QString smile = QStringLiteral("\U0001F600");
        const QChar lone_high(0xD83D);
        const QChar lone_low(0xDE00);
        QTest::newRow("shorter") << QStringLiteral("abc") << 5 << QStringLiteral("abc");
        QTest::newRow("plain") << QStringLiteral("abcdef") << 3 << QStringLiteral("abc");
        QTest::newRow("pair at the cut stays whole")
            << (QStringLiteral("ab") + smile + QStringLiteral("c")) << 3 << (QStringLiteral("ab") + smile);
        QTest::newRow("pair after the cut is left out")
            << (QStringLiteral("abc") + smile) << 3 << QStringLiteral("abc");
        // The unit after a high surrogate belongs to it only if it is a low one. Taking "=" as its
        // partner would count both as one character and let "x" through as the second.
        QTest::newRow("lone high surrogate and a letter are two")
            << (QString(lone_high) + QStringLiteral("=xyz")) << 2 << (QString(lone_high) + QStringLiteral("="));
        QTest::newRow("lone high surrogate at the end")
            << (QStringLiteral("ab") + lone_high) << 3 << (QStringLiteral("ab") + lone_high);
        QTest::newRow("lone low surrogate")
            << (QString(lone_low) + QStringLiteral("ab")) << 2 << (QString(lone_low) + QStringLiteral("a"));
        QTest::newRow("zero") << smile << 0 << QString();
    }
    void cut_counts_characters()
    {
        QFETCH(QString, text);
        QFETCH(int, limit);
        // QTEST compares with the column of that name in the current row.
        QTEST(api::cut(text, limit), "expected");
    }

    // The status reaches the caller unchanged in every row. The data is undefined when the body is
    // empty or is not exactly one JSON value, and an error status does not keep a readable body
    // from being handed on.
    void reply_delivery_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");
        QTest::newRow("500 with object") << 500 << QByteArray(R"({"error":"boom"})")
                                         << QStringLiteral(R"({"error":"boom"})");
        QTest::newRow("200 empty") << 200 << QByteArray() << QStringLiteral("none");
        QTest::newRow("200 empty array") << 200 << QByteArray("[]") << QStringLiteral("[]");
        QTest::newRow("200 number") << 200 << QByteArray("42") << QStringLiteral("42");
        QTest::newRow("200 text") << 200 << QByteArray(R"("hi")") << QStringLiteral(R"("hi")");
        QTest::newRow("200 not json") << 200 << QByteArray("<html>") << QStringLiteral("none");
        // Wrapped in an array this would parse as [1,2], so a reader that wraps bare values has to
        // check that it got one element.
        QTest::newRow("200 two values") << 200 << QByteArray("1,2") << QStringLiteral("none");
        QTest::newRow("404 with object") << 404 << QByteArray(R"({"status":"error"})")
                                         << QStringLiteral(R"({"status":"error"})");
        QTest::newRow("401 empty") << 401 << QByteArray() << QStringLiteral("none");
        QTest::newRow("204") << 204 << QByteArray() << QStringLiteral("none");
        // The byte FF cannot occur in UTF-8. It is replaced by U+FFFD and the rest of the object
        // stays readable, so one bad byte in a name does not lose the whole answer.
        QTest::newRow("invalid UTF-8 read as text")
            << 200 << QByteArray("{\"name\":\"a\xff\"}") << QStringLiteral("{\"name\":\"a\uFFFD\"}");
    }
    void reply_delivery()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        _server->set_handler([&](const HttpRequest&) { return HttpReply::text(status, body); });
        const Reply reply = _request(QStringLiteral("GET"), QStringLiteral("/launcher/info"));
        QCOMPARE(reply.code, status);
        QCOMPARE(_json_text(reply.data), expected);
    }

    // A JSON answer is read only up to its limit: one past it (stated, sent
    // in chunks, until the close, or without end) is not buffered whole and
    // reaches the caller as a body that is not JSON, with its status.
    void json_answer_over_the_limit_data()
    {
        // The enum travels as int, a type QTest columns already know, and is cast back in the
        // test.
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("endless");
        QTest::newRow("stated length") << int(HttpReply::Length::Stated) << false;
        QTest::newRow("chunked") << int(HttpReply::Length::Chunked) << false;
        QTest::newRow("until close") << int(HttpReply::Length::None) << false;
        QTest::newRow("endless, chunked") << int(HttpReply::Length::Chunked) << true;
        QTest::newRow("endless, until close") << int(HttpReply::Length::None) << true;
    }
    void json_answer_over_the_limit()
    {
        QFETCH(int, length);
        QFETCH(bool, endless);
        // A valid document whose one text runs past the limit.
        const QByteArray body = endless ? QByteArray(64 * 1024, ' ')
                                        : "{\"news\":\"" + QByteArray(api::Api::JSON_MAX_BYTES, 'x') + "\"}";
        // The handler captures by reference. That works because the request is finished or given
        // up before the locals go, and cleanup() releases the server before the next row.
        _server->set_handler([&](const HttpRequest&) {
            HttpReply reply = HttpReply::text(200, body);
            reply.length = HttpReply::Length(length);
            reply.endless = endless;
            return reply;
        });
        const Reply reply = _request(QStringLiteral("GET"), QStringLiteral("/launcher/info"));
        QCOMPARE(reply.code, 200);
        // In the rows that end, the document is valid and JSON_MAX_BYTES + 11 bytes long: 9 before
        // the text, 2 after it. So "none" comes from the size and not from the syntax.
        QCOMPARE(_json_text(reply.data), QStringLiteral("none"));
    }

    // The limit is inclusive: a body of exactly JSON_MAX_BYTES is still parsed. Together with the
    // case above this pins the boundary from both sides.
    void json_answer_at_the_limit_is_read()
    {
        const QByteArray head = "{\"news\":\"";
        // The head is 9 bytes and the closing quote and brace are 2, so the text gets
        // JSON_MAX_BYTES - 11 characters and the whole body lands on the limit.
        const QByteArray body = head + QByteArray(api::Api::JSON_MAX_BYTES - head.size() - 2, 'x') + "\"}";
        QCOMPARE(body.size(), api::Api::JSON_MAX_BYTES);
        _server->set_handler([&](const HttpRequest&) {
            HttpReply reply = HttpReply::text(200, body);
            // Chunked replies state no total length, so the limit has to hold against the bytes
            // that really arrive.
            reply.length = HttpReply::Length::Chunked;
            return reply;
        });
        const Reply reply = _request(QStringLiteral("GET"), QStringLiteral("/launcher/info"));
        QCOMPARE(reply.code, 200);
        QCOMPARE(reply.data.toObject().value(QStringLiteral("news")).toString().size(),
                 api::Api::JSON_MAX_BYTES - head.size() - 2);
    }

    // One GET and one POST go to the same handler, then the recorded requests are compared in the
    // order they were sent. Both carry the JSON content type, even the GET without a body.
    void headers_and_bodies()
    {
        _server->set_handler([](const HttpRequest&) {
            return HttpReply::json(QJsonObject{{QStringLiteral("ok"), true}});
        });
        QCOMPARE(_request(QStringLiteral("GET"), QStringLiteral("/login/status?state=abc")).code, 200);
        QCOMPARE(_request(QStringLiteral("POST"), QStringLiteral("/launcher/me"),
                          QJsonObject{{QStringLiteral("session"), QStringLiteral("s1")}})
                     .code,
                 200);
        QCOMPARE(_server->request_count(), 2);
        const QByteArray agent = QByteArrayLiteral("VelmoraLauncher/") + version::VERSION;
        for (const HttpRequest& request : _server->requests()) {
            QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
            QCOMPARE(request.header("User-Agent"), agent);
        }
        const HttpRequest& get = _server->requests().at(0);
        QCOMPARE(get.method, QByteArray("GET"));
        // The query is part of the path given to send() and has to arrive unescaped and complete.
        QCOMPARE(get.target, QByteArray("/login/status?state=abc"));
        QVERIFY(get.body.isEmpty());
        const HttpRequest& post = _server->requests().at(1);
        QCOMPARE(post.method, QByteArray("POST"));
        QCOMPARE(post.path(), QByteArray("/launcher/me"));
        QCOMPARE(post.json().object(), (QJsonObject{{QStringLiteral("session"), QStringLiteral("s1")}}));
    }

    void server_argument_with_path()
    {
        // The override from init() has to go, or the address given by --server would not be used.
        api::base_override.clear();
        _start_app({QStringLiteral("--server=") + _server->url(QStringLiteral("/game/"))});
        _server->set_handler([](const HttpRequest&) { return HttpReply::json(QJsonObject{}); });
        QCOMPARE(_request(QStringLiteral("GET"), QStringLiteral("/launcher/info")).code, 200);
        // The base ends in a slash and the path begins with one; they are joined with a single
        // slash, and the base's own path is kept.
        QCOMPARE(_server->requests().at(0).target, QByteArray("/game/launcher/info"));
    }

    void refused_connection()
    {
        // Nothing listens at this address, so the connection fails before there is any HTTP status
        // to report.
        api::base_override = QStringLiteral("http://127.0.0.1:%1").arg(_closed_port());
        const Reply reply = _request(QStringLiteral("POST"), QStringLiteral("/launcher/me"), QJsonObject{});
        QCOMPARE(reply.code, 0);
        QVERIFY(reply.data.isUndefined());
    }

    // The time-out runs in frame time over the whole request.
    void server_never_answers_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<double>("timeout");
        QTest::newRow("GET, short time-out") << QStringLiteral("GET") << 0.5;
        QTest::newRow("POST, default time-out") << QStringLiteral("POST") << api::Api::TIMEOUT_SECONDS;
    }
    void server_never_answers()
    {
        QFETCH(QString, method);
        QFETCH(double, timeout);
        _server->set_handler([](const HttpRequest&) { return HttpReply::stalled(); });
        std::optional<Reply> reply;
        _api->send(
            method, QStringLiteral("/launcher/info"), std::nullopt, this,
            [&](int code, const QJsonValue& data) {
                reply = Reply{code, data};
            },
            timeout);
        // The request has to be at the server before the clock moves, so that the time-out is
        // tested on a request in flight.
        QVERIFY(test_support::wait_for_io([&] { return _server->request_count() == 1; }));
        // Stops 0.1 s short of the limit, and the next advance goes 0.1 s past it. With a limit of
        // 0.5 s that is 0.4 s without an answer, then 0.6 s with one, and neither check rests on
        // the exact moment.
        _clock->advance(timeout - 0.1, 0.05);
        // A time-out ends the reply as it fires, and its answer is handed on
        // from there; what events were already posted are handled here.
        QCoreApplication::processEvents();
        QVERIFY(!reply);
        _clock->advance(0.2, 0.05);
        // The clock has already passed the limit, so this wait is for the delivery of the answer
        // and not for more time to pass.
        QVERIFY(test_support::wait_for_io([&] { return reply.has_value(); }));
        QCOMPARE(reply->code, 0);
        QVERIFY(reply->data.isUndefined());
    }

    // A trickling body does not stretch the time-out.
    void time_out_covers_the_body()
    {
        // 4002 bytes in slices of 10, one every 20 ms, take about 8 seconds of real time, so the
        // body is still coming when the clock is moved. Spaces before "{}" are valid JSON: read to
        // its end, this would be a good answer.
        _server->set_handler([](const HttpRequest&) {
            HttpReply reply = HttpReply::text(200, QByteArray(4000, ' ') + "{}");
            reply.slice_bytes = 10;
            reply.slice_interval_ms = 20;
            return reply;
        });
        std::optional<Reply> reply;
        _api->send(
            QStringLiteral("GET"), QStringLiteral("/launcher/info"), std::nullopt, this,
            [&](int code, const QJsonValue& data) {
                reply = Reply{code, data};
            },
            1.0);
        // The status line is in, the body is coming (the Api takes it as it
        // arrives), and more keeps coming when the time is up.
        QVERIFY(test_support::wait_for_io([&] {
            // findChildren() searches everything beneath the Api, so the reply is found even if it
            // is not a direct child. Its status attribute becomes valid once the response headers
            // are in.
            const QList<QNetworkReply*> replies = _api->findChildren<QNetworkReply*>();
            return replies.size() == 1
                   && replies.first()->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
        }));
        _clock->advance(1.1, 0.05);
        QVERIFY(test_support::wait_for_io([&] { return reply.has_value(); }));
        // The 200 had already arrived, yet an incomplete answer is reported as 0 and not with its
        // status.
        QCOMPARE(reply->code, 0);
    }

    // An address that cannot be used is answered inside the call itself, with no network involved.
    // Callers must be ready for their callback to run before get_json() returns.
    void called_back_before_send_returns_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("no base address") << QStringList{QStringLiteral("--server=")};
        QTest::newRow("other scheme") << QStringList{QStringLiteral("--server=ftp://127.0.0.1:1")};
        // A port alone is not enough: the URL parses, but its host is empty.
        QTest::newRow("no host") << QStringList{QStringLiteral("--server=http://:8787")};
    }
    void called_back_before_send_returns()
    {
        QFETCH(QStringList, args);
        api::base_override.clear();
        _start_app(args);
        std::optional<Reply> reply;
        _api->get_json(QStringLiteral("/launcher/info"), this, [&](int code, const QJsonValue& data) {
            reply = Reply{code, data};
        });
        // Checked with no event loop run in between, so a callback that was merely queued would
        // fail here.
        QVERIFY(reply.has_value());
        QCOMPARE(reply->code, 0);
        QVERIFY(reply->data.isUndefined());
        QCOMPARE(_server->request_count(), 0);
    }

    // Destroying the Api drops its open requests silently: callers get no callback, not even one
    // that reports a failure.
    void dropped_when_released()
    {
        _server->set_handler([](const HttpRequest&) { return HttpReply::stalled(); });
        bool called = false;
        _api->post_json(QStringLiteral("/launcher/me"), QJsonObject{}, this,
                        [&](int, const QJsonValue&) { called = true; });
        _api->image(_server->url(QStringLiteral("/a.png")), this, [&](const QImage&) { called = true; });
        // Both requests are open at the server before the Api goes; otherwise the case could pass
        // without anything to drop.
        QVERIFY(test_support::wait_for_io([&] { return _server->request_count() == 2; }));
        _api.reset();
        // Gives a leftover timer or queued signal the chance to call back before the check.
        _clock->advance(30.0, 0.5);
        QCoreApplication::processEvents();
        QVERIFY(!called);
    }

    // A caller that is gone when the answer comes gets no callback; the Api
    // lives on and a fetched picture still reaches the cache.
    void dropped_when_the_context_goes()
    {
        const QByteArray picture = _encoded("PNG");
        _server->on("/launcher/info", [](const HttpRequest&) { return HttpReply::json(QJsonObject{}); });
        _server->on("/a.png", [&](const HttpRequest&) { return HttpReply::text(200, picture); });
        const QString url = _server->url(QStringLiteral("/a.png"));
        int called = 0;
        auto context = std::make_unique<QObject>();
        _api->get_json(QStringLiteral("/launcher/info"), context.get(), [&](int, const QJsonValue&) { ++called; });
        _api->image(url, context.get(), [&](const QImage&) { ++called; });
        // The context goes before the event loop runs again, so neither answer can have been
        // delivered yet.
        context.reset();
        // Both answers are in and handled: nothing of the Api is on its way.
        QVERIFY(test_support::wait_for_io([&] {
            const QList<QNetworkReply*> replies = _api->findChildren<QNetworkReply*>();
            // One file in the cache shows that the picture was processed to its end although its
            // caller was gone; the finished replies cover the JSON request as well.
            return _cache_files() == 1
                   && std::none_of(replies.begin(), replies.end(), [](auto* reply) { return !reply->isFinished(); });
        }));
        QCOMPARE(called, 0);

        // A second request with a living context shows that the dropped callbacks left the Api
        // usable.
        QObject alive;
        bool answered = false;
        _api->get_json(QStringLiteral("/launcher/info"), &alive,
                       [&](int code, const QJsonValue&) { answered = code == 200; });
        QVERIFY(test_support::wait_for_io([&] { return answered; }));
    }

    // A body may carry the session: it follows a redirect only on the same
    // origin. A GET may be sent elsewhere.
    void redirects_data()
    {
        // 307 and 308 tell a client to repeat the request with the same method and body, which is
        // how a session could reach another host. A redirect that is not followed ends with code
        // 0.
        QTest::addColumn<QString>("method");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("elsewhere");
        QTest::addColumn<int>("code");
        QTest::newRow("POST 307 to another origin") << QStringLiteral("POST") << 307 << true << 0;
        QTest::newRow("POST 308 to another origin") << QStringLiteral("POST") << 308 << true << 0;
        QTest::newRow("POST 307 on the same origin") << QStringLiteral("POST") << 307 << false << 200;
        QTest::newRow("GET 302 to another origin") << QStringLiteral("GET") << 302 << true << 200;
    }
    void redirects()
    {
        QFETCH(QString, method);
        QFETCH(int, status);
        QFETCH(bool, elsewhere);
        QFETCH(int, code);
        // A second fixture listens on another port, and a different port already makes a different
        // origin.
        HttpFixture other;
        const auto moved = [](const HttpRequest&) {
            return HttpReply::json(QJsonObject{{QStringLiteral("ok"), true}});
        };
        other.set_handler(moved);
        // Both servers answer /moved alike, so the code in each row depends on where the redirect
        // points and not on what is found there.
        _server->on("/moved", moved);
        const QByteArray target =
            (elsewhere ? other.url(QStringLiteral("/moved")) : _server->url(QStringLiteral("/moved"))).toUtf8();
        _server->on("/launcher/me", [&](const HttpRequest&) { return HttpReply::redirect(status, target); });
        const std::optional<QJsonObject> body = method == QLatin1String("POST")
                                                    ? std::optional<QJsonObject>(QJsonObject{
                                                        {QStringLiteral("session"), QStringLiteral("secret-1")}})
                                                    : std::nullopt;
        QCOMPARE(_request(method, QStringLiteral("/launcher/me"), body).code, code);
        for (const HttpRequest& request : other.requests())
            QVERIFY(!request.body.contains("secret-1"));
        // Stricter than the loop above: for a POST the other server must not be contacted at all,
        // not even with an empty body.
        if (method == QLatin1String("POST"))
            QCOMPARE(other.request_count(), 0);
    }

    // ---- pictures ------------------------------------------------------

    void refused_schemes_data()
    {
        // A URL is accepted by its exact lower-case prefix, so HTTPS in capitals is refused as
        // well.
        QTest::addColumn<QString>("url");
        QTest::newRow("empty") << QString();
        QTest::newRow("ftp") << QStringLiteral("ftp://127.0.0.1/a.png");
        QTest::newRow("file") << QStringLiteral("file:///etc/hostname");
        QTest::newRow("capital scheme") << QStringLiteral("HTTPS://127.0.0.1/a.png");
        QTest::newRow("no scheme") << QStringLiteral("127.0.0.1/a.png");
    }
    void refused_schemes()
    {
        QFETCH(QString, url);
        bool at_once = false;
        QVERIFY(_image(url, &at_once).isNull());
        QVERIFY(at_once);
        // The directory itself must be missing: a refused URL is turned away before the cache is
        // prepared.
        QVERIFY(!_data->exists(QStringLiteral("cache")));
        QCOMPARE(_server->request_count(), 0);
    }

    void picture_kinds_data()
    {
        QTest::addColumn<QByteArray>("format");
        QTest::newRow("png") << QByteArray("PNG");
        QTest::newRow("jpeg") << QByteArray("JPEG");
        QTest::newRow("webp") << QByteArray("WEBP");
    }
    void picture_kinds()
    {
        QFETCH(QByteArray, format);
        // Which formats can be read depends on the Qt plugins installed, so a missing one skips
        // the row and does not fail it.
        if (!QImageReader::supportedImageFormats().contains(format.toLower()))
            QSKIP("this Qt has no plugin for the format");
        const QByteArray body = _encoded(format.constData());
        _server->set_handler([&](const HttpRequest&) { return HttpReply::text(200, body); });
        const QString url = _server->url(QStringLiteral("/pictures/a?kind=") + QString::fromLatin1(format));
        const QImage picture = _image(url);
        QCOMPARE(picture.size(), QSize(4, 3));
        // The cache name is worked out again here: the first 24 hex digits of the SHA-256 of the
        // whole URL. Changing the scheme in the Api fails this check and would leave files cached
        // under old names unused.
        const QByteArray digest = QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha256).toHex().left(24);
        // The bytes are stored as received, not encoded anew.
        QCOMPARE(_data->read(QStringLiteral("cache/") + QString::fromLatin1(digest)), body);
        QCOMPARE(api::image_cache_path(url), _data->file(QStringLiteral("cache/") + QString::fromLatin1(digest)));
    }

    // The first call goes to the server and answers later; the second finds the file and runs its
    // callback before image() returns. The request count stays at 1.
    void cache_answers_before_returning()
    {
        const QByteArray body = _encoded("PNG");
        _server->set_handler([&](const HttpRequest&) { return HttpReply::text(200, body); });
        const QString url = _server->url(QStringLiteral("/avatar.png"));
        bool at_once = true;
        QVERIFY(!_image(url, &at_once).isNull());
        QVERIFY(!at_once);
        QVERIFY(!_image(url, &at_once).isNull());
        QVERIFY(at_once);
        QCOMPARE(_server->request_count(), 1);
        // Picture requests carry none of the JSON requests' headers.
        const HttpRequest& request = _server->requests().at(0);
        // The JSON requests' content type and launcher agent are left out, since a picture may
        // come from a foreign host.
        QVERIFY(!request.has_header("Content-Type"));
        QVERIFY(!request.header("User-Agent").startsWith("VelmoraLauncher"));

        // Another query is another picture.
        QVERIFY(!_image(url + QStringLiteral("?size=128")).isNull());
        QCOMPARE(_server->request_count(), 2);
        QCOMPARE(_cache_files(), 2);
    }

    void unusable_replies_store_nothing_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // One byte short of the 8-byte PNG signature.
        QTest::newRow("7 bytes") << 200 << _encoded("PNG").left(7);
        QTest::newRow("html page") << 200 << QByteArray("<!doctype html><html><body>hello</body></html>");
        // This row and the next carry a good picture, so the status alone has to rule it out.
        QTest::newRow("404 with a png") << 404 << _encoded("PNG");
        QTest::newRow("301 with a png") << 301 << _encoded("PNG");
        // The signature takes 8 bytes and the header chunk 25, so 40 bytes end 7 bytes into the
        // next chunk. The kind is recognised, but there is no complete picture to decode.
        QTest::newRow("png signature, broken data") << 200 << _encoded("PNG").left(40);
        // The length is passed because the text holds zero bytes; without it the array would end
        // after 5 bytes. RIFF is also the container of WebP, so the first four bytes do not settle
        // the kind.
        QTest::newRow("riff but not webp") << 200 << QByteArray("RIFF\x10\0\0\0WAVEfmt ", 16);
    }
    void unusable_replies_store_nothing()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        _server->set_handler([&](const HttpRequest&) { return HttpReply::text(status, body); });
        QVERIFY(_image(_server->url(QStringLiteral("/picture"))).isNull());
        // An unusable answer is not asked for a second time.
        QCOMPARE(_server->request_count(), 1);
        QCOMPARE(_cache_files(), 0);
    }

    void junk_in_cache_is_fetched_again()
    {
        const QByteArray body = _encoded("PNG");
        // Captured by reference, so changing it later changes what the same handler answers.
        int status = 500;
        _server->set_handler([&](const HttpRequest&) { return HttpReply::text(status, body); });
        const QString url = _server->url(QStringLiteral("/slide.png"));
        // The name comes from the Api itself, so the junk lies exactly where it will look for this
        // URL.
        const QString cache_file = QStringLiteral("cache/") + QFileInfo(api::image_cache_path(url)).fileName();
        _data->write(cache_file, "junk junk junk");
        // The fetch fails: the bad file stays.
        QVERIFY(_image(url).isNull());
        QCOMPARE(_data->read(cache_file), QByteArray("junk junk junk"));
        // The next good reply overwrites it.
        status = 200;
        QVERIFY(!_image(url).isNull());
        QCOMPARE(_data->read(cache_file), body);
        // Both calls went to the server: content that is no picture does not count as a cached
        // answer.
        QCOMPARE(_server->request_count(), 2);
    }

    void body_over_the_limit_data()
    {
        QTest::addColumn<int>("length");
        QTest::newRow("stated length") << int(HttpReply::Length::Stated);
        QTest::newRow("chunked") << int(HttpReply::Length::Chunked);
        QTest::newRow("until close") << int(HttpReply::Length::None);
    }
    void body_over_the_limit()
    {
        QFETCH(int, length);
        QByteArray body = _encoded("PNG");
        // A valid picture padded to one byte over the limit, so nothing but its size can be the
        // reason for refusing it.
        body.append(QByteArray(api::Api::IMAGE_MAX_BYTES + 1 - body.size(), '\0'));
        _server->set_handler([&](const HttpRequest&) {
            HttpReply reply = HttpReply::text(200, body);
            reply.length = HttpReply::Length(length);
            return reply;
        });
        QVERIFY(_image(_server->url(QStringLiteral("/huge.png"))).isNull());
        QCOMPARE(_cache_files(), 0);
    }

    void body_at_the_limit_is_taken()
    {
        // PNG decoders ignore bytes after the image's end.
        QByteArray body = _encoded("PNG");
        // One byte less than in the case above, which makes the limit inclusive for pictures too.
        body.append(QByteArray(api::Api::IMAGE_MAX_BYTES - body.size(), '\0'));
        _server->set_handler([&](const HttpRequest&) {
            HttpReply reply = HttpReply::text(200, body);
            reply.length = HttpReply::Length::Chunked;
            return reply;
        });
        QVERIFY(!_image(_server->url(QStringLiteral("/big.png"))).isNull());
        QCOMPARE(_cache_files(), 1);
    }

    // Pictures come from any https:// host: they go without the session
    // (which only request bodies carry) and without any cookie, also one
    // that an answer of the server itself tried to set.
    void pictures_go_without_cookies_or_session()
    {
        // One cookie belongs to the host by default and the other names its domain, so both ways
        // of matching a later request are tried.
        _server->on("/launcher/me", [](const HttpRequest&) {
            return HttpReply::json(QJsonObject{{QStringLiteral("ok"), true}})
                .with_header("Set-Cookie", "sid=kept-out-of-sight; Path=/")
                .with_header("Set-Cookie", "other=1; Path=/; Domain=127.0.0.1");
        });
        _server->on("/slide.png", [](const HttpRequest&) { return HttpReply::text(200, _encoded("PNG")); });
        const Reply me = _request(QStringLiteral("POST"), QStringLiteral("/launcher/me"),
                                  QJsonObject{{QStringLiteral("session"), QStringLiteral("kept-out-of-sight")}});
        QCOMPARE(me.code, 200);
        QVERIFY(!_image(_server->url(QStringLiteral("/slide.png"))).isNull());
        // No handler is set for this path, hence the 404. The request matters for its headers: it
        // returns to the very server that set the cookies.
        QCOMPARE(_request(QStringLiteral("GET"), QStringLiteral("/launcher/info")).code, 404);
        const QList<HttpRequest> requests = _server->requests();
        QCOMPARE(requests.size(), 3);
        // The first request is left out because it carries the session in its body on purpose.
        for (const HttpRequest& request : requests.mid(1)) {
            QVERIFY2(!request.has_header("Cookie"), request.target.constData());
            QVERIFY(!request.has_header("Authorization"));
            for (const auto& [name, value] : request.headers)
                QVERIFY2(!value.contains("kept-out-of-sight"), name.constData());
            QVERIFY(!request.body.contains("kept-out-of-sight"));
        }
    }

    void picture_time_out()
    {
        _server->set_handler([](const HttpRequest&) { return HttpReply::stalled(); });
        std::optional<QImage> result;
        _api->image(_server->url(QStringLiteral("/slow.png")), this, [&](const QImage& picture) { result = picture; });
        QVERIFY(test_support::wait_for_io([&] { return _server->request_count() == 1; }));
        // Half a second before the limit there must be no answer, and the next advance ends half a
        // second after it.
        _clock->advance(api::Api::IMAGE_TIMEOUT_SECONDS - 0.5, 0.25);
        QCoreApplication::processEvents();
        QVERIFY(!result);
        _clock->advance(1.0, 0.25);
        QVERIFY(test_support::wait_for_io([&] { return result.has_value(); }));
        // A time-out answers with a null picture; the callback is still called.
        QVERIFY(result->isNull());
    }
};

// Creates the application object whose event loop the network replies need. The class has Q_OBJECT
// and is defined in a .cpp file, so its moc output has to be included after it.
QTEST_MAIN(TestApi)
#include "test_api.moc"
