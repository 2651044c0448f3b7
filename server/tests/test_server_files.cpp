// Download tickets and the file route: signed expiring links, ranges,
// streaming and redirects to a mirror.
#include "server_fixture.h"

#include "runtime/crypto.h"
#include "support/test_support.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <QUrlQuery>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

using server_test::Reply;
using server_test::ServerFixture;

// Asks a test server for download tickets and follows their links, checking who gets a ticket,
// what the link allows and how the file is sent. A launcher request with a channel and platform,
// plus a session for game builds, returns a JSON ticket whose signed URL then works without the
// session. Each test builds its own ServerFixture, which supplies the server, its files and a
// clock the test can move. The later tests go below single requests, to pipelined raw sockets and
// clients that never read, and end with a build kept on a mirror.
class TestServerFiles : public QObject {
    Q_OBJECT

private:
    // Returns the whole reply, not the ticket, so the refusal tests can look at the status as well
    // as the body.
    static Reply _ticket(ServerFixture& f, const QJsonObject& body)
    {
        return f.post_json(QStringLiteral("/launcher/download"), body);
    }
    // The platform is fixed to linux; rows that need another one, or a malformed field, spell out
    // the body themselves.
    static QJsonObject _game_request(const QString& session, const QString& channel = QStringLiteral("stable"))
    {
        return {{QStringLiteral("session"), session},
                {QStringLiteral("channel"), channel},
                {QStringLiteral("platform"), QStringLiteral("linux")}};
    }

private Q_SLOTS:
    void a_game_ticket_describes_its_file()
    {
        ServerFixture f;
        const QString session = f.sign_in(QStringLiteral("Gale"));
        const Reply r = _ticket(f, _game_request(session));
        QCOMPARE(r.code, 200);
        const QJsonObject t = r.object();
        QCOMPARE(t.value(QStringLiteral("ok")), QJsonValue(true));
        QCOMPARE(t.value(QStringLiteral("version")).toString(), QStringLiteral("1.2.0-7"));
        QCOMPARE(t.value(QStringLiteral("kind")).toString(), QStringLiteral("appimage"));
        QCOMPARE(t.value(QStringLiteral("file_name")).toString(), QStringLiteral("velmora-1.2.0-7.AppImage"));
        // Size and hash are worked out from the fixture's own bytes, which the download below must
        // also return, so the ticket is held to the file really sent.
        QCOMPARE(t.value(QStringLiteral("size")).toInteger(), f.game_bytes().size());
        const QString sha = QString::fromLatin1(
            QCryptographicHash::hash(f.game_bytes(), QCryptographicHash::Sha256).toHex());
        QCOMPARE(t.value(QStringLiteral("sha256")).toString(), sha);
        QVERIFY(t.value(QStringLiteral("url")).toString().startsWith(f.url(QStringLiteral("/files/"))));

        // No session goes with this request: the link alone grants the download.
        const Reply file = f.get(t.value(QStringLiteral("url")).toString());
        QCOMPARE(file.code, 200);
        QCOMPARE(file.headers.value("content-length").toLongLong(), f.game_bytes().size());
        QCOMPARE(file.headers.value("accept-ranges"), QByteArrayLiteral("bytes"));
        QCOMPARE(file.body, f.game_bytes());

        // The early channel holds a zip, which also names the program to run and the scene to
        // start, as an archive cannot be run directly.
        const QJsonObject zip = _ticket(f, _game_request(session, QStringLiteral("early"))).object();
        QCOMPARE(zip.value(QStringLiteral("kind")).toString(), QStringLiteral("zip"));
        QCOMPARE(zip.value(QStringLiteral("exec")).toString(), QStringLiteral("bin/velmora"));
        QCOMPARE(zip.value(QStringLiteral("main_scene")).toString(), QStringLiteral("world/start"));
    }

    // Rows are built before the test's server exists, so they cannot hold a real session. "<own>"
    // stands for one, and ticket_refusals replaces it after signing in.
    void ticket_refusals_data()
    {
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<int>("code");
        // A missing session is a malformed request, 400; one that is present but unknown, as in
        // the next row, is 401.
        QTest::newRow("no session") << QJsonObject{{QStringLiteral("channel"), QStringLiteral("stable")},
                                                   {QStringLiteral("platform"), QStringLiteral("linux")}}
                                    << 400;
        QTest::newRow("unknown session") << _game_request(QStringLiteral("nobody")) << 401;
        QTest::newRow("no such platform") << QJsonObject{{QStringLiteral("session"), QStringLiteral("<own>")},
                                                         {QStringLiteral("channel"), QStringLiteral("stable")},
                                                         {QStringLiteral("platform"), QStringLiteral("xbox")}}
                                          << 404;
        QTest::newRow("no such channel") << _game_request(QStringLiteral("<own>"), QStringLiteral("nightly")) << 404;
        // A channel of the wrong JSON type is 400, unlike a well-formed name that matches nothing,
        // which is 404.
        QTest::newRow("channel not a text") << QJsonObject{{QStringLiteral("session"), QStringLiteral("<own>")},
                                                           {QStringLiteral("channel"), 1},
                                                           {QStringLiteral("platform"), QStringLiteral("linux")}}
                                            << 400;
        // Sent without a session, yet the answer is 404 and not 400: the launcher channel does not
        // ask for one.
        QTest::newRow("launcher for another platform")
            << QJsonObject{{QStringLiteral("channel"), QStringLiteral("launcher")},
                           {QStringLiteral("platform"), QStringLiteral("android")}}
            << 404;
    }
    void ticket_refusals()
    {
        QFETCH(QJsonObject, body);
        QFETCH(int, code);
        ServerFixture f;
        // A missing session reads as an empty string here, so the "no session" row is sent
        // unchanged.
        if (body.value(QStringLiteral("session")).toString() == u"<own>")
            body.insert(QStringLiteral("session"), f.sign_in(QStringLiteral("Hale")));
        const Reply r = _ticket(f, body);
        QCOMPARE(r.code, code);
        // A refusal explains itself and must not leak a usable link.
        QVERIFY(!r.object().value(QStringLiteral("error")).toString().isEmpty());
        QVERIFY(!r.object().contains(QStringLiteral("url")));
    }

    void the_launcher_ticket_needs_no_session()
    {
        ServerFixture f;
        const QJsonObject t = _ticket(f, {{QStringLiteral("channel"), QStringLiteral("launcher")},
                                          {QStringLiteral("platform"), QStringLiteral("linux")}})
                                  .object();
        QCOMPARE(t.value(QStringLiteral("ok")), QJsonValue(true));
        QCOMPARE(t.value(QStringLiteral("version")).toString(), QStringLiteral("1.0.2"));
        QCOMPARE(f.get(t.value(QStringLiteral("url")).toString()).body, QByteArrayLiteral("launcher pack"));
    }

    void links_expire_and_cannot_be_forged()
    {
        ServerFixture f;
        const QString url = _ticket(f, _game_request(f.sign_in(QStringLiteral("Ivo"))))
                                .object()
                                .value(QStringLiteral("url"))
                                .toString();
        QUrl link(url);
        // Each forgery below changes one part of the valid link and keeps the rest, signature
        // included, so a refusal can be put down to that part.
        QUrlQuery query(link);

        QUrl later = link;
        QUrlQuery longer = query;
        longer.removeQueryItem(QStringLiteral("expires"));
        // 100 days are 8,640,000,000 ms, more than a 32-bit int holds, hence the LL on the first
        // factor. The signature was made for the earlier time, so it no longer fits.
        longer.addQueryItem(QStringLiteral("expires"),
                            QString::number(ServerFixture::START_MS + 100LL * 24 * 3600 * 1000));
        later.setQuery(longer);
        QCOMPARE(f.get(later.toString()).code, 403);

        // The launcher pack is a file the server does offer, so 403 shows that a signature for one
        // file does not open another.
        QUrl other = link;
        other.setPath(QStringLiteral("/files/launcher-1.0.2.pck"));
        QCOMPARE(f.get(other.toString()).code, 403);

        // A path that climbs out of the folder must fail, but which error it gets is left open.
        QUrl traversal = link;
        traversal.setPath(QStringLiteral("/files/..%2Fcatalog.json"));
        QVERIFY(f.get(traversal.toString()).code >= 400);

        // A link lives 600 seconds: it still works after 599, and one second later, exactly at the
        // limit, it is refused. The one-byte range keeps the first answer small.
        f.clock().advance(599, 599);
        QCOMPARE(f.get(url, {{"Range", "bytes=0-0"}}).code, 206);
        f.clock().advance(1, 1);
        const Reply expired = f.get(url);
        QCOMPARE(expired.code, 403);
        QVERIFY(!expired.object().value(QStringLiteral("error")).toString().isEmpty());
    }

    void ranges_data()
    {
        QTest::addColumn<QByteArray>("range");
        QTest::addColumn<int>("code");
        QTest::addColumn<qint64>("start");
        QTest::addColumn<qint64>("length");
        // Must equal the size of the fixture's game file, 307200 bytes; the literal offsets in the
        // rows below are chosen around it.
        const qint64 size = 300 * 1024;
        QTest::newRow("none") << QByteArray() << 200 << qint64(0) << size;
        QTest::newRow("first bytes") << QByteArray("bytes=0-9") << 206 << qint64(0) << qint64(10);
        QTest::newRow("resume from the middle") << QByteArray("bytes=1000-") << 206 << qint64(1000) << size - 1000;
        // A range without a start counts from the end: the last 1 byte begins at 307199.
        QTest::newRow("last byte") << QByteArray("bytes=-1") << 206 << size - 1 << qint64(1);
        // An end beyond the file is cut to its last byte, so 307000 to 307199 leaves 200 bytes.
        QTest::newRow("end past the end")
            << QByteArray("bytes=307000-999999999") << 206 << qint64(307000) << size - 307000;
        // Offsets count from zero, so 307200 is already one past the last byte and cannot be
        // satisfied.
        QTest::newRow("start at the end") << QByteArray("bytes=307200-") << 416 << qint64(0) << qint64(0);
        QTest::newRow("start past the end") << QByteArray("bytes=400000-400010") << 416 << qint64(0) << qint64(0);
        // This row and the next two hold ranges the server does not apply. It ignores the header
        // and sends the whole file with 200, rather than failing with 416.
        QTest::newRow("several ranges") << QByteArray("bytes=0-1,5-6") << 200 << qint64(0) << size;
        QTest::newRow("reversed") << QByteArray("bytes=9-3") << 200 << qint64(0) << size;
        QTest::newRow("other unit") << QByteArray("items=0-3") << 200 << qint64(0) << size;
    }
    void ranges()
    {
        QFETCH(QByteArray, range);
        QFETCH(int, code);
        QFETCH(qint64, start);
        QFETCH(qint64, length);
        ServerFixture f;
        const QString url = _ticket(f, _game_request(f.sign_in(QStringLiteral("Jin"))))
                                .object()
                                .value(QStringLiteral("url"))
                                .toString();
        QList<QPair<QByteArray, QByteArray>> headers;
        // The "none" row sends no Range header at all, which is not the same as an empty one.
        if (!range.isEmpty())
            headers.append({QByteArrayLiteral("Range"), range});
        const Reply r = f.get(url, headers);
        QCOMPARE(r.code, code);
        const qint64 size = f.game_bytes().size();
        if (code == 416) {
            QCOMPARE(r.headers.value("content-range"), "bytes */" + QByteArray::number(size));
            QVERIFY(r.body.isEmpty());
            return;
        }
        QCOMPARE(r.headers.value("content-length").toLongLong(), length);
        QCOMPARE(r.body, f.game_bytes().mid(start, length));
        // The end in Content-Range is inclusive, hence the minus one: 10 bytes from 0 give "bytes
        // 0-9/307200".
        if (code == 206)
            QCOMPARE(r.headers.value("content-range"),
                     QByteArray("bytes " + QByteArray::number(start) + '-' + QByteArray::number(start + length - 1)
                                + '/' + QByteArray::number(size)));
        else
            QVERIFY(!r.headers.contains("content-range"));
    }

    // A request pipelined behind a download is answered after the whole file.
    void a_pipelined_request_waits_for_the_download()
    {
        ServerFixture f;
        // 2,457,600 random bytes: too varied for a lost, repeated or swapped piece to go unnoticed
        // in the comparison.
        const QByteArray big = runtime::crypto::random_bytes(2400 * 1024);
        f.write_file(QStringLiteral("velmora-1.2.0-7.AppImage"), big);
        const QUrl url(_ticket(f, _game_request(f.sign_in(QStringLiteral("Pip"))))
                           .object()
                           .value(QStringLiteral("url"))
                           .toString());
        // Without scheme and authority the path and the signed query remain, which is the form a
        // request line takes.
        const QByteArray get_file = "GET " + url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority)
                                    + " HTTP/1.1\r\nHost: x\r\n\r\n";
        const QByteArray ranged = "GET " + url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority)
                                  + " HTTP/1.1\r\nHost: x\r\nRange: bytes=1048000-\r\n\r\n";
        // The requests go out together: whole file, info, range, whole file. An answer written
        // before the previous download had ended would land inside its body and spoil the
        // comparisons below.
        const auto exchange = server_test::raw_exchange(
            f.server().port(), get_file + "GET /launcher/info HTTP/1.1\r\nHost: x\r\n\r\n" + ranged + get_file, 4);
        QCOMPARE(exchange.responses.size(), 4);
        QCOMPARE(exchange.responses[0].status_line, QByteArrayLiteral("HTTP/1.1 200 OK"));
        QVERIFY(exchange.responses[0].body == big);
        QVERIFY(exchange.responses[1].status_line.startsWith("HTTP/1.1 200"));
        QVERIFY(QJsonDocument::fromJson(exchange.responses[1].body).object().contains(QStringLiteral("channels")));
        QVERIFY(exchange.responses[2].status_line.startsWith("HTTP/1.1 206"));
        QVERIFY(exchange.responses[2].body == big.mid(1048000));
        QVERIFY(exchange.responses[3].body == big);
        // No stray bytes follow the fourth answer, and the connection stays open for more.
        QVERIFY(exchange.rest.isEmpty());
        QVERIFY(!exchange.closed);

        // Asked to close, the connection ends after the whole file.
        QByteArray closing = get_file;
        closing.replace("Host: x\r\n", "Host: x\r\nConnection: close\r\n");
        const auto last = server_test::raw_exchange(f.server().port(), closing, 1);
        QCOMPARE(last.responses.size(), 1);
        QVERIFY(last.responses[0].body == big);
        QVERIFY(last.closed);
    }

    // Clients that pipeline downloads of the launcher pack (which needs no
    // session) and never read keep a few descriptors each, not one per
    // answer waiting, and the server goes on serving others.
    void pipelining_clients_that_never_read_hold_few_descriptors()
    {
        ServerFixture f;
        f.write_file(QStringLiteral("launcher-1.0.2.pck"), runtime::crypto::random_bytes(2 * 1024 * 1024));
        const QUrl url(_ticket(f, {{QStringLiteral("channel"), QStringLiteral("launcher")},
                                   {QStringLiteral("platform"), QStringLiteral("linux")}})
                           .object()
                           .value(QStringLiteral("url"))
                           .toString());
        QByteArray requests;
        // 200 requests from each of 8 clients would need 1600 open files if each waiting answer
        // held one, far above the 24 descriptors allowed below.
        for (int i = 0; i < 200; ++i)
            requests += "GET " + url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority)
                        + " HTTP/1.1\r\nHost: x\r\n\r\n";
        constexpr int CLIENTS = 8;
        // Server and clients share this process, so one count covers both. It is taken before the
        // clients connect, leaving their cost as the difference.
        const int before = server_test::open_descriptors();
        struct Client {
            int fd = -1;
            // How much of the requests the socket has taken; a send may accept just a part, and
            // the next pass goes on from here.
            qsizetype sent = 0;
        };
        std::vector<Client> clients(CLIENTS);
        for (Client& client : clients) {
            client.fd = server_test::never_reading_client(f.server().port());
            QVERIFY(client.fd >= 0);
        }
        int most = 0;
        // These clients do not read, so they would not see an end of stream. poll reports it
        // instead, without waiting: POLLRDHUP has to be asked for, while POLLHUP and POLLERR come
        // unasked.
        const auto hung_up = [](int fd) {
            pollfd p{fd, POLLRDHUP, 0};
            return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLRDHUP));
        };
        // Until the server has cut every one of them off.
        const bool all_cut = test_support::wait_for_io([&] {
            // Sampled on every pass, because the peak matters and the count falls again once the
            // server drops clients.
            most = std::max(most, server_test::open_descriptors() - before);
            int cut = 0;
            for (Client& client : clients) {
                if (client.sent < requests.size()) {
                    // MSG_NOSIGNAL turns a send to a closed connection into an error; otherwise
                    // SIGPIPE would end the test program. A failed send is just tried again on the
                    // next pass.
                    const ssize_t n = ::send(client.fd, requests.constData() + client.sent,
                                             size_t(requests.size() - client.sent), MSG_NOSIGNAL);
                    if (n > 0)
                        client.sent += n;
                }
                cut += hung_up(client.fd) ? 1 : 0;
            }
            return cut == CLIENTS;
        });
        // Closed before the checks, since a failing QVERIFY returns at once and would leave the
        // sockets open.
        for (const Client& client : clients)
            ::close(client.fd);
        // Each: the client's socket, the server's, and the file being sent.
        QVERIFY2(most <= CLIENTS * 3, qPrintable(QStringLiteral("%1 descriptors more").arg(most)));
        QVERIFY(all_cut);
        QCOMPARE(f.get(QStringLiteral("/launcher/info")).code, 200);
    }

    void a_mirrored_build_redirects()
    {
        // The callback adds a mirror to the stable Linux build in this fixture's own catalogue;
        // the build's local file stays.
        ServerFixture mirrored([](server::Config& c) {
            QFile file(QDir(c.catalog_dir).filePath(QStringLiteral("catalog.json")));
            file.open(QIODevice::ReadWrite);
            QByteArray text = file.readAll();
            // Matches the catalogue's exact text, spacing included. If that text changes, nothing
            // is replaced and the test fails for want of a redirect.
            text.replace(
                "\"file\": \"velmora-1.2.0-7.AppImage\"",
                "\"file\": \"velmora-1.2.0-7.AppImage\", \"mirror\": \"https://cdn.example.invalid/velmora.AppImage\"");
            // Empties the file and brings the position, left at the end by readAll, back to the
            // start for the write.
            file.resize(0);
            file.write(text);
        });
        // The ticket looks as it would without a mirror. Its link still leads to this server,
        // which answers with the redirect and not the file.
        const QJsonObject t = _ticket(mirrored, _game_request(mirrored.sign_in(QStringLiteral("Kai")))).object();
        QCOMPARE(t.value(QStringLiteral("size")).toInteger(), mirrored.game_bytes().size());
        const Reply r = mirrored.get(t.value(QStringLiteral("url")).toString());
        QCOMPARE(r.code, 302);
        QCOMPARE(r.headers.value("location"), QByteArrayLiteral("https://cdn.example.invalid/velmora.AppImage"));
    }
};

QTEST_GUILESS_MAIN(TestServerFiles)
#include "test_server_files.moc"
