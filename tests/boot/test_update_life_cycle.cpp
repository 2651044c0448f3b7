// The launcher's own update over its whole life: the built-in launcher's
// window (here, on a manual frame clock) checks a loopback server, downloads
// the pack, installs it and restarts; the real executable then boots from the
// same user data folder (with probe builds that tell which window came up, or
// die before it), and the built-in window checks again whenever it is the
// one that came up. Over sequences of offered versions: no offered version
// brings more than one restart, a version set aside is never installed or
// mounted again, nothing older than the running launcher is installed, and
// the overlay's state is always one of its life's states.

#include "window/launcher_update_rules.h"
#include "window/main.h"
#include "window/shell.h"

#include "boot/boot.h"
#include "launcher/downloader.h"
#include "launcher/package.h"
#include "launcher/self_update.h"
#include "runtime/app.h"
#include "runtime/frame_clock.h"
#include "runtime/main_window.h"
#include "runtime/state_file.h"
#include "support/http_fixture.h"
#include "support/test_support.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QProcess>
#include <QTest>

#include <memory>

using test_support::HttpReply;
using test_support::HttpRequest;

namespace {

// One version the server announces, the pack it serves for it (a test pack
// name) and the version its ticket names.
struct Offer {
    QString announced;
    QString pack;
    QString ticket_version;
    bool crash_once = false; // the pack's first start dies before its window
};

// What became of one offer.
struct Outcome {
    int restarts = 0;
    int downloads = 0;
    QString running; // the launcher whose window came up last
    bool operator==(const Outcome&) const = default;
};

QByteArray _pack_bytes(const QString& name)
{
    return test_support::read_file(QStringLiteral(VELMORA_TEST_PACKS "/") + name + QStringLiteral(".pck"));
}

} // namespace

Q_DECLARE_METATYPE(QList<Offer>)
Q_DECLARE_METATYPE(QList<Outcome>)

namespace QTest {
template <> char* toString(const Outcome& outcome)
{
    return qstrdup(QStringLiteral("restarts=%1 downloads=%2 running=%3")
                       .arg(outcome.restarts)
                       .arg(outcome.downloads)
                       .arg(outcome.running)
                       .toUtf8()
                       .constData());
}
} // namespace QTest

class TestUpdateLifeCycle : public QObject {
    Q_OBJECT

    std::unique_ptr<test_support::TempUserData> _data;
    std::unique_ptr<test_support::HttpFixture> _server;
    Offer _offer;
    QByteArray _pack;
    qint64 _probe_seen = 0;

    int _requests_to(const QByteArray& path) const
    {
        int count = 0;
        for (const HttpRequest& request : _server->requests())
            count += request.path() == path ? 1 : 0;
        return count;
    }

    // One run of the built-in launcher's window: it loads the info document
    // and does what its check decides. Returns whether it restarted.
    bool _run_built_in_window()
    {
        runtime::FrameClock clock{runtime::FrameClock::Mode::Manual};
        int restarts = 0;
        self_update::restart_override = [&restarts] { ++restarts; };
        const int loads = _requests_to("/launcher/info");
        auto app = std::make_unique<runtime::App>(QStringList{QStringLiteral("velmora-launcher"), QStringLiteral("--"),
                                                              QStringLiteral("--server=") + _server->origin()},
                                                  &clock);
        auto main_window = std::make_unique<runtime::MainWindow>(*app);
        auto* launcher = new LauncherWindow(*app);
        main_window->show_root(launcher);
        window::Shell& shell = launcher->shell();
        const bool loaded = test_support::run_frames_with_io(
            clock, [&] { return _requests_to("/launcher/info") == loads + 1 && !shell.info.isEmpty(); });
        bool updating = shell.notice && shell.notice->objectName() == window::launcher_update::POPUP_NAME;
        if (loaded && updating) {
            // The update runs to its end: installed (the restart comes 1.2 s
            // later) or refused with the failure toast.
            updating = test_support::run_frames_with_io(clock, [&] {
                return shell.updater->phase() == downloader::Phase::Done || !shell.status_override.isEmpty();
            });
            clock.tick(1.25);
        }
        self_update::restart_override = nullptr;
        main_window.reset();
        app.reset();
        [&] { QVERIFY2(loaded, "the window never loaded the info document"); }();
        return restarts > 0;
    }

    struct Boot {
        bool crashed = false;
        QString window; // the version of the window that came up
    };

    // One start of the real executable, the probe build of 1.0.1 built in.
    Boot _boot()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VELMORA_USER_DATA"), _data->path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("VELMORA_LAUNCHER_MODULE"), QStringLiteral(VELMORA_PROBE_MODULE));
        env.remove(QStringLiteral("APPIMAGE"));
        QProcess process;
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(_data->path());
        process.start(QStringLiteral(VELMORA_LAUNCHER_EXE), {QStringLiteral("--quit-after=3"), QStringLiteral("--"),
                                                             QStringLiteral("--server=http://127.0.0.1:1")});
        Boot boot;
        if (!process.waitForFinished(120000)) {
            process.kill();
            process.waitForFinished();
        }
        boot.crashed = process.exitStatus() == QProcess::CrashExit;
        const QByteArray log = _data->read(QStringLiteral("probe.log"));
        const QByteArray line = log.mid(_probe_seen);
        _probe_seen = log.size();
        if (line.startsWith("window="))
            boot.window = QString::fromUtf8(line.mid(7, line.indexOf(' ') - 7));
        return boot;
    }

    // The overlay's state is one of its life's states: none, installed,
    // starting, confirmed, set aside or outgrown.
    void _check_state(const QString& step)
    {
        const QString where = QStringLiteral(" (%1)").arg(step);
        if (!_data->exists(QLatin1String(boot::STATE)))
            return;
        runtime::StateFile state;
        QVERIFY2(state.load(_data->file(QLatin1String(boot::STATE))), qPrintable(QStringLiteral("unreadable") + where));
        const QString section = QStringLiteral("overlay");
        for (const QString& key : state.keys(section))
            QVERIFY2(QStringList({QStringLiteral("version"), QStringLiteral("attempts"), QStringLiteral("failed")})
                         .contains(key),
                     qPrintable(QStringLiteral("stray key ") + key + where));
        const QString version = state.value(section, QStringLiteral("version")).toString();
        const qint64 attempts = state.value(section, QStringLiteral("attempts"), qint64(0)).toLongLong();
        const QString failed = state.value(section, QStringLiteral("failed")).toString();
        if (version.isEmpty()) {
            QVERIFY2(!failed.isEmpty() || attempts == 0, qPrintable(QStringLiteral("no version, yet counted") + where));
            return;
        }
        QVERIFY2(attempts >= 0 && attempts <= 2, qPrintable(QStringLiteral("attempts out of range") + where));
        QVERIFY2(_data->exists(QLatin1String(boot::OVERLAY)), qPrintable(QStringLiteral("a version, no pack") + where));
        QVERIFY2(failed.isEmpty() || package::newer(version, failed),
                 qPrintable(QStringLiteral("the set-aside version came back") + where));
    }

    void _serve(const Offer& offer)
    {
        _offer = offer;
        _pack = _pack_bytes(offer.pack);
    }

private Q_SLOTS:
    void init()
    {
        _data = std::make_unique<test_support::TempUserData>();
        _server = std::make_unique<test_support::HttpFixture>();
        _probe_seen = 0;
        _server->on("/launcher/info", [this](const HttpRequest&) {
            return HttpReply::json(
                QJsonObject{{QStringLiteral("launcher"),
                             QJsonObject{{QStringLiteral("version"), _offer.announced},
                                         {QStringLiteral("platforms"), QJsonArray{QStringLiteral("linux")}}}}});
        });
        _server->on("/launcher/download", [this](const HttpRequest&) {
            return HttpReply::json(QJsonObject{
                {QStringLiteral("ok"), true},
                {QStringLiteral("url"), _server->url(QStringLiteral("/files/launcher.pck"))},
                {QStringLiteral("version"), _offer.ticket_version},
                {QStringLiteral("size"), double(_pack.size())},
                {QStringLiteral("sha256"),
                 QString::fromLatin1(QCryptographicHash::hash(_pack, QCryptographicHash::Sha256).toHex())}});
        });
        _server->on("/files/launcher.pck",
                    [this](const HttpRequest& request) { return test_support::serve_bytes(request, _pack); });
    }
    void cleanup()
    {
        _server.reset();
        _data.reset();
    }

    void life_cycle_data()
    {
        QTest::addColumn<QList<Offer>>("offers");
        QTest::addColumn<QList<Outcome>>("outcomes");
        const auto offer = [](const char* announced, const char* pack, const char* ticket = nullptr) {
            return Offer{QString::fromUtf8(announced), QString::fromUtf8(pack),
                         QString::fromUtf8(ticket ? ticket : announced)};
        };
        const Offer crashing_once = [&] {
            Offer o = offer("1.0.2", "probe_1.0.2");
            o.crash_once = true;
            return o;
        }();
        const QString built_in = QStringLiteral("1.0.1");

        QTest::newRow("a fourth number") << QList<Offer>{offer("1.0.1.5", "probe_1.0.1.5")}
                                         << QList<Outcome>{{1, 1, QStringLiteral("1.0.1.5")}};
        QTest::newRow("the running version with a blank after it")
            << QList<Offer>{offer("1.0.1 ", "probe_1.0.1", "1.0.1")} << QList<Outcome>{{0, 0, built_in}};
        // Build numbers compare as text: after 1.0.1-2, 1.0.1-10 is no update.
        QTest::newRow("a build number, then a larger one")
            << QList<Offer>{offer("1.0.1-2", "probe_1.0.1-2"), offer("1.0.1-10", "probe_1.0.1")}
            << QList<Outcome>{{1, 1, QStringLiteral("1.0.1-2")}, {0, 0, QStringLiteral("1.0.1-2")}};
        QTest::newRow("the same version")
            << QList<Offer>{offer("1.0.1", "probe_1.0.1")} << QList<Outcome>{{0, 0, built_in}};
        QTest::newRow("an older version")
            << QList<Offer>{offer("1.0.0", "probe_1.0.1")} << QList<Outcome>{{0, 0, built_in}};
        QTest::newRow("it crashes once before its window")
            << QList<Offer>{crashing_once} << QList<Outcome>{{1, 1, QStringLiteral("1.0.2")}};
        QTest::newRow("it crashes twice, is set aside, and is offered again")
            << QList<Offer>{offer("1.0.2", "aborting_1.0.2"), offer("1.0.2", "probe_1.0.2")}
            << QList<Outcome>{{1, 1, built_in}, {0, 0, built_in}};
        QTest::newRow("a newer one after a set-aside one")
            << QList<Offer>{offer("1.0.2", "aborting_1.0.2"), offer("1.0.3", "probe_1.0.3")}
            << QList<Outcome>{{1, 1, built_in}, {1, 1, QStringLiteral("1.0.3")}};
        QTest::newRow("an older build announced as newer")
            << QList<Offer>{offer("1.0.3", "probe_1.0.1")} << QList<Outcome>{{0, 1, built_in}};
        QTest::newRow("a module for another platform")
            << QList<Offer>{offer("1.0.2", "other_platform_1.0.2")} << QList<Outcome>{{0, 1, built_in}};
    }
    void life_cycle()
    {
        QFETCH(QList<Offer>, offers);
        QFETCH(QList<Outcome>, outcomes);
        QString running = QStringLiteral("1.0.1");
        QStringList set_aside;
        for (qsizetype i = 0; i < offers.size(); ++i) {
            _serve(offers[i]);
            Outcome outcome;
            const int downloads_before = _requests_to("/files/launcher.pck");
            // A few runs of the launcher: each is the built-in one checking,
            // or an overlay that came up (its own check offers nothing but
            // a launcher newer than itself, by the same rule).
            for (int run = 0; run < 4; ++run) {
                if (running != QStringLiteral("1.0.1")) {
                    QCOMPARE(window::launcher_update::offered_version(
                                 QJsonObject{
                                     {QStringLiteral("launcher"),
                                      QJsonObject{{QStringLiteral("version"), _offer.announced},
                                                  {QStringLiteral("platforms"), QJsonArray{QStringLiteral("linux")}}}}},
                                 running, QStringLiteral("linux"), boot::read_state().failed),
                             QString());
                    break;
                }
                const QString installed_before = boot::installed_version();
                const bool restarted = _run_built_in_window();
                if (QTest::currentTestFailed())
                    return;
                _check_state(QStringLiteral("offer %1, after the check").arg(i));
                const QString installed = boot::installed_version();
                if (installed != installed_before && !installed.isEmpty()) {
                    QVERIFY2(package::newer(installed, running), "installed a version not newer than the running one");
                    QVERIFY2(!set_aside.contains(installed), "installed a version that was set aside");
                }
                if (!restarted)
                    break;
                ++outcome.restarts;
                if (offers[i].crash_once)
                    _data->write(QStringLiteral("probe_crash_once"), "once");
                // The next boots, until one brings up a window.
                Boot boot;
                for (int start = 0; start < 3; ++start) {
                    boot = _boot();
                    _check_state(QStringLiteral("offer %1, start %2").arg(i).arg(start));
                    if (const QString failed = boot::read_state().failed;
                        !failed.isEmpty() && !set_aside.contains(failed))
                        set_aside << failed;
                    if (!boot.crashed)
                        break;
                }
                QVERIFY2(!boot.crashed && !boot.window.isEmpty(), "no window came up");
                QVERIFY2(!set_aside.contains(boot.window), "a set-aside version came up");
                running = boot.window;
            }
            outcome.downloads = _requests_to("/files/launcher.pck") - downloads_before;
            outcome.running = running;
            QCOMPARE(outcome, outcomes[i]);
        }
    }
};

QTEST_MAIN(TestUpdateLifeCycle)
#include "test_update_life_cycle.moc"
