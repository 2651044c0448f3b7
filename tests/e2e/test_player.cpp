// The launcher as a player meets it, from outside its process: the real
// executable on a virtual X display against the reference server with the
// demo, signed in through the server's login page in a real (headless)
// browser, then each channel downloaded, installed and played, an update
// installed and started, and the friends panel used: a request accepted, a
// message sent, a friend's room joined, a friend removed; last, the account
// switched to a second player, who sees nothing of the first one's chat. Every step leaves a screenshot in
// build/e2e-shots, so a failure can be looked at.
#include "rig.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

constexpr int UI_MS = 20000;
// A launcher's start up to its hook's first answer: a new process that
// checks its update, loads its module and builds its window, which on a
// machine busy with other builds and suites took longer than a step in a
// window does.
constexpr int START_MS = 60000;
constexpr int DELIVERY_MS = 180000;
constexpr int GAME_MS = 60000;

// Sizes the demo's builds are grown to, so that each phase of a delivery
// lasts more than a frame and is painted: a frame reads at most 16 MiB of a
// download and checks 4 MiB of it.
constexpr qint64 STABLE_PADDING = 32 << 20;
constexpr qint64 EARLY_PADDING = 24 << 20;

const QString PLAYER = QStringLiteral("Ayla");

QString _status_phase(const QString& status)
{
    if (status.startsWith(QLatin1String("Downloading")))
        return QStringLiteral("downloading");
    if (status == QStringLiteral("Checking the download…"))
        return QStringLiteral("checking");
    if (status.startsWith(QLatin1String("Installing")))
        return QStringLiteral("installing");
    return {};
}

} // namespace

class TestPlayer : public QObject {
    Q_OBJECT

    QTemporaryDir _work; // made closed to others: the hook's socket lives in it
    // The demo's files: its Early Access build as a game pack, and this
    // launcher packed and signed at a newer version.
    QString _game_pack;
    QString _update_pack;
    const QString _running_version = QStringLiteral(VELMORA_E2E_LAUNCHER_VERSION);

    static QString _launcher_pack_of(const QString& version)
    {
        return QStringLiteral("velmora_launcher-%1.pck").arg(version);
    }
    static QString _version_of_pack(const QString& file)
    {
        return file.mid(17, file.size() - 17 - 4); // velmora_launcher-<version>.pck
    }
    // Each desktop's run has screenshots of its own (the two may run at once).
    QString _shots = QStringLiteral(VELMORA_E2E_SHOTS)
                     + (e2e::Display::kind_from_environment() == e2e::Display::Kind::Wayland
                            ? QStringLiteral("-wayland")
                            : QString());
    int _shot_count = 0;
    e2e::Display _display{e2e::Display::kind_from_environment()};
    e2e::Server _server;
    e2e::Browser _browser;
    e2e::Launcher _launcher;
    e2e::Hook _hook;

    QString _path(const QString& name) const { return _work.filePath(name); }
    QString _report() const { return _path(QStringLiteral("report.json")); }

    void _shot(const QString& step)
    {
        const QString file =
            QStringLiteral("%1/%2-%3.png").arg(_shots).arg(++_shot_count, 2, 10, QLatin1Char('0')).arg(step);
        if (const QString error = _hook.shot(file); !error.isEmpty())
            qWarning("No screenshot %s: %s", qPrintable(file), qPrintable(error));
    }
    void _browser_shot(const QString& step)
    {
        QFile file(QStringLiteral("%1/%2-%3.png").arg(_shots).arg(++_shot_count, 2, 10, QLatin1Char('0')).arg(step));
        if (file.open(QIODevice::WriteOnly))
            file.write(_browser.screenshot());
    }
    // Waits for `done`; when it never holds, a screenshot shows how far it got.
    bool _await(const QString& step, const std::function<bool()>& done, int ms)
    {
        if (e2e::wait_for(done, ms))
            return true;
        _shot(QStringLiteral("failed-") + step);
        qWarning("Waited in vain for %s; the bar says \"%s\" and \"%s\"; the launcher %s.", qPrintable(step),
                 qPrintable(_hook.text(QStringLiteral("Action"))), qPrintable(_hook.text(QStringLiteral("Status"))),
                 _launcher.running() ? "runs" : qPrintable(QStringLiteral("ended with %1").arg(_launcher.exit_code())));
        return false;
    }
    QString _action() { return _hook.text(QStringLiteral("Action")); }

    // The URLs the launcher asked the system to open, last one last.
    QString _opened_url() const
    {
        QFile file(_path(QStringLiteral("opened")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
        return QString::fromUtf8(lines.constLast());
    }

    // With `game_stays`, the demo game stays once started, reporting each
    // change, until the test ends it. What the widgets `watch` show is
    // recorded from the launcher's start, in a file that outlasts it (see
    // _painted_texts).
    QString _start_launcher(bool game_stays = false, const QStringList& watch = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name :
             {"XDG_CURRENT_DESKTOP", "GAMESCOPE_WAYLAND_DISPLAY", "SteamDeck", "APPIMAGE", "SESSION_MANAGER"})
            environment.remove(QLatin1String(name));
        _display.enter(environment);
        environment.insert(QStringLiteral("HOME"), _path(QStringLiteral("home")));
        environment.insert(QStringLiteral("VELMORA_USER_DATA"), _path(QStringLiteral("user")));
        environment.insert(QStringLiteral("VELMORA_TEST_HOOK"), _path(QStringLiteral("hook")));
        // The system's URL opener is the test's own: it hands the URL over.
        environment.insert(QStringLiteral("PATH"),
                           _path(QStringLiteral("bin")) + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
        // No secret service: the session goes to the user data folder.
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                           QStringLiteral("unix:path=/nonexistent/velmora-no-bus"));
        // The demo game writes what it was handed here, and quits.
        environment.insert(QStringLiteral("VELMORA_DEMO_REPORT"), _report());
        environment.insert(QStringLiteral("VELMORA_GAME_SERVER"), _server.url());
        // Under AddressSanitizer: the X keyboard library copies fixed-length
        // names with strndup, which strict string checks take for reads past
        // their end. Only that library's interceptor reports are set aside.
        if (environment.contains(QStringLiteral("ASAN_OPTIONS"))) {
            const QString suppressions = _path(QStringLiteral("asan.supp"));
            QFile file(suppressions);
            if (file.open(QIODevice::WriteOnly))
                file.write("interceptor_via_lib:libxkbcommon-x11.so.0\n");
            environment.insert(QStringLiteral("ASAN_OPTIONS"), environment.value(QStringLiteral("ASAN_OPTIONS"))
                                                                   + QStringLiteral(":suppressions=") + suppressions);
        }
        if (game_stays)
            environment.insert(QStringLiteral("VELMORA_DEMO_STAY"), QStringLiteral("1"));
        else
            environment.remove(QStringLiteral("VELMORA_DEMO_STAY"));
        QFile::remove(_path(QStringLiteral("hook.watched")));
        if (watch.isEmpty())
            environment.remove(QStringLiteral("VELMORA_TEST_HOOK_WATCH"));
        else
            environment.insert(QStringLiteral("VELMORA_TEST_HOOK_WATCH"), watch.join(u','));
        const QString error = _launcher.start(QStringLiteral(VELMORA_E2E_LAUNCHER),
                                              {QStringLiteral("--"), QStringLiteral("--server=") + _server.url()},
                                              environment, _shots + QStringLiteral("/launcher.log"));
        if (!error.isEmpty())
            return error;
        if (!_hook.connect_to(_path(QStringLiteral("hook")), START_MS))
            return QStringLiteral("The launcher's test hook did not listen.");
        return {};
    }

    // The texts `name` showed, as painted while shown, in the launcher `pid`
    // since its start (it must have been started watching `name`): a
    // popup or a toast that came and went before the test looked, or in a
    // launcher that has since restarted itself, is there all the same.
    QStringList _painted_texts(qint64 pid, const QString& name) const
    {
        QStringList texts;
        for (const QJsonObject& state : e2e::Hook::watched_from_start(_path(QStringLiteral("hook")), pid, name)) {
            const QString text = state.value(QStringLiteral("text")).toString();
            if (state.value(QStringLiteral("visible")).toBool() && (texts.isEmpty() || texts.constLast() != text))
                texts << text;
        }
        return texts;
    }

    // The phase a delivery shows: its status sentence, once the progress
    // bar shows bytes while it downloads.
    static QString _phase_shown(const QJsonObject& status, const QJsonObject& progress)
    {
        const QString phase = _status_phase(status.value(QStringLiteral("text")).toString());
        if (phase == QLatin1String("downloading")
            && !(progress.value(QStringLiteral("visible")).toBool()
                 && progress.value(QStringLiteral("value")).toInt() > 0))
            return {}; // the bar shows the download before its first bytes
        return phase;
    }

    // Presses the action button and follows the delivery it starts until the
    // bar offers Play (or, with `until`, until that holds), with a
    // screenshot at the first look that finds each phase. Returns the phases
    // the bar showed, as the launcher painted them: a phase of a few frames
    // is there however late the test looked.
    QStringList _deliver(const QString& step, const std::function<bool()>& until = {})
    {
        if (const QString error = _hook.watch({QStringLiteral("Status"), QStringLiteral("Progress")}); !error.isEmpty())
            return {QStringLiteral("no watch: ") + error};
        if (const QString error = _hook.click(QStringLiteral("Action")); !error.isEmpty())
            return {QStringLiteral("no click: ") + error};
        QStringList looked;
        QStringList seen;
        // The record is taken as it grows, so a slow delivery never fills
        // the hook's store and pushes its first phases out.
        const auto take_record = [&] {
            for (const QJsonValue& shown : _hook.watched()) {
                const QString phase = _phase_shown(shown[QStringLiteral("Status")].toObject(),
                                                   shown[QStringLiteral("Progress")].toObject());
                if (!phase.isEmpty() && !seen.contains(phase))
                    seen << phase;
            }
        };
        const bool done = _await(
            step,
            [&] {
                take_record();
                const QString phase = _phase_shown(_hook.state(QStringLiteral("Status")),
                                                   _hook.state(QStringLiteral("Progress")));
                if (!phase.isEmpty() && !looked.contains(phase)) {
                    looked << phase;
                    _shot(step + QLatin1Char('-') + phase);
                }
                return until ? until() : _action() == QLatin1String("Play");
            },
            DELIVERY_MS);
        take_record();
        _hook.watch({});
        return done ? seen : QStringList{QStringLiteral("not delivered")};
    }

    QJsonObject _read_report() const
    {
        QFile file(_report());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }

    // The report of the game the launcher started; empty when none came.
    QJsonObject _game_report()
    {
        if (!_await(
                QStringLiteral("game-report"), [&] { return QFile::exists(_report()); }, GAME_MS))
            return {};
        QFile file(_report());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }

    void _play_and_return(const QString& step, const QString& shown_channel)
    {
        QFile::remove(_report());
        QCOMPARE(_hook.click(QStringLiteral("Action")), QString());
        const QJsonObject report = _game_report();
        QCOMPARE(report.value(QStringLiteral("Channel")).toString(), shown_channel);
        QCOMPARE(report.value(QStringLiteral("Player")).toString(), PLAYER);
        // The demo game quits once it has reported; the bar comes back.
        QVERIFY(_await(
            step + QStringLiteral("-play-again"), [&] { return _action() == QLatin1String("Play"); }, GAME_MS));
        _shot(step + QStringLiteral("-played"));
    }

    // A copy of the signed pack `from` without its signature: the archive
    // comment that carries it, gone, and its length in the end record zero.
    static QString _strip_signature(const QString& from, const QString& to)
    {
        QFile in(from);
        if (!in.open(QIODevice::ReadOnly))
            return QStringLiteral("%1 could not be read.").arg(from);
        QByteArray pack = in.readAll();
        const qsizetype end = pack.lastIndexOf(QByteArrayLiteral("PK\x05\x06"));
        if (end < 0 || end + 22 > pack.size())
            return QStringLiteral("%1 is no ZIP file.").arg(from);
        pack.truncate(end + 22);
        pack[end + 20] = 0;
        pack[end + 21] = 0;
        QFile out(to);
        if (!out.open(QIODevice::WriteOnly) || out.write(pack) != pack.size())
            return QStringLiteral("%1 could not be written.").arg(to);
        return {};
    }

    static QString _grow(const QString& file, qint64 size)
    {
        QFile build(file);
        if (!build.open(QIODevice::Append))
            return QStringLiteral("%1 could not be grown.").arg(file);
        build.write(QByteArray(int(size), '\0'));
        return {};
    }

    // The demo's catalogue, copied so the test can publish builds in it.
    QString _copy_catalog()
    {
        const QDir from(QStringLiteral(VELMORA_E2E_DEMO_CATALOG));
        const QDir to(_path(QStringLiteral("catalog")));
        if (!to.mkpath(QStringLiteral("files")))
            return QStringLiteral("No catalogue folder.");
        if (!QFile::copy(from.filePath(QStringLiteral("catalog.json")), to.filePath(QStringLiteral("catalog.json"))))
            return QStringLiteral("The demo catalogue is missing from %1.").arg(from.path());
        QString stable;
        QString early;
        for (const QString& name : QDir(from.filePath(QStringLiteral("files"))).entryList(QDir::Files)) {
            if (!QFile::copy(from.filePath(QStringLiteral("files/") + name),
                             to.filePath(QStringLiteral("files/") + name)))
                return QStringLiteral("%1 could not be copied.").arg(name);
            if (name.endsWith(QLatin1String(".AppImage")))
                stable = to.filePath(QStringLiteral("files/") + name);
            else if (name.endsWith(QLatin1String(".zip")))
                early = to.filePath(QStringLiteral("files/") + name);
        }
        if (stable.isEmpty() || early.isEmpty())
            return QStringLiteral("The demo catalogue has no Stable or Early Access build.");
        // A program ignores bytes past its end; an archive gets one more
        // (stored) member.
        for (const QString& name : QDir(to.filePath(QStringLiteral("files"))).entryList(QDir::Files)) {
            if (name.endsWith(QLatin1String(".pck")) && !name.startsWith(QLatin1String("velmora_launcher-")))
                _game_pack = name;
            else if (name.startsWith(QLatin1String("velmora_launcher-")) && name != _launcher_pack_of(_running_version))
                _update_pack = name;
        }
        if (_game_pack.isEmpty() || _update_pack.isEmpty())
            return QStringLiteral("The demo catalogue has no game pack or launcher update.");
        if (QString error = _grow(stable, STABLE_PADDING); !error.isEmpty())
            return error;
        const QString padding = _path(QStringLiteral("QuintarVelmora/padding.bin"));
        QDir().mkpath(QFileInfo(padding).path());
        QFile(padding).open(QIODevice::WriteOnly);
        if (QString error = _grow(padding, EARLY_PADDING); !error.isEmpty())
            return error;
        QProcess zip;
        zip.setWorkingDirectory(_work.path());
        zip.start(QStringLiteral("zip"),
                  {QStringLiteral("-0"), QStringLiteral("-q"), early, QStringLiteral("QuintarVelmora/padding.bin")});
        if (!zip.waitForFinished(60000) || zip.exitCode() != 0)
            return QStringLiteral("zip could not grow %1.").arg(early);
        return {};
    }

    // The titles of the slides the server offers, its news after them.
    QStringList _slide_titles()
    {
        const QJsonObject info = QJsonDocument::fromJson(_server.get(QStringLiteral("/launcher/info"))).object();
        QStringList titles;
        for (const char* list : {"slides", "news"}) {
            for (const QJsonValue& slide : info.value(QLatin1String(list)).toArray())
                titles << slide[QStringLiteral("title")].toString();
        }
        return titles;
    }

    QJsonObject _catalog()
    {
        QFile file(_path(QStringLiteral("catalog/catalog.json")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }

    // Offers `version` on `channel` (with the Linux build `build`, when
    // given), and waits until the server says so.
    QString _publish(const QString& channel, const QString& version, const QJsonObject& build = {})
    {
        QJsonObject catalog = _catalog();
        QJsonObject channels = catalog.value(QStringLiteral("channels")).toObject();
        QJsonObject record = channels.value(channel).toObject();
        record.insert(QStringLiteral("version"), version);
        if (!build.isEmpty())
            record.insert(QStringLiteral("builds"), QJsonObject{{QStringLiteral("linux"), build}});
        channels.insert(channel, record);
        catalog.insert(QStringLiteral("channels"), channels);
        return _write_catalog(catalog, version);
    }

    // Offers the launcher `version` in the pack `file`.
    QString _publish_launcher(const QString& version, const QString& file)
    {
        QJsonObject catalog = _catalog();
        catalog.insert(
            QStringLiteral("launcher"),
            QJsonObject{{QStringLiteral("version"), version},
                        {QStringLiteral("builds"),
                         QJsonObject{{QStringLiteral("linux"), QJsonObject{{QStringLiteral("file"), file}}}}}});
        return _write_catalog(catalog, version);
    }

    QString _write_catalog(const QJsonObject& catalog, const QString& version)
    {
        QFile file(_path(QStringLiteral("catalog/catalog.json")));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return QStringLiteral("The catalogue could not be written.");
        file.write(QJsonDocument(catalog).toJson());
        file.close();
        if (!e2e::wait_for([&] { return _server.get(QStringLiteral("/launcher/info")).contains(version.toUtf8()); },
                           UI_MS))
            return QStringLiteral("The server does not offer %1.").arg(version);
        return {};
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_work.isValid());
        QDir(_shots).removeRecursively();
        QVERIFY(QDir().mkpath(_shots));
        for (const char* folder : {"bin", "home", "user", "server", "browser"})
            QVERIFY(QDir(_work.path()).mkpath(QLatin1String(folder)));

        QFile opener(_path(QStringLiteral("bin/xdg-open")));
        QVERIFY(opener.open(QIODevice::WriteOnly));
        opener.write("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + _path(QStringLiteral("opened")).toUtf8() + "'\n");
        opener.close();
        QVERIFY(opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        QCOMPARE(_copy_catalog(), QString());
        QCOMPARE(_display.start(_shots + QStringLiteral("/display.log")), QString());
        QCOMPARE(_server.start(_path(QStringLiteral("server")), _path(QStringLiteral("catalog")),
                               _shots + QStringLiteral("/server.log")),
                 QString());
        QCOMPARE(_browser.start(_path(QStringLiteral("browser")), _shots + QStringLiteral("/browser.log")), QString());
        QCOMPARE(_start_launcher(), QString());
    }

    void cleanupTestCase()
    {
        _hook.disconnect();
        _launcher.stop_now();
    }

    // On either desktop the window has no frame of the system's: it draws
    // its own title bar along its top and has resize grips on its edges
    // (which hand the move and the resize to the desktop).
    void the_window_draws_its_own_frame()
    {
        QVERIFY(_await(
            QStringLiteral("window-shown"), [&] { return _hook.shown(QStringLiteral("MainWindow")); }, UI_MS));
        const QJsonObject window = _hook.state(QStringLiteral("MainWindow"));
        QCOMPARE(window.value(QStringLiteral("platform")).toString(),
                 _display.kind() == e2e::Display::Kind::Wayland ? QStringLiteral("wayland") : QStringLiteral("xcb"));
        QVERIFY(window.value(QStringLiteral("frameless")).toBool());
        const QJsonObject bar = _hook.state(QStringLiteral("TitleBar"));
        QVERIFY(bar.value(QStringLiteral("visible")).toBool());
        const QJsonArray place = bar.value(QStringLiteral("geometry")).toArray();
        const QJsonArray frame = window.value(QStringLiteral("geometry")).toArray();
        QCOMPARE(place.at(0).toInt(), 0);
        QCOMPARE(place.at(1).toInt(), 0);
        QCOMPARE(place.at(2).toInt(), frame.at(2).toInt());
        for (const char* edge : {"top", "bottom", "left", "right", "bottom_right"})
            QVERIFY2(_hook.shown(QStringLiteral("Grip_") + QLatin1String(edge)), edge);
        _shot(QStringLiteral("own-frame"));
        if (const QString error = _display.screenshot(_shots + QStringLiteral("/desktop.png")); !error.isEmpty())
            qWarning("No picture of the desktop: %s", qPrintable(error));
    }

    void signs_in_through_the_browser()
    {
        QVERIFY(_await(
            QStringLiteral("sign-in-offered"), [&] { return _hook.shown(QStringLiteral("SignIn")); }, UI_MS));
        _shot(QStringLiteral("first-start"));
        QCOMPARE(_hook.click(QStringLiteral("SignIn")), QString());
        QString url;
        QVERIFY(_await(
            QStringLiteral("browser-opened"),
            [&] {
                url = _opened_url();
                return !url.isEmpty();
            },
            UI_MS));
        QVERIFY2(url.startsWith(_server.url() + QStringLiteral("/login?")), qPrintable(url));

        QCOMPARE(_browser.navigate(url), QString());
        QVERIFY(e2e::wait_for(
            [&] {
                return _browser
                    .evaluate(QStringLiteral("document.readyState === 'complete' && "
                                             "document.getElementById('name') !== null"))
                    .toBool();
            },
            UI_MS));
        _browser.evaluate(QStringLiteral("document.getElementById('name').focus()"));
        QString error;
        _browser.call(QStringLiteral("Input.insertText"), {{QStringLiteral("text"), PLAYER}}, &error);
        QCOMPARE(error, QString());
        _browser_shot(QStringLiteral("login-page"));
        _browser.evaluate(QStringLiteral("document.querySelector('button[type=submit]').click()"));
        QVERIFY(e2e::wait_for(
            [&] {
                return _browser
                    .evaluate(QStringLiteral("document.readyState === 'complete' && "
                                             "document.getElementById('name') === null"))
                    .toBool();
            },
            UI_MS));
        _browser_shot(QStringLiteral("login-done"));

        // The launcher's poll picks the session up.
        QVERIFY(_await(
            QStringLiteral("signed-in"),
            [&] {
                return _hook.shown(QStringLiteral("PlayerName")) && _hook.text(QStringLiteral("PlayerName")) == PLAYER;
            },
            UI_MS));
        QVERIFY(!_hook.shown(QStringLiteral("SignIn")));
        _shot(QStringLiteral("signed-in"));
    }

    void shows_the_news()
    {
        // The carousel moves on by itself every few seconds (unless a pointer
        // rests on it), so the slide shown may be any of the server's.
        const QStringList titles = _slide_titles();
        QVERIFY2(titles.size() > 1, qPrintable(titles.join(u'|')));
        const QString title = QStringLiteral("Announcements/Title");
        QString first;
        QVERIFY(_await(
            QStringLiteral("slides"),
            [&] {
                first = _hook.text(title);
                return titles.contains(first);
            },
            UI_MS));
        QCOMPARE(_hook.click(QStringLiteral("Next")), QString());
        QVERIFY(_await(
            QStringLiteral("next-slide"),
            [&] {
                const QString shown = _hook.text(title);
                return titles.contains(shown) && shown != first;
            },
            UI_MS));
        _shot(QStringLiteral("news"));
    }

    void stable_downloads_installs_and_plays()
    {
        QVERIFY(_await(
            QStringLiteral("stable-offered"), [&] { return _action() == QLatin1String("Download"); }, UI_MS));
        QVERIFY(_hook.text(QStringLiteral("VersionSelect")).startsWith(QLatin1String("Stable")));
        const QStringList seen = _deliver(QStringLiteral("stable"));
        QVERIFY2(seen.contains(QLatin1String("downloading")), qPrintable(seen.join(u',')));
        // The hash follows the download, so its check may be over as the
        // body ends and never be shown; shown, it comes after the download.
        QVERIFY2(seen.indexOf(QLatin1String("checking")) < 0
                     || seen.indexOf(QLatin1String("checking")) > seen.indexOf(QLatin1String("downloading")),
                 qPrintable(seen.join(u',')));
        _play_and_return(QStringLiteral("stable"), QStringLiteral("Stable"));
    }

    void early_access_archive_installs_and_plays()
    {
        // The channel list, opened and moved down one, as with the keyboard.
        QCOMPARE(_hook.click(QStringLiteral("VersionSelect")), QString());
        QCOMPARE(_hook.key(QStringLiteral("Down")), QString());
        QCOMPARE(_hook.key(QStringLiteral("Return")), QString());
        QVERIFY(_await(
            QStringLiteral("early-chosen"),
            [&] { return _hook.text(QStringLiteral("VersionSelect")).startsWith(QLatin1String("Early Access")); },
            UI_MS));
        QVERIFY(_await(
            QStringLiteral("early-offered"), [&] { return _action() == QLatin1String("Download"); }, UI_MS));
        const QStringList seen = _deliver(QStringLiteral("early"));
        QVERIFY2(seen.contains(QLatin1String("downloading")), qPrintable(seen.join(u',')));
        // The hash follows the download, so its check may be over as the
        // body ends and never be shown; shown, it comes after the download.
        QVERIFY2(seen.indexOf(QLatin1String("checking")) < 0
                     || seen.indexOf(QLatin1String("checking")) > seen.indexOf(QLatin1String("downloading")),
                 qPrintable(seen.join(u',')));
        _play_and_return(QStringLiteral("early"), QStringLiteral("Early Access"));
    }

    void an_update_installs_and_starts_the_game()
    {
        QCOMPARE(_publish(QStringLiteral("early"), QStringLiteral("0.10.1-132")), QString());
        // The player's next start finds it.
        _hook.disconnect();
        _launcher.stop_now();
        QCOMPARE(_start_launcher(), QString());
        QVERIFY(_await(
            QStringLiteral("update-offered"), [&] { return _action() == QLatin1String("Update"); }, UI_MS));
        QCOMPARE(_hook.text(QStringLiteral("PlayerName")), PLAYER);
        _shot(QStringLiteral("update-offered"));

        QFile::remove(_report());
        // Installed, the game starts at once.
        const QStringList seen = _deliver(QStringLiteral("update"), [&] { return QFile::exists(_report()); });
        QVERIFY2(seen.contains(QLatin1String("downloading")), qPrintable(seen.join(u',')));
        const QJsonObject report = _game_report();
        QCOMPARE(report.value(QStringLiteral("Channel")).toString(), QStringLiteral("Early Access"));
        QCOMPARE(report.value(QStringLiteral("Player")).toString(), PLAYER);
        QVERIFY(_await(
            QStringLiteral("update-play-again"), [&] { return _action() == QLatin1String("Play"); }, GAME_MS));
        QVERIFY(_hook.text(QStringLiteral("VersionSelect")).contains(QLatin1String("0.10.1(132)")));
        _shot(QStringLiteral("update-played"));
    }

    void friends_answer_chat_join_and_remove()
    {
        const QString mira = QStringLiteral("Friend_900000000000000001");
        const QString tobin = QStringLiteral("Friend_900000000000000002");
        const QString kestrel = QStringLiteral("Friend_900000000000000005");
        QCOMPARE(_hook.click(QStringLiteral("FriendsButton")), QString());
        QVERIFY(_await(
            QStringLiteral("friends-open"),
            [&] {
                return _hook.shown(QStringLiteral("FriendsPanel"))
                       && _hook.text(QStringLiteral("Connection")).startsWith(QLatin1String("Connected"))
                       && _hook.shown(mira);
            },
            UI_MS));
        _shot(QStringLiteral("friends"));

        // Kestrel's friend request, accepted.
        QVERIFY(_hook.state_of_label(QStringLiteral("Rows"), QStringLiteral("Kestrel"))
                    .value(QStringLiteral("visible"))
                    .toBool());
        QCOMPARE(_hook.click_label(QStringLiteral("Rows"), QStringLiteral("Accept")), QString());
        QVERIFY(_await(
            QStringLiteral("request-accepted"), [&] { return _hook.shown(kestrel); }, UI_MS));
        QVERIFY(!_hook.state_of_label(QStringLiteral("Rows"), QStringLiteral("Accept"))
                     .value(QStringLiteral("visible"))
                     .toBool());
        _shot(QStringLiteral("friends-accepted"));

        // A message to Mira shows in the thread once the server sends it back.
        QCOMPARE(_hook.click(mira), QString());
        QVERIFY(_await(
            QStringLiteral("chat-open"), [&] { return _hook.shown(QStringLiteral("Chat")); }, UI_MS));
        const QString message = QStringLiteral("Hello Mira, room for one more?");
        QCOMPARE(_hook.type(QStringLiteral("MessageField"), message), QString());
        QCOMPARE(_hook.click(QStringLiteral("Send")), QString());
        QVERIFY(_await(
            QStringLiteral("message-echoed"),
            [&] {
                return _hook.state_of_label(QStringLiteral("Messages"), message)
                    .value(QStringLiteral("visible"))
                    .toBool();
            },
            UI_MS));
        QCOMPARE(_hook.text(QStringLiteral("MessageField")), QString());
        _shot(QStringLiteral("chat"));

        // Joining her room starts the game with the room's code.
        QCOMPARE(_hook.click(QStringLiteral("BackToList")), QString());
        QFile::remove(_report());
        QCOMPARE(_hook.click(QStringLiteral("Join_900000000000000001")), QString());
        const QJsonObject report = _game_report();
        QVERIFY2(!report.value(QStringLiteral("JoinCode")).toString().isEmpty(),
                 QJsonDocument(report).toJson().constData());
        QCOMPARE(report.value(QStringLiteral("Player")).toString(), PLAYER);
        QVERIFY(_await(
            QStringLiteral("join-play-again"), [&] { return _action() == QLatin1String("Play"); }, GAME_MS));
        _shot(QStringLiteral("joined"));

        // Tobin removed, once the player confirms.
        QCOMPARE(_hook.click(tobin), QString());
        QVERIFY(_await(
            QStringLiteral("tobin-chat"), [&] { return _hook.shown(QStringLiteral("RemoveFriend")); }, UI_MS));
        QCOMPARE(_hook.click(QStringLiteral("RemoveFriend")), QString());
        QVERIFY(_await(
            QStringLiteral("remove-asked"),
            [&] {
                return _hook.state_of_label({}, QStringLiteral("Remove friend?"))
                    .value(QStringLiteral("visible"))
                    .toBool();
            },
            UI_MS));
        QVERIFY(_hook.shown(tobin) || _hook.shown(QStringLiteral("Chat")));
        _shot(QStringLiteral("remove-asked"));
        QCOMPARE(_hook.click_label({}, QStringLiteral("Remove")), QString());
        QVERIFY(_await(
            QStringLiteral("removed"), [&] { return !_hook.shown(tobin) && _hook.shown(mira); }, UI_MS));
        _shot(QStringLiteral("removed"));
    }

    void a_join_reaches_the_running_game()
    {
        _hook.disconnect();
        _launcher.stop_now();
        QCOMPARE(_start_launcher(true), QString());
        QVERIFY(_await(
            QStringLiteral("stay-play"), [&] { return _action() == QLatin1String("Play"); }, UI_MS));
        QFile::remove(_report());
        QCOMPARE(_hook.click(QStringLiteral("Action")), QString());
        // The game is online with its own connection to the server.
        QVERIFY(_await(
            QStringLiteral("game-online"),
            [&] { return _read_report().value(QStringLiteral("Online")).toString() == QLatin1String("Connected"); },
            GAME_MS));
        QVERIFY(_await(
            QStringLiteral("playing"), [&] { return _action() == QLatin1String("Playing"); }, UI_MS));
        const qint64 game = qint64(_read_report().value(QStringLiteral("pid")).toDouble());
        QVERIFY(game > 0);

        QCOMPARE(_hook.click(QStringLiteral("FriendsButton")), QString());
        QVERIFY(_await(
            QStringLiteral("join-offered"), [&] { return _hook.shown(QStringLiteral("Join_900000000000000001")); },
            UI_MS));
        QCOMPARE(_hook.click(QStringLiteral("Join_900000000000000001")), QString());
        // The code goes to the game that runs; no second game starts.
        QVERIFY(_await(
            QStringLiteral("code-in-game"),
            [&] {
                const QString code = _read_report().value(QStringLiteral("JoinCode")).toString();
                return !code.isEmpty() && code != QLatin1String("None");
            },
            UI_MS));
        QCOMPARE(qint64(_read_report().value(QStringLiteral("pid")).toDouble()), game);
        QCOMPARE(_action(), QStringLiteral("Playing"));
        _shot(QStringLiteral("joined-in-game"));

        // The player leaves the game; the bar offers Play again.
        QCOMPARE(::kill(pid_t(game), SIGTERM), 0);
        QVERIFY(_await(
            QStringLiteral("left-game"), [&] { return _action() == QLatin1String("Play"); }, GAME_MS));
    }

    void a_build_inside_the_launcher_runs_there()
    {
        QCOMPARE(_publish(QStringLiteral("early"), QStringLiteral("0.10.2-133"),
                          {{QStringLiteral("kind"), QStringLiteral("pck")}, {QStringLiteral("file"), _game_pack}}),
                 QString());
        _hook.disconnect();
        _launcher.stop_now();
        QCOMPARE(_start_launcher(), QString());
        QVERIFY(_await(
            QStringLiteral("pck-offered"), [&] { return _action() == QLatin1String("Update"); }, UI_MS));
        QCOMPARE(_hook.click(QStringLiteral("Action")), QString());
        // Installed, the game's own window takes the launcher's place. The
        // pack is small enough to arrive between two looks at the bar, so
        // only the outcome is awaited; the larger builds show the phases.
        QVERIFY(_await(
            QStringLiteral("pck-delivered"), [&] { return _hook.shown(QStringLiteral("DemoGame")); }, DELIVERY_MS));
        QCOMPARE(_hook.text(QStringLiteral("DemoGame/Channel")), QStringLiteral("Early Access"));
        QCOMPARE(_hook.text(QStringLiteral("DemoGame/Player")), PLAYER);
        QCOMPARE(_hook.text(QStringLiteral("DemoGame/Session")), QStringLiteral("Received"));
        _shot(QStringLiteral("pck-running"));
        // The game's Quit ends the process it runs in.
        QCOMPARE(_hook.click(QStringLiteral("DemoGame/Quit")), QString());
        QVERIFY(e2e::wait_for([&] { return !_launcher.running(); }, GAME_MS));
    }

    void the_launcher_updates_itself()
    {
        const QString version = _version_of_pack(_update_pack);
        QCOMPARE(_publish_launcher(version, _update_pack), QString());
        _hook.disconnect();
        _launcher.stop_now();
        // The popup lasts until just after the pack is in place; what it
        // said is read from the record the launcher keeps from its start.
        const QString popup_text = QStringLiteral("LauncherUpdate/Text");
        QCOMPARE(_start_launcher(false, {popup_text}), QString());
        const qint64 first = _launcher.pid();
        if (_hook.shown(QStringLiteral("LauncherUpdate")))
            _shot(QStringLiteral("self-update"));
        // Downloaded, installed as the overlay, and restarted into.
        QVERIFY(_await(
            QStringLiteral("self-update-restart"), [&] { return !_launcher.running(); }, DELIVERY_MS));
        const QStringList said = _painted_texts(first, popup_text);
        QVERIFY2(said.contains(QStringLiteral("Launcher v%1 is ready. Restarting…").arg(version)),
                 qPrintable(said.join(u'|')));
        QVERIFY(_hook.connect_to(_path(QStringLiteral("hook")), START_MS));
        const qint64 second = _hook.pid();
        QVERIFY(second > 0 && second != first);
        _launcher.adopt(second);
        QVERIFY(_await(
            QStringLiteral("new-version"),
            [&] { return _hook.text(QStringLiteral("VersionTag")).contains(QStringLiteral("v") + version); }, UI_MS));
        QCOMPARE(_hook.text(QStringLiteral("PlayerName")), PLAYER);
        _shot(QStringLiteral("self-updated"));
    }

    void an_unsigned_launcher_pack_is_refused()
    {
        const QString version = _version_of_pack(_update_pack);
        // A newer pack with its signature cut off.
        const QString unsigned_pack = _launcher_pack_of(QStringLiteral("9.9.9"));
        QCOMPARE(_strip_signature(_path(QStringLiteral("catalog/files/") + _update_pack),
                                  _path(QStringLiteral("catalog/files/") + unsigned_pack)),
                 QString());
        QCOMPARE(_publish_launcher(QStringLiteral("9.9.9"), unsigned_pack), QString());
        _hook.disconnect();
        _launcher.stop_now();
        // The refusal is a toast of a few seconds: it is read from what the
        // status line painted since the start.
        QCOMPARE(_start_launcher(false, {QStringLiteral("Status")}), QString());
        const qint64 launcher = _launcher.pid();
        QVERIFY(_await(
            QStringLiteral("unsigned-refused"),
            [&] {
                return _painted_texts(launcher, QStringLiteral("Status"))
                    .contains(QLatin1String("Launcher update failed: The launcher update could not be verified."));
            },
            DELIVERY_MS));
        QVERIFY(!_hook.shown(QStringLiteral("LauncherUpdate")));
        QVERIFY(_hook.text(QStringLiteral("VersionTag")).contains(QStringLiteral("v") + version));
        QVERIFY(!QFile::exists(_path(QStringLiteral("user/downloads/launcher-9.9.9.pck"))));
        _shot(QStringLiteral("unsigned-refused"));
    }

    // "Switch account" on the settings page: the page says at once that
    // nobody is signed in, a second player signs in through the browser, and
    // the friend both players share shows nothing of the first player's
    // chat with her.
    void switching_account_leaves_nothing_of_the_previous_player()
    {
        const QString mira = QStringLiteral("Friend_900000000000000001");
        const QString next_player = QStringLiteral("Bram");
        const QString first_url = _opened_url();
        // The first player leaves a draft in Mira's chat.
        const QString draft = QStringLiteral("A draft only the first player wrote");
        QCOMPARE(_hook.click(QStringLiteral("FriendsButton")), QString());
        QVERIFY(_await(
            QStringLiteral("draft-friends-open"), [&] { return _hook.shown(mira); }, UI_MS));
        QCOMPARE(_hook.click(mira), QString());
        QVERIFY(_await(
            QStringLiteral("draft-chat-open"), [&] { return _hook.shown(QStringLiteral("MessageField")); }, UI_MS));
        QCOMPARE(_hook.type(QStringLiteral("MessageField"), draft), QString());
        QCOMPARE(_hook.text(QStringLiteral("MessageField")), draft);
        QCOMPARE(_hook.click(QStringLiteral("FriendsButton")), QString());
        QVERIFY(_await(
            QStringLiteral("draft-friends-closed"), [&] { return !_hook.shown(QStringLiteral("FriendsPanel")); },
            UI_MS));

        QCOMPARE(_hook.click(QStringLiteral("Tab_settings")), QString());
        QVERIFY(_await(
            QStringLiteral("settings-signed-in"), [&] { return _hook.shown(QStringLiteral("SignedInAs")); }, UI_MS));
        QCOMPARE(_hook.click(QStringLiteral("SwitchAccount")), QString());
        QVERIFY(_await(
            QStringLiteral("settings-signed-out"),
            [&] { return _hook.shown(QStringLiteral("SettingsSignIn")) && !_hook.shown(QStringLiteral("SignedInAs")); },
            UI_MS));
        _shot(QStringLiteral("switch-account"));
        QString url;
        QVERIFY(_await(
            QStringLiteral("switch-browser-opened"),
            [&] {
                url = _opened_url();
                return !url.isEmpty() && url != first_url;
            },
            UI_MS));
        QCOMPARE(_browser.navigate(url), QString());
        QVERIFY(e2e::wait_for(
            [&] {
                return _browser
                    .evaluate(QStringLiteral("document.readyState === 'complete' && "
                                             "document.getElementById('name') !== null"))
                    .toBool();
            },
            UI_MS));
        _browser.evaluate(QStringLiteral("document.getElementById('name').focus()"));
        QString error;
        _browser.call(QStringLiteral("Input.insertText"), {{QStringLiteral("text"), next_player}}, &error);
        QCOMPARE(error, QString());
        _browser.evaluate(QStringLiteral("document.querySelector('button[type=submit]').click()"));
        QVERIFY(_await(
            QStringLiteral("switched"),
            [&] {
                return _hook.shown(QStringLiteral("PlayerName"))
                       && _hook.text(QStringLiteral("PlayerName")) == next_player;
            },
            UI_MS));

        // The friends button takes presses once the new account is in place.
        QVERIFY(_await(
            QStringLiteral("next-friends-button"),
            [&] {
                const QJsonObject button = _hook.state(QStringLiteral("FriendsButton"));
                return button.value(QStringLiteral("visible")).toBool()
                       && button.value(QStringLiteral("enabled")).toBool();
            },
            UI_MS));
        QCOMPARE(_hook.click(QStringLiteral("FriendsButton")), QString());
        const bool opened = _await(
            QStringLiteral("next-friends-open"),
            [&] {
                return _hook.shown(QStringLiteral("FriendsPanel"))
                       && _hook.text(QStringLiteral("Connection")).startsWith(QLatin1String("Connected"))
                       && _hook.shown(mira);
            },
            UI_MS);
        QVERIFY2(opened,
                 qPrintable(QStringLiteral("panel shown: %1, connection: \"%2\", status: \"%3\"")
                                .arg(_hook.shown(QStringLiteral("FriendsPanel")))
                                .arg(_hook.text(QStringLiteral("Connection")), _hook.text(QStringLiteral("Status")))));
        QCOMPARE(_hook.click(mira), QString());
        // The next player's own thread (the demo's welcome from Mira), once
        // their history arrived, and nothing of the first player's.
        QVERIFY(_await(
            QStringLiteral("next-chat-open"),
            [&] {
                return _hook.shown(QStringLiteral("Chat"))
                       && _hook
                              .state_of_label(QStringLiteral("Messages"),
                                              QStringLiteral("Welcome to Velmora! Join my room when you're ready."))
                              .value(QStringLiteral("visible"))
                              .toBool();
            },
            UI_MS));
        QVERIFY(!_hook.state_of_label(QStringLiteral("Messages"), QStringLiteral("Hello Mira, room for one more?"))
                     .value(QStringLiteral("visible"))
                     .toBool());
        QCOMPARE(_hook.text(QStringLiteral("MessageField")), QString());
        _shot(QStringLiteral("switched-chat"));
    }
};

QTEST_GUILESS_MAIN(TestPlayer)
#include "test_player.moc"
