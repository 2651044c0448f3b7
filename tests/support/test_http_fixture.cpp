// The HTTP fixture itself, checked with Qt's own client: what other tests
// build on must put on the wire what it promises.
#include "support/http_fixture.h"
#include "support/test_support.h"

#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>

using test_support::HttpFixture;
using test_support::HttpReply;
using test_support::HttpRequest;

// Lets a whole HttpReply be a column of the test table in `faults_data`. The macro has to stand
// outside any namespace.
Q_DECLARE_METATYPE(HttpReply)

namespace {

// Holds copies of what the tests compare, so it stays valid after the QNetworkReply is gone.
struct Outcome {
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    QByteArray content_range;
};

// Runs one request to its end and returns what came of it. A null `post` sends a GET; an empty but
// non-null one would still send a POST.
Outcome fetch(QNetworkAccessManager& manager, QNetworkRequest request, const QByteArray& post = {})
{
    // Without this the client could follow a 302 by itself, and `redirect_and_stall` would never
    // see that status.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = post.isNull() ? manager.get(request) : manager.post(request, post);
    test_support::wait_for_io([reply] { return reply->isFinished(); });
    // The status is 0 when no response line arrived. The body is read even after an error, which
    // is how the dropped reply still shows its first four bytes.
    Outcome outcome{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->error(),
                    reply->readAll(), reply->rawHeader("Content-Range")};
    reply->deleteLater();
    return outcome;
}

} // namespace

class TestHttpFixture : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Sends a POST through the fixture both ways: the handler builds its answer from what it
    // parsed, and the recorded request is then checked field by field.
    void records_requests_and_answers_json()
    {
        HttpFixture server;
        // Registered without a query, yet it must answer "/api/echo?a=1": routes go by the path
        // alone.
        server.on("/api/echo", [](const HttpRequest& request) {
            return HttpReply::json(
                QJsonObject{{QStringLiteral("got"), request.json()[QStringLiteral("x")]},
                            {QStringLiteral("auth"), QString::fromLatin1(request.header("x-token"))}});
        });
        QNetworkAccessManager manager;
        QNetworkRequest request(QUrl(server.url(QStringLiteral("/api/echo?a=1"))));
        // Sent as "X-Token" and read by the handler as "x-token", which covers the lookup without
        // regard to case.
        request.setRawHeader("X-Token", "abc");
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        const Outcome outcome = fetch(manager, request, R"({"x":42})");

        QCOMPARE(outcome.status, 200);
        QCOMPARE(QJsonDocument::fromJson(outcome.body).object(),
                 (QJsonObject{{QStringLiteral("got"), 42}, {QStringLiteral("auth"), QStringLiteral("abc")}}));
        QCOMPARE(server.request_count(), 1);
        const HttpRequest& seen = server.requests().first();
        QCOMPARE(seen.method, QByteArray("POST"));
        QCOMPARE(seen.path(), QByteArray("/api/echo"));
        QCOMPARE(seen.query(), QByteArray("a=1"));
        QCOMPARE(seen.body, QByteArray(R"({"x":42})"));

        // No route matches and no fallback is set, so the fixture's own 404 must come back.
        QCOMPARE(fetch(manager, QNetworkRequest(QUrl(server.url(QStringLiteral("/elsewhere"))))).status, 404);
    }

    // Each row gives the reply to send, the Range header to ask with, and what the client must
    // see. A row with a default HttpReply has an empty body, which tells `faults` to serve the
    // content through `serve_bytes` instead.
    void faults_data()
    {
        QTest::addColumn<HttpReply>("reply");
        QTest::addColumn<QByteArray>("range");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("broken");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("content_range");

        const QByteArray content = "0123456789";
        HttpReply dropped = HttpReply::text(200, content);
        // Four of the ten bytes arrive before the connection closes, so the client must report an
        // error and still hold "0123".
        dropped.drop_after = 4;
        HttpReply unstated = HttpReply::text(200, content);
        // Here the closing connection is the regular end of the body, so the same kind of close
        // must not count as an error.
        unstated.length = HttpReply::Length::None;
        HttpReply chunked = HttpReply::text(200, content);
        chunked.length = HttpReply::Length::Chunked;
        HttpReply slow = HttpReply::text(200, content);
        // Ten bytes in slices of three go out as 3, 3, 3 and 1, and must be joined again without
        // loss.
        slow.slice_bytes = 3;
        slow.length = HttpReply::Length::Chunked;

        QTest::newRow("drop after 4") << dropped << QByteArray() << 200 << true << QByteArray("0123") << QByteArray();
        QTest::newRow("no length, close") << unstated << QByteArray() << 200 << false << content << QByteArray();
        QTest::newRow("chunked") << chunked << QByteArray() << 200 << false << content << QByteArray();
        QTest::newRow("slow chunked") << slow << QByteArray() << 200 << false << content << QByteArray();
        // Offset 6 to the end of ten bytes is "6789", the last offset being 9, hence "bytes
        // 6-9/10".
        QTest::newRow("range") << HttpReply() << QByteArray("bytes=6-") << 206 << false << QByteArray("6789")
                               << QByteArray("bytes 6-9/10");
        // The last valid offset is 9, so 10 is the first that cannot be served. Qt reports the 416
        // as an error, so the row counts as broken.
        QTest::newRow("range past end") << HttpReply() << QByteArray("bytes=10-") << 416 << true << QByteArray()
                                        << QByteArray("bytes */10");
    }

    void faults()
    {
        QFETCH(HttpReply, reply);
        QFETCH(QByteArray, range);
        QFETCH(int, status);
        QFETCH(bool, broken);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, content_range);

        HttpFixture server;
        server.set_handler([reply](const HttpRequest& request) {
            return reply.body.isEmpty() ? test_support::serve_bytes(request, "0123456789") : reply;
        });
        QNetworkAccessManager manager;
        QNetworkRequest request(QUrl(server.url(QStringLiteral("/file"))));
        // Setting this header by hand keeps Qt from asking for compression and unpacking the body
        // itself, so the bytes compared are those sent.
        request.setRawHeader("Accept-Encoding", "identity");
        if (!range.isEmpty())
            request.setRawHeader("Range", range);
        const Outcome outcome = fetch(manager, request);

        QCOMPARE(outcome.status, status);
        QCOMPARE(outcome.error != QNetworkReply::NoError, broken);
        // What a 416 carries as its body is left open; the status and Content-Range are what
        // count.
        if (status != 416)
            QCOMPARE(outcome.body, body);
        QCOMPARE(outcome.content_range, content_range);
    }

    // Checks a redirect as a plain reply first, then a request that is received but gets no answer
    // until its connection is cut.
    void redirect_and_stall()
    {
        HttpFixture server;
        server.on("/moved", [](const HttpRequest&) { return HttpReply::redirect(302, "/stuck"); });
        server.on("/stuck", [](const HttpRequest&) { return HttpReply::stalled(); });
        QNetworkAccessManager manager;
        const Outcome moved = fetch(manager, QNetworkRequest(QUrl(server.url(QStringLiteral("/moved")))));
        QCOMPARE(moved.status, 302);

        QNetworkAccessManager fresh; // a reused connection closed before any reply is resent by the client
        QNetworkReply* stuck = fresh.get(QNetworkRequest(QUrl(server.url(QStringLiteral("/stuck")))));
        // One request for "/moved" and one for "/stuck": the count proves that the stalled request
        // arrived, so an unfinished reply means a stall and not a slow connection.
        QVERIFY(test_support::wait_for_io([&] { return server.request_count() == 2; }));
        QVERIFY(!stuck->isFinished());
        // The client resends a request whose connection closed before any reply, so close until it gives up.
        QVERIFY(test_support::wait_for_io([&] {
            // `wait_for_io` calls this condition again on each pass, so every resent request loses
            // its connection too.
            server.close_connections();
            return stuck->isFinished();
        }));
        QVERIFY(stuck->error() != QNetworkReply::NoError);
        delete stuck;
    }
};

// Network replies need an event loop but no window, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestHttpFixture)
#include "test_http_fixture.moc"
