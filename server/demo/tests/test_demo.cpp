/*
 * Checks a built demo catalogue against what a server reading it answers, then installs its builds
 * with the launcher's installer and runs them. Expected values come from catalog.json, the build
 * files on disk and the DEMO_ macros. A download takes two steps: a POST returns a ticket, and the
 * ticket's url returns the bytes. A game process writes what it showed to the JSON file named in
 * VELMORA_DEMO_REPORT, and the tests read that file once the process has ended. Servers are local
 * to each test that needs one, but the process environment and installer::root are shared, so
 * tests reset what they depend on.
 */
#include "game_link.h"
#include "game_window.h"
#include "server_fixture.h"

#include "core/config.h"

#include "boot/boot.h"
#include "launcher/installer.h"
#include "launcher/package.h"
#include "runtime/frame_clock.h"
#include "runtime/pack_signature.h"
#include "runtime/resources.h"
#include "runtime/state_file.h"
#include "support/test_support.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using server_test::friend_in;
using server_test::ServerFixture;
using server_test::SocialClient;

namespace {

// At namespace scope, so that configuration functions and lambdas without captures can use it.
const QString CATALOG = QStringLiteral(DEMO_CATALOG);
// Used both to sign in and as the name in the launcher's account file, so the name a game reports
// can be compared with it.
const QString PLAYER = QStringLiteral("Ann Demo");

// Reads the catalogue straight from disk, as the reference for what the server says. A missing
// file ends the whole run through qFatal, while a file that is not valid JSON gives an empty
// object.
QJsonObject _catalog_json()
{
    QFile in(CATALOG + QStringLiteral("/catalog.json"));
    if (!in.open(QIODevice::ReadOnly))
        qFatal("no demo catalogue at %s", qPrintable(CATALOG));
    return QJsonDocument::fromJson(in.readAll()).object();
}

// The catalogue's file of a channel's linux build.
QString _build_file(const QString& channel)
{
    const QJsonObject root = _catalog_json();
    // The launcher's record is a top-level key of the catalogue; the game's channels sit one level
    // lower, under "channels".
    const QJsonObject record = channel == u"launcher"
                                   ? root.value(channel).toObject()
                                   : root.value(QStringLiteral("channels")).toObject().value(channel).toObject();
    // A key missing anywhere in this chain yields an empty value and no error, so an unknown
    // channel ends up as the bare files/ path.
    const QString file = record.value(QStringLiteral("builds"))
                             .toObject()
                             .value(QStringLiteral("linux"))
                             .toObject()
                             .value(QStringLiteral("file"))
                             .toString();
    return CATALOG + QStringLiteral("/files/") + file;
}

// Lower-case hex, the form in which a ticket's sha256 is compared.
QByteArray _sha256(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// A file that cannot be opened gives empty bytes, the same as an empty file, so callers have to
// check the content themselves.
QByteArray _read(const QString& path)
{
    QFile in(path);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

// Handed to ServerFixture as its configuration step. It sets the catalogue folder and leaves the
// demo switches as they were; a test that needs one of those sets it in its own lambda.
void _demo_catalogue(server::Config& config)
{
    config.catalog_dir = CATALOG;
}

// The fixture's base address, turned into the WebSocket address by the same function the game
// uses.
QString _social(ServerFixture& fixture)
{
    return GameLink::social_url(fixture.url(QString()));
}

// Builds one social message: _op("join", {{"with", host}}) gives {"op": "join", "with": host}. The
// op is inserted last, so it replaces an "op" already among the fields.
QJsonObject _op(const char* name, const QJsonObject& fields = {})
{
    QJsonObject message = fields;
    message.insert(QStringLiteral("op"), QLatin1String(name));
    return message;
}

// A missing or broken report becomes an empty object. Callers test for that first, so a game that
// wrote nothing fails with its own message and not as a wrong value.
QJsonObject _report(const QString& path)
{
    return QJsonDocument::fromJson(_read(path)).object();
}

} // namespace

// Qt Test runs the private slots as tests. A slot whose name ends in _data supplies the rows for
// the test it is named after, and that test runs once for each row.
class TestDemo : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before each test and each data row. A failing check returns from its test
    // at once and can skip the cleanup below it, so the report path is cleared here as well.
    void init()
    {
        // Set by the test that follows the game through the launcher's code.
        qunsetenv("VELMORA_DEMO_REPORT");
    }

    // ---- the catalogue -----------------------------------------------------

    void info_document_offers_both_channels_on_linux()
    {
        ServerFixture fixture(_demo_catalogue);
        const server_test::Reply reply = fixture.get(QStringLiteral("/launcher/info"));
        QCOMPARE(reply.code, 200);
        const QJsonObject info = reply.object();
        const QJsonObject channels = info.value(QStringLiteral("channels")).toObject();
        // QJsonObject::keys() is sorted, so "early" comes first whatever the file's order.
        // Comparing the whole list also fails on an extra channel.
        QCOMPARE(channels.keys(), (QStringList{QStringLiteral("early"), QStringLiteral("stable")}));
        for (const auto& [key, version] : {std::pair{QStringLiteral("stable"), QStringLiteral(DEMO_STABLE_VERSION)},
                                           std::pair{QStringLiteral("early"), QStringLiteral(DEMO_EARLY_VERSION)}}) {
            const QJsonObject record = channels.value(key).toObject();
            QCOMPARE(record.value(QStringLiteral("version")).toString(), version);
            QCOMPARE(record.value(QStringLiteral("platforms")).toArray(), QJsonArray{QStringLiteral("linux")});
            // The size is taken from the file itself. The lower bound comes first because a
            // missing file has size 0, which would otherwise equal a size the server failed to
            // give.
            const qint64 size = QFileInfo(_build_file(key)).size();
            QVERIFY2(size > 10000, qPrintable(key));
            // JSON numbers arrive as doubles, which hold whole numbers exactly up to 2^53, so the
            // cast loses nothing for a file size.
            QCOMPARE(qint64(record.value(QStringLiteral("sizes")).toObject().value(QStringLiteral("linux")).toDouble()),
                     size);
        }
        const QJsonObject launcher = info.value(QStringLiteral("launcher")).toObject();
        QCOMPARE(launcher.value(QStringLiteral("version")).toString(), QStringLiteral(DEMO_LAUNCHER_VERSION));
        QCOMPARE(launcher.value(QStringLiteral("platforms")).toArray(), QJsonArray{QStringLiteral("linux")});
        // Regions have only a lower bound, while the news count is exact: the picture test below
        // counts on these three.
        QVERIFY(info.value(QStringLiteral("regions")).toArray().size() >= 2);
        QVERIFY(!info.value(QStringLiteral("slides")).toArray().isEmpty());
        QCOMPARE(info.value(QStringLiteral("news")).toArray().size(), 3);
    }

    // The carousel fetches only https:// pictures, so a loopback demo shows
    // pictures of the launcher's own resources: each must exist there and
    // decode.
    void every_picture_is_one_the_launcher_has()
    {
        ServerFixture fixture(_demo_catalogue);
        const QJsonObject info = fixture.get(QStringLiteral("/launcher/info")).object();
        // Slides and news both carry an image and a title, so they are joined and go through one
        // loop.
        QJsonArray items = info.value(QStringLiteral("slides")).toArray();
        for (const QJsonValue& news : info.value(QStringLiteral("news")).toArray())
            items.append(news);
        // Three news entries and one slide. The count also keeps the loop from passing because it
        // had nothing to check.
        QCOMPARE(items.size(), 4);
        // as_const picks the const iterators, so looping does not detach the array.
        for (const QJsonValue& item : std::as_const(items)) {
            const QJsonObject entry = item.toObject();
            QString image = entry.value(QStringLiteral("image")).toString();
            QVERIFY2(!entry.value(QStringLiteral("title")).toString().isEmpty(), qPrintable(image));
            // "builtin:" is eight characters, so builtin:forest becomes
            // qrc:/launcher/slides/forest.jpg.
            if (image.startsWith(u"builtin:"))
                image = QStringLiteral("qrc:/launcher/slides/%1.jpg").arg(image.mid(8));
            QVERIFY2(image.startsWith(u"qrc:/"), qPrintable(image));
            // QImage opens resource paths that start with ":/", not qrc URLs. Dropping three
            // characters turns qrc:/launcher/x.jpg into :/launcher/x.jpg. The image is null both
            // when the resource is absent and when it does not decode.
            QVERIFY2(!QImage(image.mid(3)).isNull(), qPrintable(image));
        }
    }

    // The launcher's row has an empty kind, which makes the test skip the comparison of kinds.
    void builds_are_served_as_ticketed_data()
    {
        QTest::addColumn<QString>("channel");
        QTest::addColumn<QString>("kind");
        QTest::newRow("stable") << QStringLiteral("stable") << QStringLiteral("appimage");
        QTest::newRow("early") << QStringLiteral("early") << QStringLiteral("zip");
        QTest::newRow("launcher") << QStringLiteral("launcher") << QString();
    }
    void builds_are_served_as_ticketed()
    {
        QFETCH(QString, channel);
        QFETCH(QString, kind);
        ServerFixture fixture(_demo_catalogue);
        QJsonObject request{{QStringLiteral("channel"), channel},
                            {QStringLiteral("platform"), QStringLiteral("linux")}};
        // The launcher's own build is requested without a session, so that row also checks that a
        // ticket is given to someone who has not signed in. The game's channels are requested as a
        // signed-in player.
        if (channel != u"launcher")
            request.insert(QStringLiteral("session"), fixture.sign_in(PLAYER));
        const QJsonObject ticket = fixture.post_json(QStringLiteral("/launcher/download"), request).object();
        // The whole ticket is the failure message, so whatever the server answered in place of a
        // ticket can be read in the test log.
        QVERIFY2(ticket.value(QStringLiteral("ok")).toBool(), QJsonDocument(ticket).toJson().constData());
        if (!kind.isEmpty())
            QCOMPARE(ticket.value(QStringLiteral("kind")).toString(), kind);

        // The file on disk is the reference for both steps. The ticket's size and hash are
        // compared before the download, so a failure shows whether the promise or the transfer was
        // wrong.
        const QByteArray on_disk = _read(_build_file(channel));
        QCOMPARE(qint64(ticket.value(QStringLiteral("size")).toDouble()), qint64(on_disk.size()));
        QCOMPARE(ticket.value(QStringLiteral("sha256")).toString().toLatin1(), _sha256(on_disk));
        const server_test::Reply file = fixture.get(ticket.value(QStringLiteral("url")).toString());
        QCOMPARE(file.code, 200);
        QCOMPARE(qint64(file.body.size()), qint64(on_disk.size()));
        QCOMPARE(_sha256(file.body), _sha256(on_disk));
    }

    // --demo-update offers this build's launcher at a higher version, as a
    // pack signed with the build's key that carries its own version.
    void demo_update_offers_a_newer_signed_launcher()
    {
        // Checks the build's own macros first: the rest of the test means little unless the
        // update's version counts as newer than the launcher's.
        QVERIFY(package::newer(QStringLiteral(DEMO_UPDATE_VERSION), QStringLiteral(DEMO_LAUNCHER_VERSION)));
        // The catalogue is the one the other tests use and only the switch differs, so the higher
        // version below comes from demo_update.
        ServerFixture fixture([](server::Config& config) {
            _demo_catalogue(config);
            config.demo_update = true;
        });
        const QJsonObject launcher =
            fixture.get(QStringLiteral("/launcher/info")).object().value(QStringLiteral("launcher")).toObject();
        QCOMPARE(launcher.value(QStringLiteral("version")).toString(), QStringLiteral(DEMO_UPDATE_VERSION));
        QCOMPARE(launcher.value(QStringLiteral("platforms")).toArray(), QJsonArray{QStringLiteral("linux")});

        const QJsonObject ticket = fixture
                                       .post_json(QStringLiteral("/launcher/download"),
                                                  {{QStringLiteral("channel"), QStringLiteral("launcher")},
                                                   {QStringLiteral("platform"), QStringLiteral("linux")}})
                                       .object();
        QVERIFY2(ticket.value(QStringLiteral("ok")).toBool(), QJsonDocument(ticket).toJson().constData());
        // The ticket has to name the same version as the info document, or the launcher would be
        // offered one version and given another.
        QCOMPARE(ticket.value(QStringLiteral("version")).toString(), QStringLiteral(DEMO_UPDATE_VERSION));
        const server_test::Reply file = fixture.get(ticket.value(QStringLiteral("url")).toString());
        QCOMPARE(file.code, 200);
        QTemporaryDir dir;
        // Verifying and mounting both take a path, so the downloaded bytes are written out first.
        // The folder is removed when dir goes out of scope.
        const QString pack = dir.filePath(QStringLiteral("launcher.pck"));
        QFile out(pack);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(file.body);
        // QFile buffers its writes. Closing flushes them, so verify() reads the complete pack.
        out.close();
        QCOMPARE(runtime::pack_signature::verify(pack, boot::pack_public_key()),
                 runtime::pack_signature::Verdict::valid);
        runtime::Resources resources;
        // mount() returns an error text, and an empty one means success. Comparing it with
        // QString() puts the error into the failure message.
        QCOMPARE(resources.mount(pack), QString());
        // The version inside the pack must equal the one offered. A missing entry reads as "none"
        // and fails with a clear value, and trimming allows for a line end in the file.
        QCOMPARE(resources.read(QStringLiteral("launcher/version")).value_or("none").trimmed(),
                 QByteArray(DEMO_UPDATE_VERSION));
        QVERIFY(resources.packed_info(boot::module_entry()).has_value());
    }

    // Checks two separate things: that --demo-update switches on demo as well as demo_update, and
    // that a server given the catalogue alone keeps the launcher's ordinary version. The parsed
    // configuration is not passed to the fixture.
    void the_plain_demo_offers_no_update()
    {
        server::Config config;
        bool help = false;
        QString help_text;
        // The result is an error text, empty when the arguments were accepted. An empty process
        // environment keeps the variables of the machine running the test out of the parse.
        QCOMPARE(server::config::parse({QStringLiteral("velmora-server"), QStringLiteral("--demo-update")},
                                       QProcessEnvironment(), config, help, help_text),
                 QString());
        QVERIFY(config.demo && config.demo_update);
        ServerFixture fixture(_demo_catalogue);
        const QJsonObject launcher =
            fixture.get(QStringLiteral("/launcher/info")).object().value(QStringLiteral("launcher")).toObject();
        QCOMPARE(launcher.value(QStringLiteral("version")).toString(), QStringLiteral(DEMO_LAUNCHER_VERSION));
    }

    // ---- the game, as the launcher installs and starts it ------------------

    void builds_install_and_start_data()
    {
        // The two rows take opposite values for each launch argument: an AppImage with rich
        // presence and no join code, then a ZIP without rich presence and with a code. The "shown"
        // column holds only the report keys that differ between rows; values common to both are
        // checked in the test.
        QTest::addColumn<QString>("channel");
        QTest::addColumn<bool>("rich_presence");
        QTest::addColumn<QString>("join_code");
        QTest::addColumn<QString>("program");
        QTest::addColumn<QJsonObject>("shown");
        QTest::newRow("stable AppImage") << QStringLiteral("stable") << true << QString()
                                         << QStringLiteral("QuintarVelmora.AppImage")
                                         << QJsonObject{{QStringLiteral("Channel"), QStringLiteral("Stable")},
                                                        {QStringLiteral("JoinCode"), QStringLiteral("None")},
                                                        {QStringLiteral("RichPresence"), QStringLiteral("On")},
                                                        {QStringLiteral("Build"),
                                                         QStringLiteral(DEMO_STABLE_VERSION " (AppImage)")}};
        QTest::newRow("early ZIP joining a room")
            << QStringLiteral("early") << false << QStringLiteral("K7MZQ2") << QStringLiteral(DEMO_EARLY_EXEC)
            << QJsonObject{{QStringLiteral("Channel"), QStringLiteral("Early Access")},
                           {QStringLiteral("JoinCode"), QStringLiteral("K7MZQ2")},
                           {QStringLiteral("RichPresence"), QStringLiteral("Off")},
                           {QStringLiteral("Build"), QStringLiteral(DEMO_EARLY_VERSION " (ZIP)")}};
    }
    // Takes a build the whole way: ticket, download, install, launch, and the report the game
    // leaves behind. The order matters, since each step uses what the one before it produced.
    void builds_install_and_start()
    {
        QFETCH(QString, channel);
        QFETCH(bool, rich_presence);
        QFETCH(QString, join_code);
        QFETCH(QString, program);
        QFETCH(QJsonObject, shown);

        test_support::TempUserData data;
        // The root is a global that outlives a test, so it is cleared before any installer path is
        // asked for.
        installer::root.clear();
        runtime::StateFile account;
        // launch() is given a session but no player name. The name is therefore saved in the
        // account file under the temporary user data before the game starts, and the report is
        // expected to show it.
        account.set_value(QStringLiteral("discord"), QStringLiteral("name"), PLAYER);
        QVERIFY(account.save(data.file(QStringLiteral("launcher_account.cfg"))));

        ServerFixture fixture(_demo_catalogue);
        const QString session = fixture.sign_in(PLAYER);
        const QJsonObject ticket = fixture
                                       .post_json(QStringLiteral("/launcher/download"),
                                                  {{QStringLiteral("session"), session},
                                                   {QStringLiteral("channel"), channel},
                                                   {QStringLiteral("platform"), QStringLiteral("linux")}})
                                       .object();
        const server_test::Reply file = fixture.get(ticket.value(QStringLiteral("url")).toString());
        QCOMPARE(file.code, 200);
        // QFile does not create folders, so the downloads folder has to exist before the file is
        // opened.
        QDir().mkpath(installer::downloads_dir());
        const QString download = installer::downloads_dir() + u'/'
                                 + ticket.value(QStringLiteral("file_name")).toString();
        QFile out(download);
        // The written count is compared with the body's size, so a short write fails here and not
        // later as a damaged archive.
        QVERIFY(out.open(QIODevice::WriteOnly) && out.write(file.body) == file.body.size());
        out.close();

        // A manual clock moves only when the test runs frames, and the installer works on that
        // clock, so the wait below has to drive it.
        runtime::FrameClock clock(runtime::FrameClock::Mode::Manual);
        installer::Installer service(clock);
        // Both spies are attached before install() is called, so a signal sent early is not
        // missed.
        QSignalSpy installed(&service, &installer::Installer::installed);
        QSignalSpy failed(&service, &installer::Installer::failed);
        QVariantMap release;
        // Copies the ticket's fields into the release. A field the ticket lacks becomes an empty
        // string.
        for (const char* key : {"version", "kind", "exec", "main_scene"})
            release.insert(QLatin1String(key), ticket.value(QLatin1String(key)).toString());
        release.insert(QStringLiteral("channel"), channel);
        service.install(download, release);
        // Frames follow real time: a large archive is opened on a thread of
        // its own, which takes what time a busy machine gives it.
        QVERIFY(test_support::run_frames_with_io(clock, [&] { return installed.count() + failed.count() > 0; }));
        // The signal's first argument holds the reason. The message may be evaluated even when the
        // check passes, and first() on an empty spy is invalid, hence the second test for
        // emptiness.
        QVERIFY2(failed.isEmpty(), failed.isEmpty() ? "" : qPrintable(failed.first().first().toString()));
        QCOMPARE(installer::program(channel), installer::installed_folder(channel) + u'/' + program);

        const QString report = data.file(QStringLiteral("shown.json"));
        // launch() takes no environment, so the variables are set on this process for the game to
        // inherit. They are removed right after the start, because the child already has its own
        // copy.
        qputenv("VELMORA_DEMO_REPORT", QFile::encodeName(report));
        qputenv("VELMORA_GAME_SERVER", fixture.url(QString()).toUtf8());
        QCOMPARE(service.launch(channel, session, rich_presence, join_code), QString());
        qunsetenv("VELMORA_DEMO_REPORT");
        qunsetenv("VELMORA_GAME_SERVER");
        // The report is read only after the game has ended, so it cannot be half written. The
        // limit is 20 seconds.
        QVERIFY(test_support::wait_for_io([&] { return !service.game_running(); }, 20000));

        // The game read its options and the environment, showed them and quit
        // through its own button.
        const QJsonObject seen = _report(report);
        QVERIFY2(!seen.isEmpty(), "the game wrote no report");
        QCOMPARE(seen.value(QStringLiteral("visible")).toBool(), true);
        QCOMPARE(seen.value(QStringLiteral("Player")).toString(), PLAYER);
        QCOMPARE(seen.value(QStringLiteral("Session")).toString(), QStringLiteral("Received"));
        QCOMPARE(seen.value(QStringLiteral("StartedBy")).toString(), QStringLiteral("The launcher"));
        // Checks only the keys the row names, so other entries in the report do not matter.
        for (auto it = shown.begin(); it != shown.end(); ++it)
            QCOMPARE(seen.value(it.key()).toString(), it.value().toString());
    }

    // ---- the game's own link to the social service --------------------------

    void running_game_takes_join_codes_and_opens_rooms()
    {
        // config.demo is needed here besides the catalogue: the test looks for a demo friend who
        // has a room open.
        ServerFixture fixture([](server::Config& config) {
            config.catalog_dir = CATALOG;
            config.demo = true;
        });
        const QString session = fixture.sign_in(PLAYER);
        const QString player = fixture.player_id(session);
        // Starts empty instead of copying the system's environment, so the game's options come
        // only from the two variables and the arguments below.
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("VELMORA_LAUNCHER_SESSION"), session);
        environment.insert(QStringLiteral("VELMORA_LAUNCHER_NAME"), PLAYER);
        const LaunchOptions options = LaunchOptions::read({QStringLiteral("game"), QStringLiteral("--"),
                                                           QStringLiteral("--from-launcher"),
                                                           QStringLiteral("--channel=stable")},
                                                          environment);
        GameWindow window(options, QStringLiteral("1.0.0"), QStringLiteral("test"));
        auto* link = new GameLink(_social(fixture), session, &window);
        window.attach(link);
        // The link needs the event loop to connect, and the loop has not run since attach(). The
        // button can therefore be checked in its disconnected state without a race.
        QVERIFY(!window.room_button()->isEnabled());
        QVERIFY(test_support::wait_for_io([&] { return link->connected(); }));
        QCOMPARE(window.value(QStringLiteral("Online"))->text(), QStringLiteral("Connected"));
        QVERIFY(window.room_button()->isEnabled());

        // The player's launcher joins the demo friend who has a room open:
        // the running game takes the code, the launcher only hears so.
        SocialClient launcher(_social(fixture));
        QVERIFY(launcher.hello(session));
        // Finds the friend by the "room" key in the friends list. If several had a room, the last
        // one would be used.
        QString host;
        for (const QJsonValue& record :
             launcher.next(QStringLiteral("friends")).value(QStringLiteral("friends")).toArray()) {
            if (record.toObject().contains(QStringLiteral("room")))
                host = record.toObject().value(QStringLiteral("id")).toString();
        }
        QVERIFY(!host.isEmpty());
        launcher.send(_op("join", {{QStringLiteral("with"), host}}));
        const QJsonObject join = launcher.next(QStringLiteral("join"));
        QCOMPARE(join.value(QStringLiteral("delivered")).toBool(), true);
        // The code reaches the launcher and the game over separate connections, so the launcher's
        // answer can come first. The window's text is waited for and not checked at once.
        QVERIFY(test_support::wait_for_io([&] {
            return window.value(QStringLiteral("JoinCode"))->text() == join.value(QStringLiteral("code")).toString();
        }));

        // A room opened in the game is what the player's friends see.
        const QString friend_session = fixture.sign_in(QStringLiteral("Ben"));
        SocialClient ben(_social(fixture));
        QVERIFY(ben.hello(friend_session));
        launcher.send(_op("friend_add", {{QStringLiteral("query"), QStringLiteral("Ben")}}));
        // The request and the acceptance travel over different connections. Waiting until Ben's
        // list shows an incoming request makes sure the server has it before he accepts.
        ben.next_where(QStringLiteral("friends"),
                       [](const QJsonObject& m) { return !m.value(QStringLiteral("incoming")).toArray().isEmpty(); });
        ben.send(_op("friend_accept", {{QStringLiteral("id"), player}}));
        window.room_button()->click();
        // The button's text changes during the click, so no wait is needed here, unlike for what
        // Ben sees.
        QCOMPARE(window.room_button()->text(), QStringLiteral("Close the room"));
        // Ben may get lists that do not show the room yet, such as one after the acceptance.
        // next_where() passes over them until the player's record has a room, and friend_in() then
        // picks out that record.
        const QJsonObject seen = friend_in(
            ben.next_where(QStringLiteral("friends"),
                           [&](const QJsonObject& m) { return friend_in(m, player).contains(QStringLiteral("room")); }),
            player);
        QCOMPARE(seen.value(QStringLiteral("status")).toString(), QStringLiteral("in_game"));
        QCOMPARE(seen.value(QStringLiteral("activity")).toString(), QStringLiteral("In a friend's room"));
        QCOMPARE(seen.value(QStringLiteral("room")).toObject().value(QStringLiteral("capacity")).toInt(),
                 GameLink::ROOM_CAPACITY);
    }

    void game_with_a_refused_session_stays_offline()
    {
        ServerFixture fixture(_demo_catalogue);
        GameLink link(_social(fixture), QStringLiteral("not-a-session"));
        link.start();
        // Waits for the text and not for connected() to be false, which is already the case before
        // the link has tried anything.
        QVERIFY(test_support::wait_for_io([&] { return link.state_text().startsWith(u"Offline: "); }));
        QVERIFY(!link.connected());
    }

    void social_url_data()
    {
        // http becomes ws and https becomes wss, a slash at the end of the base is not doubled,
        // and any other scheme, such as ftp, gives an empty address.
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("url");
        QTest::newRow("http") << QStringLiteral("http://127.0.0.1:8787")
                              << QStringLiteral("ws://127.0.0.1:8787/social");
        QTest::newRow("https with a slash")
            << QStringLiteral("https://play.example/") << QStringLiteral("wss://play.example/social");
        QTest::newRow("other scheme") << QStringLiteral("ftp://play.example") << QString();
    }
    void social_url()
    {
        QFETCH(QString, base);
        QFETCH(QString, url);
        QCOMPARE(GameLink::social_url(base), url);
    }

    // ---- the game on its own -----------------------------------------------

    void game_reads_only_its_own_options_data()
    {
        // Each row runs the game's program directly, without the launcher. Only arguments after
        // "--" count as the game's, so the second row expects the same channel and starter as a
        // start by hand.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QJsonObject>("shown");
        QTest::newRow("started by hand") << QStringList{} << QString()
                                         << QJsonObject{{QStringLiteral("Channel"), QStringLiteral("None given")},
                                                        {QStringLiteral("Player"), QStringLiteral("Nobody")},
                                                        {QStringLiteral("Session"), QStringLiteral("None")},
                                                        {QStringLiteral("StartedBy"),
                                                         QStringLiteral("Hand (start it from the launcher)")}};
        QTest::newRow("options before the separator are not the game's")
            << QStringList{QStringLiteral("--from-launcher"), QStringLiteral("--channel=early"), QStringLiteral("--")}
            << QString()
            << QJsonObject{{QStringLiteral("Channel"), QStringLiteral("None given")},
                           {QStringLiteral("StartedBy"), QStringLiteral("Hand (start it from the launcher)")}};
        // An unknown channel is shown as it was given, with its markup as plain text. The name of
        // 40 characters is cut to 32.
        QTest::newRow("an unknown channel, a long name")
            << QStringList{QStringLiteral("--"), QStringLiteral("--from-launcher"),
                           QStringLiteral("--channel=<b>beta</b>"), QStringLiteral("--join=ABCD")}
            << QString(40, u'n')
            << QJsonObject{{QStringLiteral("Channel"), QStringLiteral("<b>beta</b>")},
                           {QStringLiteral("Player"), QString(32, u'n')},
                           {QStringLiteral("JoinCode"), QStringLiteral("ABCD")},
                           {QStringLiteral("StartedBy"), QStringLiteral("The launcher")}};
    }
    void game_reads_only_its_own_options()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, name);
        QFETCH(QJsonObject, shown);
        QTemporaryDir dir;
        const QString report = dir.filePath(QStringLiteral("shown.json"));
        // The child keeps the system's environment, which it may need in order to start, but loses
        // the launcher's variables, so a value set on the machine cannot change the result.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("VELMORA_LAUNCHER_SESSION"));
        environment.remove(QStringLiteral("VELMORA_LAUNCHER_NAME"));
        // With an empty name the variable stays unset, which is the state of a game started by
        // hand.
        if (!name.isEmpty())
            environment.insert(QStringLiteral("VELMORA_LAUNCHER_NAME"), name);
        environment.insert(QStringLiteral("VELMORA_DEMO_REPORT"), report);
        QProcess game;
        game.setProcessEnvironment(environment);
        // The offscreen platform lets the window open without a display. The Qt option is placed
        // before the row's arguments, so it also stays ahead of the row's "--".
        game.start(QStringLiteral(DEMO_GAME),
                   QStringList{QStringLiteral("-platform"), QStringLiteral("offscreen")} + arguments);
        QVERIFY(game.waitForFinished(20000));
        // exitCode() only has meaning after a normal exit, so a crash is ruled out first.
        QCOMPARE(game.exitStatus(), QProcess::NormalExit);
        QCOMPARE(game.exitCode(), 0);
        const QJsonObject seen = _report(report);
        // Without a report, the game's error output is the best hint at the cause, so it becomes
        // the failure message.
        QVERIFY2(!seen.isEmpty(), game.readAllStandardError().constData());
        for (auto it = shown.begin(); it != shown.end(); ++it)
            QCOMPARE(seen.value(it.key()).toString(), it.value().toString());
    }
};

// The tests create widgets, so the generated main() has to set up a QApplication. The .moc include
// supplies the meta-object code for a Q_OBJECT class declared in a .cpp file.
QTEST_MAIN(TestDemo)
#include "test_demo.moc"
