// The log file: a whole sign-in, ticket, download and install flow, with a
// dropped connection, a signed-link hop and a refused link, logged with every
// launcher category's debug output on, never writes a secret.
#include "launcher/account.h"
#include "launcher/api.h"
#include "launcher/downloader.h"
#include "launcher/installer.h"
#include "runtime/log.h"
#include "support/http_fixture.h"
#include "support/test_support.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

#include <functional>

using test_support::HttpFixture;
using test_support::HttpReply;
using test_support::HttpRequest;

namespace {

// Also in tests/CMakeLists.txt, which fails the test when one is printed.
const QByteArray SESSION = "sess-Qm3-kept-out-of-sight";
// The three values differ, so a failure names the one that leaked: the session comes with the
// sign-in, this one with the ticket's link, and the next with the redirect.
const QByteArray SIGNATURE = "sig-Hx7-kept-out-of-sight";
const QByteArray HOP_SIGNATURE = "sig-Pk2-kept-out-of-sight";

// The pattern repeats every 251 bytes: 0, 7, 14 and so on, with index 36 giving 252 % 251 = 1. A
// download continued at a wrong offset would therefore normally change the hash.
QByteArray content()
{
    QByteArray bytes;
    for (int i = 0; i < 300000; ++i)
        bytes.append(char(i * 7 % 251));
    return bytes;
}

} // namespace

class TestLogging : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void a_whole_flow_logs_no_secret()
    {
        test_support::TempUserData data;
        const QString log_path = data.file(QStringLiteral("logs/launcher.log"));
        // Logging is set up before the server and the services exist, so their very first lines
        // are checked as well.
        runtime::log::enable_debug();
        runtime::log::write_to_file(log_path, true);

        const QByteArray build = content();
        HttpFixture server;
        // A global that sends the API calls to the local server; it is cleared once the last
        // request is done.
        api::base_override = server.origin();
        int drops = 0;
        server.on("/login/status", [](const HttpRequest&) {
            return HttpReply::json(QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")},
                                               {QStringLiteral("session"), QString::fromLatin1(SESSION)},
                                               {QStringLiteral("name"), QStringLiteral("Ann")}});
        });
        server.on("/launcher/me", [](const HttpRequest&) {
            return HttpReply::json(QJsonObject{{QStringLiteral("ok"), true},
                                               {QStringLiteral("name"), QStringLiteral("Ann")},
                                               {QStringLiteral("id"), QStringLiteral("1")}});
        });
        // Answers 401 unless the session from the sign-in is sent back, so getting a ticket also
        // proves that the session travelled through the request.
        server.on("/launcher/download", [&](const HttpRequest& r) {
            if (r.json().object().value(QStringLiteral("session")).toString().toLatin1() != SESSION)
                return HttpReply::text(401);
            return HttpReply::json(
                QJsonObject{{QStringLiteral("ok"), true},
                            {QStringLiteral("url"), server.url(QStringLiteral("/mirror/build.pck?expires=9&signature="))
                                                        + QString::fromLatin1(SIGNATURE)}});
        });
        // Accepts only the first signature. The refused link later in the test uses the other one
        // and gets the 403 from here.
        server.on("/mirror/build.pck", [](const HttpRequest& r) {
            if (!r.query().contains(SIGNATURE))
                return HttpReply::text(403);
            return HttpReply::redirect(302, "/files/build.pck?expires=9&signature=" + HOP_SIGNATURE);
        });
        server.on("/files/build.pck", [&](const HttpRequest& r) {
            HttpReply reply = test_support::serve_bytes(r, build);
            // The counter is 0 only for the first request, which is cut off after 1000 bytes.
            // Later requests are served in full, so the downloader has to recover by itself.
            if (drops++ == 0)
                reply.drop_after = 1000;
            return reply;
        });

        runtime::FrameClock clock(runtime::FrameClock::Mode::Manual);
        api::Api api(clock);
        account::Account player(api, clock);
        QString state;
        // Stands in for the browser and picks the state out of the sign-in link, since it is one
        // more value that must stay out of the log.
        player.open_url = [&](const QString& url) {
            state = QUrlQuery(QUrl(url)).queryItemValue(QStringLiteral("state"));
            return QString();
        };
        QSignalSpy profile(&player, &account::Account::profile_changed);
        QVERIFY(player.sign_in());
        // Also needed for the last check: an empty state would be found in any log.
        QVERIFY(!state.isEmpty());
        // sign_in only begins the flow; the session and the name arrive while frames and network
        // replies are being handled.
        QVERIFY(test_support::run_frames_with_io(clock, [&] { return !profile.isEmpty(); }));
        QCOMPARE(account::session().toLatin1(), SESSION);

        QJsonObject ticket;
        // The status is ignored because a reply that is not a JSON object leaves the ticket empty,
        // and then the wait below fails.
        api.post_json(QStringLiteral("/launcher/download"), {{QStringLiteral("session"), account::session()}}, &player,
                      [&](int, const QJsonValue& reply) { ticket = reply.toObject(); });
        QVERIFY(test_support::wait_for_io([&] { return !ticket.isEmpty(); }));

        downloader::Downloader fetch(clock);
        const QString target = installer::downloads_dir() + QStringLiteral("/build.pck");
        // Size and hash come from the same bytes the server sends, so a file damaged by the
        // dropped connection would not match.
        const QString sha = QString::fromLatin1(QCryptographicHash::hash(build, QCryptographicHash::Sha256).toHex());
        fetch.start(ticket.value(QStringLiteral("url")).toString(), target, build.size(), sha);
        QVERIFY(test_support::run_frames_with_io(clock, [&] { return fetch.phase() == downloader::Phase::Done; }));

        installer::Installer games(clock);
        QSignalSpy installed(&games, &installer::Installer::installed);
        games.install(target, {{QStringLiteral("channel"), QStringLiteral("stable")},
                               {QStringLiteral("version"), QStringLiteral("1.0.0")},
                               {QStringLiteral("kind"), QStringLiteral("pck")}});
        QCOMPARE(installed.size(), 1);

        // A link whose signature was refused: a warning, without the link's query.
        fetch.start(server.url(QStringLiteral("/mirror/build.pck?signature=")) + QString::fromLatin1(HOP_SIGNATURE),
                    target + QStringLiteral(".again"));
        QVERIFY(test_support::run_frames_with_io(clock, [&] { return fetch.phase() == downloader::Phase::Failed; }));
        api::base_override.clear();

        const QByteArray log = test_support::read_file(log_path);
        // Every category has to show up first; otherwise an empty log would pass the search for
        // secrets.
        for (const char* category : {"velmora.account", "velmora.api", "velmora.download", "velmora.install"})
            QVERIFY2(log.contains(category), category);
        QVERIFY(log.contains(" warning velmora.download: failed: Download link expired."));
        // The newline directly after the path shows that the line ends before the query, where the
        // signature would be.
        QVERIFY(log.contains("redirected to " + server.url(QStringLiteral("/files/build.pck")).toLatin1() + '\n'));
        for (const QByteArray& secret : {SESSION, SIGNATURE, HOP_SIGNATURE, state.toLatin1()})
            QVERIFY2(!log.contains(secret), secret.constData());
    }

    // The file never grows past its limit: the older lines move to ".1".
    void the_file_rotates()
    {
        test_support::TempUserData data;
        const QString log_path = data.file(QStringLiteral("launcher.log"));
        const qint64 limit = 10000;
        // Passes false where the other test passes true, which keeps debug lines out of the file,
        // and sets a small limit so that a few lines are enough to rotate.
        runtime::log::write_to_file(log_path, false, limit);
        const QString line(1000, QLatin1Char('w'));
        // Each line takes more than 1000 bytes with its newline, so at most nine fit under 10000.
        // The 25 lines therefore force at least two rotations, and the second one meets an
        // existing ".1".
        for (int i = 0; i < 25; ++i)
            qWarning("%s", qPrintable(line));
        qDebug("not written without debug");
        QVERIFY(QFileInfo(log_path).size() <= limit);
        QVERIFY(QFileInfo(log_path + QStringLiteral(".1")).size() <= limit);
        // A missing file has size 0 and would pass the check above. Being more than half full
        // shows that ".1" exists and that rotation waits until the file has filled up.
        QVERIFY(QFileInfo(log_path + QStringLiteral(".1")).size() > limit / 2);
        QVERIFY(!test_support::read_file(log_path).contains("not written"));
    }
};

QTEST_GUILESS_MAIN(TestLogging)
#include "test_logging.moc"
