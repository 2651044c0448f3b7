// The downloader against a loopback server that injects faults, on a manual
// frame clock: retry delays and time-outs are counted in frames, never slept.
#include "launcher/downloader.h"
#include "support/http_fixture.h"
#include "support/test_support.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <QTimer>
#include <sys/stat.h>

using downloader::Downloader;
using downloader::Link;
using downloader::Phase;
using test_support::HttpFixture;
using test_support::HttpReply;
using test_support::HttpRequest;
using test_support::read_file;
using test_support::write_file;

namespace {

// Default step of the harness's frames. The tests that can afford coarser frames pass 0.1 s
// instead, which takes six times fewer ticks for the same stretch of frame time.
constexpr double FRAME = 1.0 / 60.0;
// Tail of the failure sentences after which the download can be resumed. It opens with the space
// that separates it from the cause, so a test writes the cause, full stop included, and adds this.
const QString PAUSED = QStringLiteral(" The download is paused: press Resume to continue.");

// The same size and seed give the same bytes on every call. Tests rely on it: a data function and
// its test each build random_bytes(200000) on their own and still mean one and the same content. A
// test that needs bytes which differ from the content passes another seed.
QByteArray random_bytes(qsizetype size, quint32 seed = 7)
{
    // The buffer may start uninitialized because the loop below overwrites each byte before
    // anything reads it.
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (char& byte : bytes)
        byte = char(generator.bounded(256));
    return bytes;
}

// Gives the digest as lower-case hex. The downloader has to take upper-case digits too, which
// verifies_the_hash covers by converting this result.
QString sha_of(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A braced list cannot stand as an operand of <<, and a test row needs a value of exactly the
// column's type, so the redirect rows build their QStringList cells through this call.
QStringList strings(std::initializer_list<const char*> texts)
{
    QStringList list;
    for (const char* text : texts)
        list.append(QString::fromUtf8(text));
    return list;
}

// A port that refuses connections.
quint16 dead_port()
{
    // Port 0 lets the system choose a free port. The number is read while the probe still listens;
    // the probe's destructor then closes the socket on return, so a connection to that port finds
    // no listener.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// One downloader on a manual clock, a server, and a target in a fresh folder.
struct Harness {
    // The order of these members matters. They are built from top to bottom and destroyed in
    // reverse: the clock has to exist before the downloader that is given it, the downloader
    // before the spies that connect to it, and the folder outlives them all, so it is removed only
    // after the downloader is gone.
    QTemporaryDir dir;
    // In manual mode frame time moves only when a test ticks or advances the clock, which is why
    // tests can compare times to the millisecond.
    runtime::FrameClock clock{runtime::FrameClock::Mode::Manual};
    HttpFixture server;
    Downloader downloader{clock};
    // Each recorded event keeps the signal's arguments in order. For progress, argument 0 is the
    // bytes done and argument 1 the total, with 0 for an unknown total; for the other two,
    // argument 0 is the target path and the failure sentence.
    QSignalSpy progressed{&downloader, &Downloader::progressed};
    QSignalSpy finished{&downloader, &Downloader::finished};
    QSignalSpy failed{&downloader, &Downloader::failed};

    // The folder "games" is not created here, so a plain download also shows that the downloader
    // makes the missing parent folder itself.
    QString target() const { return dir.filePath(QStringLiteral("games/build.bin")); }
    // Has to match the name the downloader gives its unfinished file: tests plant a file here
    // before the start and inspect it afterwards.
    QString partial() const { return target() + QStringLiteral(".part"); }

    // One frame of `step` seconds. While a request is out it first waits for
    // I/O about a millisecond per 1/60 s of frame time, so frame time never
    // runs far ahead of the loopback; while the downloader waits to retry
    // nothing is out, and the frame runs at once.
    void frame(double step)
    {
        // The local event loop is what lets sockets make progress. A tick alone moves frame time
        // but delivers no network events, so without this wait a time-out in frames could pass
        // before the loopback had a chance to answer.
        if (!downloader.waiting_to_retry()) {
            QEventLoop io;
            // A step of 0.1 s waits 6 ms and one of 0.5 s waits 30 ms. The lower bound of 1 keeps
            // the shortest frames from waiting 0 ms, since their product is cut down to a whole
            // number.
            QTimer::singleShot(std::max(1, int(step * 60.0)), &io, &QEventLoop::quit);
            io.exec();
        }
        clock.tick(step);
    }
    // Runs frames of `step` until `done` holds or `seconds` of frame time passed.
    bool run_until(const std::function<bool()>& done, double seconds = 20.0, double step = FRAME)
    {
        // Turns the frame time into a count of frames, plus one for the remainder: 20 s in steps
        // of 0.1 s allow 201 frames. The condition is tested before each frame, so one that
        // already holds costs no frame at all.
        const int frames = int(seconds / step) + 1;
        for (int i = 0; i < frames; ++i) {
            if (done())
                return true;
            frame(step);
        }
        // The last frame may be the one that fulfils the condition, so it is asked once more
        // before the run counts as timed out.
        return done();
    }
    // Runs until the download is done or failed.
    bool settle(double seconds = 20.0, double step = FRAME)
    {
        // True for a failure as well as for a success; it only says that the download came to
        // rest. Callers therefore check phase() or failure() next. A paused download does not
        // count as settled and would use up the whole time.
        return run_until([this] { return downloader.phase() == Phase::Done || downloader.phase() == Phase::Failed; },
                         seconds, step);
    }
    // The latest sentence, so a harness that starts several downloads in turn sees the current
    // one. Without a failure the result is a null string, which compares equal to the "" that rows
    // use for success.
    QString failure() const { return failed.isEmpty() ? QString() : failed.last().at(0).toString(); }
    // The value -1 stands for no progress at all, which keeps it apart from a first event that
    // reports 0 bytes.
    qint64 first_progress_done() const { return progressed.isEmpty() ? -1 : progressed.first().at(0).toLongLong(); }
    // Lists the range of every request in order of arrival, with an empty entry where the header
    // was absent. Unlike attempts() it does not filter, so a repeat made by the network client
    // shows up here too.
    QList<QByteArray> ranges() const
    {
        QList<QByteArray> ranges;
        for (const HttpRequest& request : server.requests())
            ranges.append(request.header("Range"));
        return ranges;
    }
    // The requests the downloader made. The network client sends a request
    // again by itself when its connection closes under it, at once, so such a
    // repeat follows the request it repeats; the downloader takes nothing of
    // its answer. Each test here changes the range between its own attempts.
    QList<HttpRequest> attempts() const
    {
        // The whole history is filtered afresh on each call, so a server handler may ask as well:
        // the request being answered is already part of the list, and during the first one the
        // size is 1.
        QList<HttpRequest> attempts;
        for (qsizetype i = 0; i < server.requests().size(); ++i) {
            if (!is_repeat(server.requests(), i))
                attempts.append(server.requests().at(i));
        }
        return attempts;
    }
    // Compares a request only with the one just before it, by target and range; the first request
    // has no predecessor and is never a repeat. It follows that a retry of the downloader which
    // gained no byte looks like a repeat too, so tests of such retries must count requests
    // instead.
    static bool is_repeat(const QList<HttpRequest>& requests, qsizetype i)
    {
        return i > 0 && requests[i].target == requests[i - 1].target
               && requests[i].header("Range") == requests[i - 1].header("Range");
    }
};

} // namespace

// Qt Test runs each private slot as a test, and where a slot named with the suffix _data exists,
// runs the test once per row of it, with the columns fetched by name. The class has no members of
// its own: a test that downloads builds its own Harness, so no file, port or clock carries over
// from one row to the next.
class TestDownloader : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The rows pin how host and port are split. The text after the last colon becomes the port
    // only if it reads as a number and something stands before the colon; otherwise the colon
    // stays in the host and the scheme's default port applies.
    void parses_links_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<bool>("tls");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("path");

        // A link without a path asks for "/", and plain http without a port means 80. The next row
        // shows the counterpart, 443 for https, and that the query stays part of the path.
        QTest::newRow("no path") << "http://example.com" << true << false << "example.com" << 80 << "/";
        QTest::newRow("https, query kept") << "https://cdn.example.com/a/b.zip?t=1&u=2" << true << true
                                           << "cdn.example.com" << 443 << "/a/b.zip?t=1&u=2";
        QTest::newRow("port") << "http://example.com:8080/f" << true << false << "example.com" << 8080 << "/f";
        // The sign is accepted as part of the number, so "+81" gives port 81.
        QTest::newRow("signed port") << "https://h:+81/f" << true << true << "h" << 81 << "/f";
        // "abc" is no number, so nothing is split off: the host is "h:abc" and the port the https
        // default. The next two rows keep their colon for other reasons, an empty port and an
        // empty host.
        QTest::newRow("port not a number") << "https://h:abc/f" << true << true << "h:abc" << 443 << "/f";
        QTest::newRow("empty port") << "http://h:/f" << true << false << "h:" << 80 << "/f";
        QTest::newRow("colon first") << "http://:8080/f" << true << false << ":8080" << 80 << "/f";
        QTest::newRow("bracketed address") << "http://[::1]:81/" << true << false << "[::1]" << 81 << "/";
        // The last colon lies inside the brackets and is followed by "1]", which is no number, so
        // the address stays whole. In the row before, the last colon is the one in front of 81.
        QTest::newRow("last colon counts") << "http://[::1]/x" << true << false << "[::1]" << 80 << "/x";
        // The scheme is matched by case. For the refused rows the remaining cells are mere
        // fillers, as the test returns before it fetches them.
        QTest::newRow("upper-case scheme") << "HTTP://example.com/" << false << false << "" << 0 << "";
        QTest::newRow("other scheme") << "ftp://example.com/" << false << false << "" << 0 << "";
        QTest::newRow("no scheme") << "example.com/f" << false << false << "" << 0 << "";
    }

    void parses_links()
    {
        QFETCH(QString, address);
        QFETCH(bool, accepted);
        const std::optional<Link> link = downloader::_parse(address);
        QCOMPARE(link.has_value(), accepted);
        if (!accepted)
            return;
        QFETCH(bool, tls);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, path);
        // The extra parentheses keep the commas inside the braces from being read by the
        // preprocessor as further arguments of the macro.
        QCOMPARE(*link, (Link{tls, host, port, path}));
    }

    // Two stages can refuse a link. The first two rows do not parse as a link at all; the other
    // two have a readable form but a port above 65535 or no host, and get the sentence for a
    // request that could not be started.
    void refuses_links_it_cannot_use_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("message");
        QTest::newRow("upper-case scheme") << "HTTP://127.0.0.1/f"
                                           << "Bad download link.";
        QTest::newRow("no scheme") << "127.0.0.1/f"
                                   << "Bad download link.";
        QTest::newRow("port out of range") << "http://127.0.0.1:70000/f"
                                           << "Could not start the download.";
        QTest::newRow("empty host") << "http:///f"
                                    << "Could not start the download.";
    }

    void refuses_links_it_cannot_use()
    {
        QFETCH(QString, address);
        QFETCH(QString, message);
        Harness h;
        // The refusal comes from within start() itself: the checks below run without a single
        // frame, and the signal has already been sent once.
        h.downloader.start(address, h.target());
        QCOMPARE(h.downloader.phase(), Phase::Failed);
        QCOMPARE(h.failed.size(), 1);
        QCOMPARE(h.failure(), message);
        QVERIFY(!h.downloader.busy());
    }

    void sends_its_headers_and_lands_the_file()
    {
        Harness h;
        const QByteArray content = random_bytes(300000);
        h.server.set_handler([&](const HttpRequest& r) { return test_support::serve_bytes(r, content); });
        // The origin has no path, so this also covers the default "/" checked below. The 0 says
        // that no size is known in advance; the total then comes from the reply.
        h.downloader.start(h.server.origin(), h.target(), 0, sha_of(content));
        // start() returns with the request under way, before any frame has run, so a caller sees
        // the download as busy at once.
        QCOMPARE(h.downloader.phase(), Phase::Connecting);
        QVERIFY(h.downloader.busy());
        QVERIFY(h.settle());

        QCOMPARE(h.downloader.phase(), Phase::Done);
        QCOMPARE(h.finished.size(), 1);
        QCOMPARE(h.finished.first().at(0).toString(), h.target());
        QVERIFY(!h.downloader.busy());
        QCOMPARE(read_file(h.target()), content);
        // The unfinished file becomes the target, so nothing may be left under its old name.
        QVERIFY(!QFileInfo::exists(h.partial()));
        QCOMPARE(h.downloader.done_bytes(), content.size());
        QCOMPARE(h.downloader.total_bytes(), content.size());

        QCOMPARE(h.server.request_count(), 1);
        const HttpRequest& request = h.server.requests().first();
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.target, QByteArray("/"));
        // Compared as a whole, so a change to the text the downloader sends has to be made here as
        // well.
        QCOMPARE(request.header("User-Agent"), QByteArray("VelmoraLauncher/1.0.1"));
        QCOMPARE(request.header("Accept"), QByteArray("*/*"));
        // With nothing on disk there is no offset to continue from, and the header is left out
        // altogether, not sent as "bytes=0-".
        QVERIFY(!request.has_header("Range"));

        // Done stays done; the next frames do nothing.
        h.clock.advance(1.0);
        QCOMPARE(h.downloader.phase(), Phase::Done);
        QCOMPARE(h.finished.size(), 1);
    }

    // What a partial file of `partial` bytes meets: the server's answer
    // decides whether it is continued, started over or verified.
    void resumes_from_the_partial_file_data()
    {
        // A null array means that no partial file exists, an empty one that the file exists with 0
        // bytes. The test tells the two apart with isNull().
        QTest::addColumn<QByteArray>("partial");
        QTest::addColumn<QString>("server");
        QTest::addColumn<bool>("with_hash");
        // The ranges expected in order of the requests, where "" is a request without the header.
        // A second entry "" thus means that the downloader gave up on the partial file and asked
        // for the whole.
        QTest::addColumn<QList<QByteArray>>("ranges");
        // Where the count of done bytes must begin: 70000 when the partial file is continued, 0
        // when it is started over, and -1 when no body is expected.
        QTest::addColumn<qint64>("first_done");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QByteArray>("result");
        QTest::addColumn<qint64>("expected_size");

        const QByteArray content = random_bytes(200000);
        const QByteArray head = content.left(70000);
        // The partial file holds the offsets 0 to 69999, so the first byte missing is number
        // 70000.
        const QList<QByteArray> resumed{"bytes=70000-"};
        // Another seed, so these bytes are as many as the head but not a beginning of the content.
        const QByteArray junk = random_bytes(70000, 99);
        const QByteArray longer = content + "tail";

        QTest::newRow("206 appends") << head << "ranges" << true << resumed << qint64(70000) << "" << content
                                     << qint64(0);
        // A server may ignore the range and answer 200 with everything. Appending that body to the
        // 70000 bytes would spoil the file, so the count has to start at 0.
        QTest::newRow("200 starts over") << head << "whole" << true << resumed << qint64(0) << "" << content
                                         << qint64(0);
        // A 206 alone is no proof that the body fits. Its stated start must be the offset asked
        // for; otherwise the body is dropped and a second request goes out without a range.
        QTest::newRow("206 at the wrong offset starts over")
            << head << "wrong offset" << true << QList<QByteArray>{"bytes=70000-", ""} << qint64(0) << "" << content
            << qint64(0);
        // The partial file is complete, so the range starts right at the end and cannot be served.
        // The total of 200000 in the reply equals the file's size, and the hash decides the rest.
        QTest::newRow("416 goes to verification")
            << content << "416 with total" << true << QList<QByteArray>{"bytes=200000-"} << qint64(-1) << "" << content
            << qint64(0);
        QTest::newRow("416 without total goes to verification")
            << content << "416" << true << QList<QByteArray>{"bytes=200000-"} << qint64(-1) << "" << content
            << qint64(0);
        // With neither a size nor a hash nothing contradicts the 416, so the file is taken as it
        // stands, even though these bytes are not the content.
        QTest::newRow("416 without hash accepts the file unchecked")
            << junk << "416" << false << QList<QByteArray>{"bytes=70000-"} << qint64(-1) << "" << junk << qint64(0);
        // The file holds 200004 bytes but the server states 200000, so it cannot be a copy of what
        // the server has, and it is fetched anew without a range.
        QTest::newRow("416 with another total starts over")
            << longer << "416 with total" << true << QList<QByteArray>{"bytes=200004-", ""} << qint64(0) << ""
            << content << qint64(0);
        // Only a request with a range can take a 416 to mean that the file is complete. Here no
        // range was sent, so the status is a plain refusal.
        QTest::newRow("416 to a request without range fails")
            << QByteArray() << "416" << true << QList<QByteArray>{""} << qint64(-1) << "Download failed (HTTP 416)."
            << QByteArray() << qint64(0);
        QTest::newRow("empty partial file sends no range")
            << QByteArray("") << "ranges" << true << QList<QByteArray>{""} << qint64(0) << "" << content << qint64(0);
        // With an expected size, a 416 verifies only a partial file of that
        // size; a shorter one is asked for whole, and kept until the answer comes.
        const qint64 size = content.size();
        // First the attempt to continue, then, after the 416, a request for the whole file.
        const QList<QByteArray> asked_whole{"bytes=70000-", ""};
        for (const bool hash : {false, true}) {
            const char* with = hash ? ", with hash" : ", without hash";
            QTest::addRow("416 without Content-Range to a short partial file%s", with)
                << head << "bare 416 to ranges" << hash << asked_whole << qint64(0) << "" << content << size;
            // This reply names 70000 as the total, just the size of the partial file, and would
            // look like a finished download. The expected size of 200000 shows that it is not.
            QTest::addRow("416 with the offset as total to a short partial file%s", with)
                << head << "416 at the offset" << hash << asked_whole << qint64(0) << "" << content << size;
        }
        QTest::newRow("416 to a partial file of the expected size verifies it")
            << content << "bare 416 to ranges" << true << QList<QByteArray>{"bytes=200000-"} << qint64(-1) << ""
            << content << size;
    }

    void resumes_from_the_partial_file()
    {
        QFETCH(QByteArray, partial);
        QFETCH(QString, server);
        QFETCH(bool, with_hash);
        QFETCH(QList<QByteArray>, ranges);
        QFETCH(qint64, first_done);
        QFETCH(QString, message);
        QFETCH(QByteArray, result);
        QFETCH(qint64, expected_size);

        const QByteArray content = random_bytes(200000);
        Harness h;
        // isEmpty() would be wrong here: the row with an empty partial file needs the file to
        // exist.
        if (!partial.isNull())
            write_file(h.partial(), partial);
        h.server.set_handler([&](const HttpRequest& r) {
            // The answers that depend on a range serve just the first request. When the downloader
            // then asks without one, the handler falls through to the ordinary reply at its end
            // and sends the whole content.
            const bool ranged = r.has_header("Range");
            if (server == QStringLiteral("416"))
                return HttpReply::text(416);
            if (server == QStringLiteral("bare 416 to ranges") && ranged)
                return HttpReply::text(416);
            if (server == QStringLiteral("416 at the offset") && ranged)
                return HttpReply::text(416).with_header("Content-Range",
                                                        "bytes */" + r.header("Range").mid(6).chopped(1));
            if (server == QStringLiteral("416 with total") && ranged)
                return HttpReply::text(416).with_header("Content-Range",
                                                        "bytes */" + QByteArray::number(content.size()));
            // The body begins three bytes before the offset asked for, and its header says so:
            // 69997 to 199999 are 130003 bytes.
            if (server == QStringLiteral("wrong offset") && ranged)
                return HttpReply::text(206, content.mid(69997))
                    .with_header("Content-Range", "bytes 69997-199999/200000");
            // The last argument tells the server whether to honour ranges; for "whole" it is
            // false, and the reply is a 200 with the full body.
            HttpReply reply = test_support::serve_bytes(r, content, server != QStringLiteral("whole"));
            reply.slice_bytes = 10000;
            reply.slice_interval_ms = 5;
            // The first read finds the first slice alone, however busy the machine.
            reply.first_slice_pause_ms = 300;
            return reply;
        });
        h.downloader.start(h.server.url(QStringLiteral("/build.bin")), h.target(), expected_size,
                           with_hash ? sha_of(content) : QString());
        QVERIFY(h.settle());

        QCOMPARE(h.ranges(), ranges);
        // The body comes in slices, so the first read holds only the first few.
        // Without a body, the only progress is the verification's.
        const qint64 first = h.first_progress_done();
        // No body was expected, so any event must come from the verification: both counts equal
        // the file's size and the speed is 0. In the row that fails with HTTP 416 there may be no
        // event at all, and the loop then has nothing to check.
        if (first_done < 0) {
            for (const QList<QVariant>& event : std::as_const(h.progressed))
                QCOMPARE(event, (QList<QVariant>{qint64(partial.size()), qint64(partial.size()), 0.0}));
        } else {
            // The first count may exceed the start by less than four slices of 10000 bytes. A
            // download wrongly restarted would report less than 70000, one wrongly continued at
            // least 70000 where the row expects less than 40000.
            QVERIFY2(first >= first_done && first < first_done + 40000, qPrintable(QString::number(first)));
        }
        QCOMPARE(h.failure(), message);
        if (message.isEmpty()) {
            QCOMPARE(h.downloader.phase(), Phase::Done);
            QCOMPARE(read_file(h.target()), result);
        } else {
            QVERIFY(!QFileInfo::exists(h.target()));
        }
    }

    // Both servers' request lists are compared in full, so a row also proves which requests were
    // not made. A location that starts with "/" joins the link given to start(), not the server
    // that sent it: in the second row the other server answers /hop with "/file", and the first
    // one receives that request.
    void follows_redirects_data()
    {
        QTest::addColumn<QString>("start_path");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("seen_by_first");
        QTest::addColumn<QStringList>("seen_by_other");

        QTest::newRow("relative joined to the first link") << "/start"
                                                           << "" << strings({"/start", "/file"}) << QStringList{};
        QTest::newRow("other host, then relative back to the first link's host")
            << "/away"
            << "" << strings({"/away", "/file"}) << strings({"/hop"});
        QTest::newRow("absolute to the other host") << "/absolute"
                                                    << "" << strings({"/absolute"}) << strings({"/file"});
        // From /chain/5 it takes five redirects to reach /file, so the server sees six requests,
        // and that is still allowed.
        QTest::newRow("chain of five is followed")
            << "/chain/5"
            << "" << strings({"/chain/5", "/chain/4", "/chain/3", "/chain/2", "/chain/1", "/file"}) << QStringList{};
        // Here the reply of /chain/1 is the sixth redirect. It is refused on arrival, which is why
        // /file is missing from the list.
        QTest::newRow("sixth redirect fails")
            << "/chain/6"
            << "Too many redirects."
            << strings({"/chain/6", "/chain/5", "/chain/4", "/chain/3", "/chain/2", "/chain/1"}) << QStringList{};
        QTest::newRow("loop") << "/loop"
                              << "Too many redirects."
                              << strings({"/loop", "/loop", "/loop", "/loop", "/loop", "/loop"}) << QStringList{};
        // A redirect that names no location cannot be followed. It ends with the same sentence as
        // too many of them, but after one request.
        QTest::newRow("without Location") << "/nowhere"
                                          << "Too many redirects." << strings({"/nowhere"}) << QStringList{};
        // The location "file" is neither a full link nor a path from the root, so it is treated as
        // a link of its own and does not parse.
        QTest::newRow("neither absolute nor rooted") << "/bare"
                                                     << "Bad download link." << strings({"/bare"}) << QStringList{};
    }

    void follows_redirects()
    {
        QFETCH(QString, start_path);
        QFETCH(QString, message);
        QFETCH(QStringList, seen_by_first);
        QFETCH(QStringList, seen_by_other);

        const QByteArray content = random_bytes(50000);
        Harness h;
        // A second server on its own port plays the other host, with its own record of requests.
        HttpFixture other;
        const QByteArray other_origin = other.origin().toLatin1();
        const auto serve = [&](const HttpRequest& r) { return test_support::serve_bytes(r, content); };
        h.server.on("/file", serve);
        // The redirect replies here use 301, 302, 303, 307 and 308 between them, so each of these
        // statuses is shown to be followed.
        h.server.on("/start", [](const HttpRequest&) { return HttpReply::redirect(302, "/file"); });
        h.server.on("/away", [&](const HttpRequest&) { return HttpReply::redirect(307, other_origin + "/hop"); });
        h.server.on("/absolute", [&](const HttpRequest&) { return HttpReply::redirect(301, other_origin + "/file"); });
        h.server.on("/loop", [](const HttpRequest&) { return HttpReply::redirect(303, "/loop"); });
        h.server.on("/nowhere", [](const HttpRequest&) { return HttpReply::text(302); });
        h.server.on("/bare", [](const HttpRequest&) { return HttpReply::redirect(302, "file"); });
        // Answers the paths without a handler of their own, which are the chains. The number in
        // the path counts down: /chain/3 leads to /chain/2, and /chain/1 to /file.
        h.server.set_handler([](const HttpRequest& r) {
            const int left = r.path().mid(QByteArray("/chain/").size()).toInt();
            return HttpReply::redirect(308, left > 1 ? "/chain/" + QByteArray::number(left - 1) : "/file");
        });
        other.on("/hop", [](const HttpRequest&) { return HttpReply::redirect(302, "/file"); });
        other.on("/file", serve);

        h.downloader.start(h.server.url(start_path), h.target(), 0, sha_of(content));
        QVERIFY(h.settle());

        // Takes each request as it came, client repeats included, since the loop row asks for one
        // path six times and attempts() would fold those into one.
        const auto paths = [](const HttpFixture& server) {
            QStringList paths;
            for (const HttpRequest& request : server.requests())
                paths.append(QString::fromLatin1(request.target));
            return paths;
        };
        QCOMPARE(paths(h.server), seen_by_first);
        QCOMPARE(paths(other), seen_by_other);
        QCOMPARE(h.failure(), message);
        if (message.isEmpty())
            QCOMPARE(read_file(h.target()), content);
    }

    // Redirects count within one chain of requests: a link that redirects on
    // every request survives a dozen dropped connections.
    void counts_redirects_per_chain()
    {
        const QByteArray content = random_bytes(20000);
        Harness h;
        int drops = 0;
        h.server.on("/start", [](const HttpRequest&) { return HttpReply::redirect(302, "/file"); });
        h.server.on("/file", [&](const HttpRequest& r) {
            HttpReply reply = test_support::serve_bytes(r, content);
            // The request in hand is already the last one recorded, so its index is the count
            // minus one. A repeat by the network client is answered without a drop; otherwise the
            // twelve drops would not match twelve attempts of the downloader.
            if (!Harness::is_repeat(h.server.requests(), h.server.request_count() - 1) && drops < 12) {
                ++drops;
                // Each dropped reply brings at most 1000 bytes, so twelve of them leave at least
                // 8000 of the 20000 for the last. Every attempt starts with /start again, which
                // makes thirteen redirects in all, far above the five allowed in one chain.
                reply.drop_after = 1000;
            }
            return reply;
        });
        h.downloader.start(h.server.url(QStringLiteral("/start")), h.target(), 0, sha_of(content));
        int most_redirects = 0;
        h.run_until(
            [&] {
                // The count belongs to the current chain and may fall back when a new one begins,
                // so its peak has to be sampled before every frame. That is why this test does not
                // use settle().
                most_redirects = std::max(most_redirects, h.downloader.redirects());
                return h.downloader.phase() == Phase::Done || h.downloader.phase() == Phase::Failed;
            },
            200.0, 0.1);
        QCOMPARE(h.failure(), QString());
        QCOMPARE(h.downloader.phase(), Phase::Done);
        QCOMPARE(drops, 12);
        QCOMPARE(most_redirects, 1);
        QCOMPARE(read_file(h.target()), content);
    }

    // A chain that began on https never goes on over http; relative hops
    // join the link's own scheme, host and port.
    void picks_the_redirect_target_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("next"); // "" when refused

        // The refusal is shown by an empty result, and it holds for the same host as well as for
        // another one. The opposite way, from http to https, is allowed below.
        QTest::newRow("https to http refused") << "https://a.example/f"
                                               << "http://a.example/f"
                                               << "";
        QTest::newRow("https to http on another host refused") << "https://a.example/f"
                                                               << "http://b.example/f"
                                                               << "";
        QTest::newRow("https to https") << "https://a.example/f"
                                        << "https://b.example/g"
                                        << "https://b.example/g";
        QTest::newRow("http to http") << "http://a.example/f"
                                      << "http://b.example/g"
                                      << "http://b.example/g";
        QTest::newRow("http to https") << "http://a.example/f"
                                       << "https://b.example/g"
                                       << "https://b.example/g";
        // A joined link spells out its port even when it is the default of the scheme, so the 443
        // is expected in the text.
        QTest::newRow("rooted on https") << "https://a.example/f"
                                         << "/g?x=1"
                                         << "https://a.example:443/g?x=1";
        QTest::newRow("rooted on http with port") << "http://a.example:81/f"
                                                  << "/g"
                                                  << "http://a.example:81/g";
        QTest::newRow("bare is kept, to fail later") << "https://a.example/f"
                                                     << "g"
                                                     << "g";
    }

    void picks_the_redirect_target()
    {
        QFETCH(QString, link);
        QFETCH(QString, location);
        QFETCH(QString, next);
        // An absent result is turned into the empty string, so that one column can express both a
        // link and a refusal.
        QCOMPARE(downloader::_redirect_target(link, location).value_or(QString()), next);
    }

    void reports_refusals_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        // For a 401 and a 403 the sentence asks for a new link instead of naming the status, as
        // the other codes do.
        QTest::newRow("401") << 401 << "Download link expired. Press the button again.";
        QTest::newRow("403") << 403 << "Download link expired. Press the button again.";
        QTest::newRow("404") << 404 << "Download failed (HTTP 404).";
        QTest::newRow("500") << 500 << "Download failed (HTTP 500).";
        // A status in the 200 range is not enough: a 204 has no file to offer and is refused like
        // an error.
        QTest::newRow("204") << 204 << "Download failed (HTTP 204).";
    }

    void reports_refusals()
    {
        QFETCH(int, status);
        QFETCH(QString, message);
        Harness h;
        // A refusal says nothing about the bytes already on disk, so the partial file has to
        // survive it unchanged, ready for a fresh link.
        write_file(h.partial(), "kept");
        h.server.set_handler([status](const HttpRequest&) { return HttpReply::text(status, "no"); });
        h.downloader.start(h.server.origin(), h.target());
        QVERIFY(h.settle());
        QCOMPARE(h.downloader.phase(), Phase::Failed);
        QCOMPARE(h.failed.size(), 1);
        QCOMPARE(h.failure(), message);
        // One request only: unlike a dropped connection, a refusal by status is final and is not
        // tried again.
        QCOMPARE(h.server.request_count(), 1);
        QCOMPARE(read_file(h.partial()), QByteArray("kept"));
    }

    void reports_disk_failures()
    {
        const QByteArray content = random_bytes(1000);
        Harness h;
        h.server.set_handler([&](const HttpRequest& r) { return test_support::serve_bytes(r, content); });

        // The partial file's place is taken by a folder: it cannot be written.
        QVERIFY(QDir().mkpath(h.partial()));
        // The request itself succeeds here; the failure comes from opening the partial file. The
        // sentence names the target's folder in the platform's own notation, so the expected text
        // is converted the same way.
        h.downloader.start(h.server.origin(), h.target());
        QVERIFY(h.settle());
        QCOMPARE(h.failure(), QStringLiteral("Could not write to %1 (disk full or no permission).")
                                  .arg(QDir::toNativeSeparators(QFileInfo(h.target()).absolutePath())));
        // Clears the way for the second half, in which the download must be written in full and
        // fail at the last step only.
        QVERIFY(QDir().rmdir(h.partial()));

        // The target is a folder with files in it: the rename cannot replace it.
        QVERIFY(QDir().mkpath(h.target() + QStringLiteral("/inside")));
        // A failed downloader can be started again directly. failure() reads the latest signal, so
        // the sentence of the first half does not disturb the check.
        h.downloader.start(h.server.origin(), h.target());
        QVERIFY(h.settle());
        QCOMPARE(h.failure(), QStringLiteral("Could not finish the download."));
        // The bytes all arrived, and only the rename failed, so they are kept in the partial file.
        QCOMPARE(read_file(h.partial()), content);
    }

    // Totals: the caller's size wins over the stated length; without either
    // there is no total, and only a body that ends by its own framing is complete.
    void works_out_the_total_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<qint64>("expected_size");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<bool>("completes");

        // The enum values travel through the table as plain integers, which Qt Test can store
        // without registering the type, and are cast back in the test.
        const int stated = int(HttpReply::Length::Stated);
        const int none = int(HttpReply::Length::None);
        const int chunked = int(HttpReply::Length::Chunked);
        QTest::newRow("stated") << stated << qint64(0) << qint64(120000) << true;
        // The server states 120000 bytes and sends them all, yet the caller expects 500000. The
        // larger figure stays the total, and the body counts as incomplete.
        QTest::newRow("expected size larger than stated: retried")
            << stated << qint64(500000) << qint64(500000) << false;
        // Chunked bodies carry their own end mark, so the end is certain even though the total
        // remains unknown and is reported as 0.
        QTest::newRow("chunked, no total") << chunked << qint64(0) << qint64(0) << true;
        QTest::newRow("chunked, expected size") << chunked << qint64(120000) << qint64(120000) << true;
        QTest::newRow("no length, close, expected size reached") << none << qint64(120000) << qint64(120000) << true;
        // With no length and no expected size, a closed connection may be the end or a break. The
        // downloader cannot tell, so it does not accept the file.
        QTest::newRow("no length, close, no total: retried") << none << qint64(0) << qint64(0) << false;
    }

    void works_out_the_total()
    {
        QFETCH(int, length);
        QFETCH(qint64, expected_size);
        QFETCH(qint64, total);
        QFETCH(bool, completes);

        const QByteArray content = random_bytes(120000);
        Harness h;
        h.server.set_handler([&](const HttpRequest&) {
            HttpReply reply = HttpReply::text(200, content);
            reply.length = HttpReply::Length(length);
            return reply;
        });
        h.downloader.start(h.server.origin(), h.target(), expected_size, sha_of(content));
        if (completes) {
            QVERIFY(h.settle());
            QCOMPARE(h.downloader.phase(), Phase::Done);
            QCOMPARE(read_file(h.target()), content);
        } else {
            // Waits for the second attempt instead of the final failure, which proves the retry
            // without sitting through all of the delays. The two attempts differ in range because
            // the first one left 120000 bytes on disk.
            QVERIFY(h.run_until([&] { return h.attempts().size() == 2; }));
            QCOMPARE(h.downloader.retries(), 1);
            QVERIFY(h.finished.isEmpty());
        }
        QVERIFY(!h.progressed.isEmpty());
        // Every event is checked, so a total that changes in the course of a download would be
        // caught as well.
        for (const QList<QVariant>& event : std::as_const(h.progressed))
            QCOMPARE(event.at(1).toLongLong(), total);
    }

    // With an expected size, a body of another length is never finished and
    // nothing is written past that size, whatever the server states or sends;
    // after the retries the download fails with a sentence for the cause: a
    // short body is an interruption, a long one more than the build's size.
    void holds_the_expected_size_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("with_hash");
        QTest::addColumn<QString>("message");
        const QString closed = QStringLiteral("The connection closed.") + PAUSED;
        // The size is 3 << 20 bytes, and 3145728 / 1048576 gives the 3.0 in the sentence: the unit
        // shown as MB counts 1024 x 1024 bytes.
        const QString too_long = QStringLiteral("The server sent more than the build's size (3.0 MB).") + PAUSED;
        for (const char* body : {"empty", "twice", "one MiB short", "huge length", "endless", "length near 2^63"}) {
            const QString name = QString::fromLatin1(body);
            // Only these two bodies end before the expected size. The two with an enormous stated
            // length send just 1000 bytes, yet they count as too long because the header alone
            // promises more than the build's size.
            const bool short_body = name == QLatin1String("empty") || name == QLatin1String("one MiB short");
            QTest::addRow("%s, without hash", body) << name << false << (short_body ? closed : too_long);
            QTest::addRow("%s, with hash", body) << name << true << (short_body ? closed : too_long);
        }
    }

    void holds_the_expected_size()
    {
        QFETCH(QString, body);
        QFETCH(bool, with_hash);
        QFETCH(QString, message);
        const QByteArray content = random_bytes(3 << 20);
        const qint64 size = content.size();
        Harness h;
        h.server.set_handler([&](const HttpRequest& r) {
            if (body == QStringLiteral("empty"))
                return HttpReply::text(200);
            if (body == QStringLiteral("twice"))
                return test_support::serve_bytes(r, content + content);
            if (body == QStringLiteral("one MiB short"))
                return test_support::serve_bytes(r, content.left(size - (1 << 20)));
            if (body == QStringLiteral("endless")) {
                HttpReply reply = HttpReply::text(200, content.left(1 << 16));
                reply.length = HttpReply::Length::None;
                reply.endless = true;
                return reply;
            }
            // The first figure is 2^40. The second lies 807 below the largest signed 64-bit value,
            // so adding a resume offset above that to it would overflow.
            const QByteArray stated = body == QStringLiteral("huge length") ? "1099511627776" : "9223372036854775000";
            return HttpReply::text(200, content.left(1000)).with_header("Content-Length", stated);
        });
        h.downloader.start(h.server.origin(), h.target(), size, with_hash ? sha_of(content) : QString());
        // The waits between six attempts are 1.5, 3, 4.5, 6 and 7.5 s, together 22.5 s of frame
        // time. Sixty seconds leave room for them, and the coarse step keeps the number of frames
        // small.
        QVERIFY(h.settle(60.0, 0.1));

        QCOMPARE(h.downloader.phase(), Phase::Failed);
        QCOMPARE(h.failed.size(), 1);
        QCOMPARE(h.failure(), message);
        // The sentence must be available after the signal as well, for whoever asks the downloader
        // later.
        QCOMPARE(h.downloader.failure(), message);
        QVERIFY(h.finished.isEmpty());
        QVERIFY(!QFileInfo::exists(h.target()));
        // The bound holds after the last attempt for a partial file of any length, and also if
        // there is none, since a missing file has size 0.
        QVERIFY(QFileInfo(h.partial()).size() <= size);
        for (const QList<QVariant>& event : std::as_const(h.progressed)) {
            QVERIFY(event.at(0).toLongLong() <= size);
            QCOMPARE(event.at(1).toLongLong(), size);
        }
    }

    // A disk that cannot take the download: the sentence says it is the
    // space and how much more is needed, the count is what the partial file
    // holds, and that file stays to be continued (it has a size to reach).
    void tells_a_full_disk_data()
    {
        QTest::addColumn<QString>("disk");
        QTest::addColumn<qint64>("on_disk");
        QTest::addColumn<QString>("needed"); // "" when the disk does not say how much is free
        // The content is 78 KiB and the disk offers 40 KiB, so 38 are missing before anything is
        // written. In the next row 40 KiB have landed and nothing is free, which leaves the same
        // 38 to ask for.
        QTest::newRow("too small from the start: nothing is written") << "small" << qint64(0) << "38 KB";
        QTest::newRow("filled during the download") << "fills" << qint64(40 * 1024) << "38 KB";
        // The system's always-full device in the partial file's place: the
        // writes fail as on a full disk, whatever the test machine's disk holds.
        QTest::newRow("the system's full device") << "full device" << qint64(0) << "";
    }

    void tells_a_full_disk()
    {
        QFETCH(QString, disk);
        QFETCH(qint64, on_disk);
        QFETCH(QString, needed);
        const QByteArray content = random_bytes(78 * 1024);
        Harness h;
        h.server.set_handler([&](const HttpRequest& r) { return test_support::serve_bytes(r, content); });
        const qint64 disk_bytes = 40 * 1024;
        // Replaces the question to the real disk, so the result does not depend on the machine
        // that runs the test.
        if (disk == QLatin1String("small"))
            h.downloader.free_space = [&](const QString&) { return disk_bytes; };
        if (disk == QLatin1String("fills")) {
            // Room enough when the reply comes; another writer takes the rest meanwhile.
            h.downloader.free_space = [&](const QString&) {
                // Reports 1 GiB until the partial file has reached 40 KiB and 0 from then on. The
                // check made when the reply comes therefore passes, and the shortage shows only
                // once a write has failed.
                return QFileInfo(h.partial()).size() >= disk_bytes ? qint64(0) : qint64(1) << 30;
            };
        }
        if (disk == QLatin1String("full device")) {
            if (!QFileInfo(QStringLiteral("/dev/full")).exists())
                QSKIP("this system has no always-full device");
            // The link has to be created in a folder that exists, and no download has run yet that
            // could have made it.
            QVERIFY(QDir().mkpath(QFileInfo(h.partial()).path()));
            QVERIFY(QFile::link(QStringLiteral("/dev/full"), h.partial()));
        }
        h.downloader.start(h.server.origin(), h.target(), content.size(), sha_of(content));
        {
            // The limit lasts for this block only, so the checks below run without it. In the
            // "fills" row it stops the partial file at 40 KiB; in the others its 1 GiB is far
            // beyond the 78 KiB of content.
            const test_support::FileSizeLimit limit(disk == QLatin1String("fills") ? disk_bytes : 1 << 30);
            QVERIFY(h.settle());
        }
        const QString folder = QDir::toNativeSeparators(QFileInfo(h.target()).absolutePath());
        QCOMPARE(h.failed.size(), 1);
        QCOMPARE(h.failure(), needed.isEmpty()
                                  ? QStringLiteral("Not enough space in %1.").arg(folder)
                                  : QStringLiteral("Not enough space in %1: %2 more are needed.").arg(folder, needed));
        QCOMPARE(h.downloader.done_bytes(), on_disk);
        QCOMPARE(h.downloader.total_bytes(), content.size());
        // In the device row the partial name leads to a device, which has no size to compare and
        // would deliver zeros without end when read.
        if (disk != QLatin1String("full device")) {
            QCOMPARE(QFileInfo(h.partial()).size(), on_disk);
            // What stays on disk must be an exact beginning of the content, or a later
            // continuation would build on wrong bytes.
            QCOMPARE(read_file(h.partial()), content.left(on_disk));
        }
        QVERIFY(!QFileInfo::exists(h.target()));
    }

    // A download without a size is bounded: past the limit it is stopped
    // with a sentence for the cause, and what it brought is removed.
    void bounds_a_download_without_a_size_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("endless");
        QTest::newRow("endless body without a length") << int(HttpReply::Length::None) << true;
        QTest::newRow("endless chunked body") << int(HttpReply::Length::Chunked) << true;
        QTest::newRow("stated length past the limit") << int(HttpReply::Length::Stated) << false;
    }

    void bounds_a_download_without_a_size()
    {
        QFETCH(int, length);
        QFETCH(bool, endless);
        Harness h;
        h.server.set_handler([&](const HttpRequest&) {
            // The body with a stated length is a single byte over the limit, the smallest excess
            // there is. The endless ones start from a 64 KiB piece and pass the limit by
            // themselves.
            HttpReply reply = HttpReply::text(200, random_bytes(endless ? 1 << 16 : (1 << 20) + 1));
            reply.length = HttpReply::Length(length);
            reply.endless = endless;
            return reply;
        });
        // Lowered to 1 MiB so that the limit is reached quickly; the sentence below shows it as
        // 1.0 MB.
        h.downloader.size_limit = 1 << 20;
        qint64 most_on_disk = 0;
        // Measures the partial file at every progress event, because it is gone by the end and its
        // final state could not show whether it had grown past the limit in between.
        connect(&h.downloader, &Downloader::progressed, &h.downloader,
                [&] { most_on_disk = std::max(most_on_disk, QFileInfo(h.partial()).size()); });
        h.downloader.start(h.server.origin(), h.target());
        QVERIFY(h.settle());
        QCOMPARE(h.failed.size(), 1);
        QCOMPARE(h.failure(), QStringLiteral("The server sent more than 1.0 MB without saying how large the build is. "
                                             "The download was stopped."));
        // No second attempt: asking again would bring the same excess. The partial file is removed
        // too, whereas after a dropped connection it is kept.
        QCOMPARE(h.attempts().size(), 1);
        QVERIFY2(most_on_disk <= 1 << 20, qPrintable(QString::number(most_on_disk)));
        QVERIFY(!QFileInfo::exists(h.partial()));
        QVERIFY(!QFileInfo::exists(h.target()));
    }

    // An attempt that brings no new byte counts as a failed one, even when
    // its reply came with headers: such a server is asked six times, not forever.
    void gives_up_on_replies_without_progress_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<bool>("with_size");
        // Neither row passes a hash, so the verdict rests on the connection's behaviour alone. In
        // the last row each answer starts the file over and ends at 1 MiB of the expected 2 MiB.
        QTest::newRow("headers then close, no size") << "headers then close" << false;
        QTest::newRow("headers then close, expected size") << "headers then close" << true;
        QTest::newRow("short chunked body, ranges ignored") << "short chunked" << true;
    }

    void gives_up_on_replies_without_progress()
    {
        QFETCH(QString, server);
        QFETCH(bool, with_size);
        const QByteArray content = random_bytes(2 << 20);
        Harness h;
        h.server.set_handler([&](const HttpRequest& r) {
            if (server == QStringLiteral("headers then close")) {
                HttpReply reply = test_support::serve_bytes(r, content);
                // The headers go out and the connection closes before the first byte of the body.
                reply.drop_after = 0;
                return reply;
            }
            // The false makes the server ignore ranges, so each retry receives the same first half
            // again and never gets further.
            HttpReply reply = test_support::serve_bytes(r, content.left(content.size() - (1 << 20)), false);
            reply.length = HttpReply::Length::Chunked;
            return reply;
        });
        h.downloader.start(h.server.origin(), h.target(), with_size ? content.size() : 0);
        QVERIFY(h.settle(60.0, 0.1));
        QCOMPARE(h.failure(), QStringLiteral("The connection closed.") + PAUSED);
        QCOMPARE(h.failed.size(), 1);
        // Counts raw requests, since attempts without a new byte repeat the same range and
        // attempts() would take them for client repeats. Six attempts, each sent once more by the
        // network client, give at most 12.
        QVERIFY2(h.server.request_count() <= 12, qPrintable(QString::number(h.server.request_count())));
        QVERIFY(!QFileInfo::exists(h.target()));
    }

    // A stated length that cannot be added to the resume offset gives no
    // total, never a negative one.
    void never_reports_a_negative_total()
    {
        Harness h;
        write_file(h.partial(), random_bytes(5000));
        h.server.set_handler([&](const HttpRequest& r) {
            // Echoes the offset asked for, so the reply passes as a proper continuation:
            // "bytes=5000-" becomes "5000". The stated length plus 5000 is 9223372036854780000,
            // above the signed 64-bit maximum of 9223372036854775807, and a plain addition would
            // overflow.
            const QByteArray from = r.header("Range").mid(6).chopped(1);
            HttpReply reply = HttpReply::text(206, random_bytes(100))
                                  .with_header("Content-Range",
                                               "bytes " + from + "-9223372036854775806/9223372036854775807")
                                  .with_header("Content-Length", "9223372036854775000");
            reply.close = true;
            return reply;
        });
        h.downloader.size_limit = 0; // unbounded, so the stated length is taken
        h.downloader.start(h.server.origin(), h.target());
        // Three events are enough to look at the totals. The stated length can never be reached,
        // so the download is cancelled here instead of being left to run.
        QVERIFY(h.run_until([&] { return h.progressed.size() >= 3; }, 30.0, 0.1));
        h.downloader.cancel();
        for (const QList<QVariant>& event : std::as_const(h.progressed)) {
            // The count includes the 5000 bytes that were on disk before the start and must not
            // fall below them.
            QVERIFY(event.at(0).toLongLong() >= 5000);
            QVERIFY2(event.at(1).toLongLong() >= 0, qPrintable(event.at(1).toString()));
        }
    }

    // Such a server is not fetched from for ever: the restarted replies do not
    // earn back the retries, and the sixth attempt fails.
    void gives_up_on_a_body_that_never_completes()
    {
        Harness h;
        h.server.set_handler([&](const HttpRequest&) {
            // One byte longer each time, so each attempt asks for another range.
            HttpReply reply = HttpReply::text(200, QByteArray(h.attempts().size(), '+'));
            // Without a length or a chunked end mark the close proves nothing, so no reply here
            // can complete the file. The first body has 1 byte and the second 2, so the ranges
            // asked for are none, "bytes=1-", "bytes=2-" and so on.
            reply.length = HttpReply::Length::None;
            return reply;
        });
        h.downloader.start(h.server.origin(), h.target());
        QVERIFY(h.settle(60.0, 0.1));
        QCOMPARE(h.failure(), QStringLiteral("The connection closed.") + PAUSED);
        QCOMPARE(h.attempts().size(), 6);
    }

    // The network client reports a body cut short by a closed connection as
    // finished without an error now and then: such a body is never taken as
    // whole, even with nothing to check it against.
    void never_takes_a_cut_body_as_whole_data()
    {
        // No hash is passed in either row. Whether the body is whole has to be judged from the
        // stated length or, in the chunked row, from the expected size.
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("with_size");
        QTest::newRow("stated length") << int(HttpReply::Length::Stated) << false;
        QTest::newRow("chunked, expected size") << int(HttpReply::Length::Chunked) << true;
    }

    void never_takes_a_cut_body_as_whole()
    {
        QFETCH(int, length);
        QFETCH(bool, with_size);
        const QByteArray content = random_bytes(200000);
        Harness h;
        int drops = 0;
        h.server.set_handler([&](const HttpRequest& r) {
            HttpReply reply = test_support::serve_bytes(r, content);
            reply.length = HttpReply::Length(length);
            // Twelve drops are more than the retries allowed in a row. The download gets through
            // them because each continued reply brings new bytes and so earns the retries back.
            if (!Harness::is_repeat(h.server.requests(), h.server.request_count() - 1) && drops < 12) {
                ++drops;
                reply.drop_after = 1000;
            }
            return reply;
        });
        h.downloader.start(h.server.origin(), h.target(), with_size ? content.size() : 0);
        QVERIFY(h.settle(200.0, 0.1));
        QCOMPARE(h.failure(), QString());
        // The size is compared before the content, so a file cut short fails with two readable
        // numbers and not with a dump of bytes.
        QCOMPARE(QFileInfo(h.target()).size(), content.size());
        QCOMPARE(read_file(h.target()), content);
        // Makes sure that the faults really took place; a test in which fewer connections broke
        // would prove less than it claims.
        QCOMPARE(drops, 12);
    }

    // The network client may send a request again by itself on the connection
    // it is reading, and then a second answer lands in the same reply. Told so,
    // the downloader takes only what arrived before and resumes from there.
    void takes_nothing_after_the_request_was_sent_again()
    {
        const QByteArray content = random_bytes(256 * 1024, 99);
        Harness h;
        h.server.set_handler([&](const HttpRequest& r) {
            HttpReply reply = test_support::serve_bytes(r, content);
            // At 8 KiB every 2 ms the 256 KiB take 32 slices, which leaves the reply unfinished
            // when the first bytes are counted and gives the test a middle to interrupt.
            reply.slice_bytes = 8 * 1024;
            reply.slice_interval_ms = 2;
            return reply;
        });
        h.downloader.start(h.server.origin(), h.target(), 0, sha_of(content));
        QVERIFY(h.run_until([&] { return h.downloader.done_bytes() > 0; }));
        // The reply in progress sits below the downloader in the object tree, so the test can
        // reach it without an accessor for it.
        auto* reply = h.downloader.findChild<QNetworkReply*>();
        QVERIFY(reply);
        // Bytes already received but not yet read still belong to the first answer. They count as
        // good, and the resume offset has to lie behind them.
        const qint64 cut = h.downloader.done_bytes() + reply->bytesAvailable();
        QVERIFY(cut < content.size());
        // Sends by hand the signal with which the network client announces a request going out
        // again, so the case occurs at a known moment.
        Q_EMIT reply->requestSent();
        QVERIFY(h.settle(30.0, 0.1));
        QCOMPARE(h.failure(), QString());
        QCOMPARE(h.attempts().size(), 2);
        // The second attempt must ask for exactly the bytes after the cut: an earlier offset would
        // throw good bytes away, a later one would leave a gap.
        QCOMPARE(h.attempts().last().header("Range"), "bytes=" + QByteArray::number(cut) + "-");
        QCOMPARE(read_file(h.target()), content);
    }

    void verifies_the_hash_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("sha");
        QTest::addColumn<QString>("message");

        const QByteArray content = random_bytes(100000);
        QTest::newRow("upper-case hash") << content << sha_of(content).toUpper() << "";
        // The empty file is a valid download: its hash is that of zero bytes, and the target must
        // still be created.
        QTest::newRow("empty file") << QByteArray("") << sha_of(QByteArray()) << "";
        QTest::newRow("mismatch") << content << sha_of("something else")
                                  << "The download was damaged (checksum mismatch). Press the button to try again.";
    }

    void verifies_the_hash()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, sha);
        QFETCH(QString, message);

        Harness h;
        h.server.set_handler([&](const HttpRequest& r) { return test_support::serve_bytes(r, content); });
        h.downloader.start(h.server.origin(), h.target(), 0, sha);
        QVERIFY(h.settle());
        QCOMPARE(h.failure(), message);
        if (message.isEmpty()) {
            QCOMPARE(read_file(h.target()), content);
            return;
        }
        // The damaged file is gone, so the next start fetches from the beginning.
        QVERIFY(!QFileInfo::exists(h.partial()));
        QVERIFY(!QFileInfo::exists(h.target()));
        // The same downloader is used again, this time with the right hash. The absence of a range
        // in its last request shows that nothing of the damaged file was continued.
        h.downloader.start(h.server.origin(), h.target(), 0, sha_of(content));
        QVERIFY(h.settle());
        QCOMPARE(h.downloader.phase(), Phase::Done);
        QCOMPARE(h.server.requests().last().header("Range"), QByteArray());
    }

    // Hashed in the frames: 64 blocks of 64 KiB a frame; the end test comes
    // before each read.
    void hashes_over_frames_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("frames");
        // 64 blocks of 64 KiB, that is 4 MiB for each frame.
        const qint64 frame_bytes = Downloader::HASH_BLOCKS_PER_FRAME * Downloader::CHUNK;
        QTest::newRow("one block") << qint64(10) << 1;
        // After 63 reads the frame has one step left, which finds the end of the file, so a single
        // frame is enough.
        QTest::newRow("63 blocks") << 63 * Downloader::CHUNK << 1;
        // The final block is a byte short but still uses up the 64th step. The end is noticed only
        // in the next frame, hence two frames, the same as for exactly 64 blocks.
        QTest::newRow("64 short blocks") << frame_bytes - 1 << 2;
        QTest::newRow("exactly 64 blocks") << frame_bytes << 2;
        QTest::newRow("two frames and a bit") << 2 * frame_bytes + 10 << 3;
    }

    void hashes_over_frames()
    {
        QFETCH(qint64, size);
        QFETCH(int, frames);

        const QByteArray content = random_bytes(size);
        Harness h;
        // Makes the hashing run in the frames themselves; otherwise the number of ticks would say
        // nothing about the work done.
        h.downloader.hash_aside = false;
        write_file(h.partial(), content);
        // The partial file already has the expected size, so this answer sends the download
        // straight to the verification, with no body that could be hashed on the way.
        h.server.set_handler([](const HttpRequest&) { return HttpReply::text(416); });
        h.downloader.start(h.server.origin(), h.target(), size, sha_of(content));
        QVERIFY(h.run_until([&] { return h.downloader.phase() == Phase::Verifying; }));
        QVERIFY(h.downloader.busy());
        // Events from before the verification would spoil the count below.
        h.progressed.clear();

        int ran = 0;
        // Ticks the clock directly, since the verification needs no network, and counts each tick.
        // The bound of 10 ends the loop if the phase never changes; the largest row needs 3.
        while (h.downloader.phase() == Phase::Verifying && ran < 10) {
            h.clock.tick(FRAME);
            ++ran;
        }
        QCOMPARE(ran, frames);
        QCOMPARE(h.downloader.phase(), Phase::Done);
        // Each frame reports progress except the last, which ends the download instead.
        QCOMPARE(h.progressed.size(), frames - 1);
        for (const QList<QVariant>& event : std::as_const(h.progressed))
            QCOMPARE(event, (QList<QVariant>{size, size, 0.0}));
    }

    // The hash that follows the partial file as it is written reaches the
    // verdict a separate pass over the finished file reaches, across drops,
    // replies that start the file over, kept partial files (sound or not)
    // and a pause.
    void hashing_as_it_writes_gives_the_verdict_of_a_separate_pass_data()
    {
        // The words of these names steer the test: it looks for "drops", "ignored", "kept damaged"
        // and some full names, so renaming a row means adapting the conditions below.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("right_hash");
        for (const char* fault :
             {"random drops", "drops, ranges ignored at times", "kept partial continued",
              "kept damaged partial continued", "kept damaged partial started over", "paused and resumed"}) {
            QTest::addRow("%s, right hash", fault) << QString::fromLatin1(fault) << true;
            QTest::addRow("%s, wrong hash", fault) << QString::fromLatin1(fault) << false;
        }
    }

    void hashing_as_it_writes_gives_the_verdict_of_a_separate_pass()
    {
        QFETCH(QString, fault);
        QFETCH(bool, right_hash);
        const QByteArray content = random_bytes(3 << 20, 4242);
        const QByteArray junk = random_bytes(700000, 77);
        // The wrong hash is a well-formed one of other bytes, so the row tests a mismatch and not
        // a malformed value.
        const QString sha = right_hash ? sha_of(content) : sha_of(junk);
        // What the partial file holds once the body is over, the thing both passes judge.
        const QByteArray landed = fault == QLatin1String("kept damaged partial continued")
                                      ? junk + content.mid(junk.size())
                                      : content;
        const QString damaged = QStringLiteral(
            "The download was damaged (checksum mismatch). Press the button to try again.");
        // Derived from the bytes that land, not from the row's flag. The damaged file that is
        // continued ends up as 700000 foreign bytes followed by the right remainder, so it fails
        // even with the right hash.
        const QString verdict = sha_of(landed) == sha ? QString() : damaged;

        // Runs the same fault in both modes of hashing and holds them to one verdict. Harness and
        // dice are created anew each time, so the second run starts from the same state as the
        // first.
        for (const bool aside : {true, false}) {
            Harness h;
            h.downloader.hash_aside = aside;
            QRandomGenerator dice(99);
            int drops = 0;
            const bool drop = fault.contains(QLatin1String("drops"));
            if (fault.startsWith(QLatin1String("kept damaged")))
                write_file(h.partial(), junk);
            // The same 700000 bytes in length as the damaged file, but a true beginning of the
            // content, so the hash must cover what was on disk before the download began.
            if (fault == QLatin1String("kept partial continued"))
                write_file(h.partial(), content.left(junk.size()));
            h.server.set_handler([&](const HttpRequest& r) {
                // Started over: the first answer continues the damaged file
                // and breaks off, every later one sends the file whole.
                const bool over = fault == QLatin1String("kept damaged partial started over");
                // The condition stops early, so the dice are rolled only in the row that ignores
                // ranges, and there one answer in three sends the whole file. This makes the hash
                // start again from zero in the middle of a download.
                const bool ranges = over ? h.server.request_count() == 1
                                         : !(fault.contains(QLatin1String("ignored")) && dice.bounded(3) == 0);
                HttpReply reply = test_support::serve_bytes(r, content, ranges);
                reply.slice_bytes = 128 * 1024;
                // The break forces a second request, whose full answer replaces the damaged bytes.
                // The hash must forget everything it had taken in up to then.
                if (over && h.server.request_count() == 1)
                    reply.drop_after = 100000;
                if (drop && drops < 6 && !Harness::is_repeat(h.server.requests(), h.server.request_count() - 1)) {
                    ++drops;
                    // Yields 1 to size - 1 bytes: at least one, so that the next range differs,
                    // and never the complete body, so that each drop is a real one.
                    reply.drop_after = 1 + dice.bounded(int(reply.body.size()) - 1);
                }
                return reply;
            });
            h.downloader.start(h.server.url(QStringLiteral("/game.zip")), h.target(), content.size(), sha);
            if (fault == QLatin1String("paused and resumed")) {
                QVERIFY(h.run_until([&] { return h.downloader.done_bytes() > 0; }));
                h.downloader.pause();
                // A second of frames passes while paused, during which the running hash has to
                // stay as it was.
                h.clock.advance(1.0);
                h.downloader.resume();
            }
            QVERIFY(h.settle(300.0, 0.1));
            QCOMPARE(h.failure(), verdict);
            // A failed verdict also has to remove the partial file, whichever way the hash was
            // computed.
            if (verdict.isEmpty())
                QCOMPARE(read_file(h.target()), landed);
            else
                QVERIFY(!QFileInfo::exists(h.partial()));
        }
    }

    // A speed limit holds on the frame clock: over any 10 s no more than 5 %
    // above it, also right after the start and across a dropped connection,
    // and the download still lands whole. A limit set while the download
    // runs applies from the next frame.
    void holds_the_speed_limit_data()
    {
        // At 256 KiB/s the 3 MiB take about 12 s, longer than the window of 10 s, so this row
        // reaches the strict 5 % bound. The other two are over sooner and are held to the looser
        // bound for short stretches.
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<bool>("set_while_running");
        QTest::addColumn<bool>("dropped");
        QTest::newRow("256 KiB/s") << qint64(256 << 10) << false << false;
        QTest::newRow("1 MiB/s, across a dropped connection") << qint64(1 << 20) << false << true;
        QTest::newRow("512 KiB/s, set while running") << qint64(512 << 10) << true << false;
    }

    void holds_the_speed_limit()
    {
        QFETCH(qint64, limit);
        QFETCH(bool, set_while_running);
        QFETCH(bool, dropped);
        const QByteArray content = random_bytes(3 << 20, 31);
        Harness h;
        h.server.set_handler([&](const HttpRequest& r) {
            HttpReply reply = test_support::serve_bytes(r, content);
            if (dropped && h.server.request_count() == 1)
                reply.drop_after = 1 << 20;
            if (set_while_running) {
                // The first read finds a slice or two, however busy the machine.
                reply.slice_bytes = 64 << 10;
                reply.first_slice_pause_ms = 100;
            }
            return reply;
        });
        // Set before the start, the limit has to cover the very first read as well. The other case
        // sets it below, once bytes have come in.
        if (!set_while_running)
            h.downloader.set_speed_limit(limit);
        // (frame time in ms, bytes taken) after every frame
        QList<std::pair<qint64, qint64>> taken;
        // Samples the count at each frame of the clock, so the bounds can be checked between any
        // two frames afterwards and not merely over the whole download.
        connect(&h.clock, &runtime::FrameClock::frame, &h.downloader, [&] {
            taken.append({h.clock.monotonic_ms(), h.downloader.done_bytes()});
        });
        h.downloader.start(h.server.origin(), h.target(), content.size(), sha_of(content));
        qint64 limited_from = 0;
        qint64 done_unlimited = 0;
        if (set_while_running) {
            QVERIFY(h.run_until([&] { return h.downloader.done_bytes() > 0; }));
            h.downloader.set_speed_limit(limit);
            limited_from = h.clock.monotonic_ms();
            done_unlimited = h.downloader.done_bytes();
            // Enough has to be left for the limit to show; if more than half had come in before it
            // was set, the remainder would prove little.
            QVERIFY(done_unlimited < content.size() / 2);
        }
        QVERIFY(h.settle(60.0));
        QCOMPARE(h.failure(), QString());
        QCOMPARE(read_file(h.target()), content);

        // Bytes taken in every stretch of 10 s (or less, near the ends) after
        // the limit applied, against the limit.
        const double window_s = 10.0;
        qint64 checked = 0;
        for (qsizetype i = 0; i < taken.size(); ++i) {
            // Samples from before the limit was set are no valid starting points.
            if (taken[i].first < limited_from)
                continue;
            for (qsizetype j = i + 1; j < taken.size() && taken[j].first - taken[i].first <= window_s * 1000; ++j) {
                const double span_s = std::max(1.0, double(taken[j].first - taken[i].first) / 1000.0);
                // Stretches shorter than 10 s may carry a quarter of a second's worth on top, and
                // those under 1 s are judged as a full second. With 256 KiB/s, 2 s allow 2.25 x
                // 262144 = 589824 bytes and 10 s allow 10.5 x 262144 = 2752512.
                const double allowed = double(limit) * (span_s >= window_s ? span_s * 1.05 : span_s + 0.25);
                QVERIFY2(
                    double(taken[j].second - taken[i].second) <= allowed,
                    qPrintable(QStringLiteral("%1 bytes in %2 s").arg(taken[j].second - taken[i].second).arg(span_s)));
                ++checked;
            }
        }
        // If no pair of samples qualified, the loops would pass without having compared anything.
        QVERIFY(checked > 0);
        // The whole file could not have come faster than the limit lets it.
        const qint64 limited_bytes = content.size() - done_unlimited;
        // The lower bound to go with the upper one: 3 MiB at 256 KiB/s need 12 s, and with half a
        // second of tolerance at least 11500 ms of frame time must have passed. Only the bytes
        // fetched under the limit are counted.
        QVERIFY(h.clock.monotonic_ms() - limited_from
                >= qint64(1000.0 * (double(limited_bytes) / double(limit) - 0.5)));
    }

    // Attempts that fail before any reply wait 1.5 s x their number of frame
    // time; the sixth one fails; resume then makes one attempt per call.
    void retries_with_growing_delays()
    {
        Harness h;
        h.downloader.start(QStringLiteral("http://127.0.0.1:%1/f").arg(dead_port()), h.target());
        // A refusal arrives in real time: frames of no length carry the
        // service to it, so frame time counts the delays alone. The waits
        // between attempts run no I/O.
        const auto frame = [&](double seconds) {
            // Differs from the harness's frame in that the real wait does not depend on the step,
            // so a tick of 0 s can still let the sockets work.
            if (!h.downloader.waiting_to_retry()) {
                QEventLoop io;
                QTimer::singleShot(1, &io, &QEventLoop::quit);
                io.exec();
            }
            h.clock.tick(seconds);
        };
        // Runs frames of zero length until the attempt under way has failed, shown by a higher
        // retry count or the final phase. The limit of 20 s is real time, since frame time stands
        // still here and could not end the loop.
        const auto finish_attempt = [&] {
            const int before = h.downloader.retries();
            QElapsedTimer waited;
            waited.start();
            while (h.downloader.retries() == before && h.downloader.phase() != Phase::Failed) {
                if (waited.elapsed() > 20000)
                    return false;
                frame(0.0);
            }
            return true;
        };
        QVERIFY(finish_attempt());
        qint64 failed_at = h.clock.monotonic_ms();
        // The delays are 1500 ms times the number of failures: 1.5, 3, 4.5, 6 and 7.5 s. The first
        // attempt failed above, so the last round of this loop carries out the sixth.
        for (int n = 1; n <= Downloader::MAX_RETRIES; ++n) {
            // 10 ms frames add up to the delay exactly; nothing is tried
            // again before it has passed.
            const qint64 due = failed_at + 1500 * n;
            while (h.clock.monotonic_ms() < due) {
                QCOMPARE(h.downloader.retries(), n);
                // During a wait the downloader names the attempt to come: after the first failure
                // that is number 2.
                QCOMPARE(h.downloader.reconnect_attempt(), n + 1);
                frame(0.01);
            }
            QVERIFY(finish_attempt());
            failed_at = h.clock.monotonic_ms();
            // The attempt itself ran in frames of no length, so its failure carries exactly the
            // time at which the delay ended. A retry that came late would show up as a difference.
            QCOMPARE(failed_at, due);
        }
        QCOMPARE(h.downloader.phase(), Phase::Failed);
        QCOMPARE(h.failed.size(), 1);
        QCOMPARE(h.failure(), QStringLiteral("Could not reach the download server.") + PAUSED);
        // With nothing left to wait for, no further attempt is announced.
        QCOMPARE(h.downloader.reconnect_attempt(), 0);
        QCOMPARE(h.downloader.failure(), QStringLiteral("Could not reach the download server.") + PAUSED);

        h.downloader.resume();
        QCOMPARE(h.downloader.phase(), Phase::Connecting);
        // One second is less than the shortest delay, so reaching the failure within it shows that
        // no retry was scheduled after the resume.
        QVERIFY(h.run_until([&] { return h.downloader.phase() == Phase::Failed; }, 1.0));
        QCOMPARE(h.failed.size(), 2);
        // The count goes on from 6 and is not reset by resume(), which is why a single further
        // failure ends the download again.
        QCOMPARE(h.downloader.retries(), 7);
    }

    // Thirty seconds without a byte count as a failed attempt.
    void gives_up_on_a_silent_connection()
    {
        const QByteArray content = random_bytes(4000);
        Harness h;
        h.server.set_handler([&](const HttpRequest& r) {
            // Only the first request is left without an answer; the retry gets the file, so the
            // test can also see the download recover.
            return h.server.request_count() == 1 ? HttpReply::stalled() : test_support::serve_bytes(r, content);
        });
        h.downloader.start(h.server.origin(), h.target(), 0, sha_of(content));
        // Waits until the server has the request, so that the 29 s below are spent on silence and
        // not on connecting.
        QVERIFY(h.run_until([&] { return h.server.request_count() == 1; }));
        h.clock.advance(29.0, 0.5);
        QCOMPARE(h.downloader.retries(), 0);
        // One more second completes the thirty, and the 2 s allowed here cover the frames spent
        // before the request arrived.
        QVERIFY(h.run_until([&] { return h.downloader.retries() == 1; }, 2.0));
        // A first time-out leads to a wait for the next attempt, which still counts as connecting.
        QCOMPARE(h.downloader.phase(), Phase::Connecting);
        QVERIFY(h.settle());
        QCOMPARE(h.server.request_count(), 2);
        QCOMPARE(read_file(h.target()), content);
    }

    void pauses_during_the_retry_wait()
    {
        const QByteArray content = random_bytes(4000);
        Harness h;
        h.server.set_handler([&](const HttpRequest& r) {
            HttpReply reply = test_support::serve_bytes(r, content);
            // Asks for the number of attempts and not of requests: if the network client repeats
            // the first request, the repeat is cut off as well and cannot finish the download
            // behind the test's back.
            if (h.attempts().size() == 1)
                reply.drop_after = 1500;
            return reply;
        });
        h.downloader.start(h.server.origin(), h.target(), 0, sha_of(content));
        QVERIFY(h.run_until([&] { return h.downloader.retries() == 1; }));
        QCOMPARE(h.downloader.phase(), Phase::Connecting);

        h.downloader.pause();
        QCOMPARE(h.downloader.phase(), Phase::Paused);
        QVERIFY(!h.downloader.busy());
        // Much longer than the first delay of 1.5 s, so a retry left armed by pause() would fire
        // in this stretch.
        h.clock.advance(10.0, 0.1);
        QCOMPARE(h.attempts().size(), 1);
        QCOMPARE(h.downloader.phase(), Phase::Paused);

        // Resume connects at once, without the retry's delay, and goes on from the partial file.
        const qint64 resumed_at = h.clock.monotonic_ms();
        h.downloader.resume();
        QVERIFY(h.run_until([&] { return h.attempts().size() == 2; }));
        // Clearly below the 1500 ms of the delay that was pending when the download was paused.
        QVERIFY(h.clock.monotonic_ms() - resumed_at < 500);
        QVERIFY(h.settle());
        QCOMPARE(h.attempts().last().header("Range"), QByteArray("bytes=1500-"));
        QCOMPARE(read_file(h.target()), content);
    }

    void pauses_and_cancels()
    {
        const QByteArray content = random_bytes(600000);
        Harness h;
        h.server.set_handler([&](const HttpRequest& r) {
            HttpReply reply = test_support::serve_bytes(r, content);
            // 600000 bytes in slices of 20000 make 30 slices, 10 ms apart, so there is time to
            // pause in the middle of the body.
            reply.slice_bytes = 20000;
            reply.slice_interval_ms = 10;
            return reply;
        });
        h.downloader.start(h.server.origin(), h.target(), 0, sha_of(content));
        QVERIFY(h.run_until([&] { return h.downloader.done_bytes() > 0; }));
        QCOMPARE(h.downloader.phase(), Phase::Downloading);

        h.downloader.pause();
        QCOMPARE(h.downloader.phase(), Phase::Paused);
        const qint64 kept = QFileInfo(h.partial()).size();
        // The count and the file must agree after a pause, because the next range is built from
        // what is on disk.
        QCOMPARE(kept, h.downloader.done_bytes());
        h.downloader.pause(); // nothing to pause
        QCOMPARE(h.downloader.phase(), Phase::Paused);

        h.downloader.resume();
        QVERIFY(h.run_until([&] { return h.downloader.done_bytes() > kept; }));
        QCOMPARE(h.server.requests().last().header("Range"), "bytes=" + QByteArray::number(kept) + "-");

        h.downloader.cancel();
        QCOMPARE(h.downloader.phase(), Phase::Idle);
        // Cancelling gives the partial file up, whereas pausing keeps it.
        QVERIFY(!QFileInfo::exists(h.partial()));
        // Frames after the cancel must find nothing to do: no retry, no late data, and neither of
        // the two closing signals.
        h.clock.advance(5.0, 0.1);
        QCOMPARE(h.downloader.phase(), Phase::Idle);
        QVERIFY(h.finished.isEmpty());
        QVERIFY(h.failed.isEmpty());
    }

    // A large download is written into disk space set aside for it (the reads
    // wait until it is); paused, the partial file keeps only the space of
    // what arrived, and resumed it lands whole.
    void a_large_download_keeps_only_its_space()
    {
        const QByteArray content = random_bytes(600000);
        Harness h;
        h.server.set_handler([&](const HttpRequest& r) {
            HttpReply reply = test_support::serve_bytes(r, content);
            reply.slice_bytes = 20000;
            reply.slice_interval_ms = 10;
            return reply;
        });
        // Set far below the 600000 bytes of the body, so that this small download already counts
        // as a large one.
        h.downloader.reserve_bytes = 64 * 1024;
        h.downloader.start(h.server.origin(), h.target(), 0, sha_of(content));
        QVERIFY(h.run_until([&] { return h.downloader.done_bytes() > 0; }));
        h.downloader.pause();
        struct stat status {};
        QCOMPARE(::stat(QFile::encodeName(h.partial()).constData(), &status), 0);
        QVERIFY(status.st_size < content.size());
        const qint64 taken = qint64(status.st_blocks) * 512;
        // st_blocks counts units of 512 bytes. The allowance is the file's length rounded up to
        // whole 4 KiB blocks plus 64 KiB: for 100000 bytes that is 102400 + 65536 = 167936. Space
        // set aside for the rest of the body and not given back would exceed it.
        QVERIFY2(taken <= (qint64(status.st_size) + 4095) / 4096 * 4096 + 64 * 1024,
                 qPrintable(QStringLiteral("%1 bytes of disk for %2").arg(taken).arg(status.st_size)));

        h.downloader.resume();
        QVERIFY(h.settle());
        QCOMPARE(h.downloader.phase(), Phase::Done);
        QCOMPARE(read_file(h.target()), content);
    }

    // A listener may pause from within `progressed`: nothing runs on after it.
    void a_listener_may_pause_from_progress()
    {
        const QByteArray content = random_bytes(300000);
        Harness h;
        h.server.set_handler([&](const HttpRequest& r) { return test_support::serve_bytes(r, content); });
        // Sender and receiver live in one thread, so the call runs inside the emission, while the
        // downloader is still in the middle of its read. It has to notice on return that it has
        // been paused.
        connect(&h.downloader, &Downloader::progressed, &h.downloader, [&] { h.downloader.pause(); });
        h.downloader.start(h.server.origin(), h.target(), 0, sha_of(content));
        QVERIFY(h.run_until([&] { return h.downloader.phase() == Phase::Paused; }));
        h.clock.advance(1.0);
        QCOMPARE(h.downloader.phase(), Phase::Paused);
        // Exactly one event: the read that was under way must neither report again nor take more
        // bytes after the pause.
        QCOMPARE(h.progressed.size(), 1);
    }

    void cancel_stops_a_verification()
    {
        // Hashed in the frames at 4 MiB each, 9 MiB need three of them, so a single tick leaves
        // the verification unfinished.
        const QByteArray content = random_bytes(9 << 20);
        Harness h;
        write_file(h.partial(), content);
        h.server.set_handler([](const HttpRequest&) { return HttpReply::text(416); });
        h.downloader.start(h.server.origin(), h.target(), 0, sha_of(content));
        QVERIFY(h.run_until([&] { return h.downloader.phase() == Phase::Verifying; }));
        h.clock.tick(FRAME);
        h.downloader.cancel();
        QCOMPARE(h.downloader.phase(), Phase::Idle);
        QVERIFY(!h.downloader.busy());
        // Gives a verdict that arrives late the chance to do harm: after a cancel it must neither
        // finish the download nor bring the file back.
        h.clock.advance(1.0);
        QCOMPARE(h.downloader.phase(), Phase::Idle);
        QVERIFY(h.finished.isEmpty());
        QVERIFY(!QFileInfo::exists(h.partial()));
    }

    // A dozen connections dropped at random places, some replies ignoring the
    // range: the file still ends byte for byte right.
    void survives_random_drops()
    {
        const QByteArray content = random_bytes(3 << 20, 12345);
        Harness h;
        QRandomGenerator dice(2024);
        int drops = 0;
        h.server.set_handler([&](const HttpRequest& r) {
            // Client repeats are served at once and without touching the dice, so the sequence of
            // faults follows the downloader's own attempts.
            if (Harness::is_repeat(h.server.requests(), h.server.request_count() - 1))
                return test_support::serve_bytes(r, content);
            // One answer in four ignores the range and sends the file from its beginning, which
            // makes the downloader discard what it had.
            const bool ignore_range = dice.bounded(4) == 0;
            HttpReply reply = test_support::serve_bytes(r, content, !ignore_range);
            reply.slice_bytes = 256 * 1024;
            if (drops < 12) {
                ++drops;
                // At least one byte each time, so each attempt asks for another range.
                reply.drop_after = 1 + dice.bounded(int(reply.body.size()) - 1);
            }
            return reply;
        });
        h.downloader.start(h.server.url(QStringLiteral("/game.zip")), h.target(), content.size(), sha_of(content));
        QVERIFY(h.settle(300.0, 0.1));
        QCOMPARE(h.failure(), QString());
        QCOMPARE(h.downloader.phase(), Phase::Done);
        // Twelve attempts are dropped and the thirteenth completes the file, so no attempt was
        // wasted and none was made after the end.
        QCOMPARE(h.attempts().size(), 13);
        QCOMPARE(read_file(h.target()), content);
    }
};

// Starts a core application without a graphical interface, which is enough for the event loops and
// sockets used here, so the tests also run where there is no display.
QTEST_GUILESS_MAIN(TestDownloader)
#include "test_downloader.moc"
