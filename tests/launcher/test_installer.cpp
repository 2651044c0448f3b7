/*
 * Takes an installer through installs, replacements, failures and uninstalls in a temporary user
 * data folder, and compares what is left on disk, in the registry and in its signals. A typical
 * test writes a download, sets limits on the service, calls install() and ticks a manual clock
 * until the service is idle. Single-file builds finish inside the call; archives are unpacked and
 * their replaced folders removed over later frames, by workers or by a helper process. The games
 * root is process-wide, so it is cleared around the tests. Building a second Installer on the same
 * clock plays a restart of the launcher.
 */
#include "launcher/byte_size.h"
#include "launcher/installer.h"
#include "runtime/frame_clock.h"
#include "runtime/state_file.h"
#include "support/test_support.h"
#include "zip_builder.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

#include <limits>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

using installer::Installer;
using test_support::read_file;
using test_support::write_file;

namespace {

// The release as install() takes it. The program and the main scene may be left out, as the tests
// of single-file builds do: those get a fixed program name.
QVariantMap release(const QString& channel, const QString& version, const QString& kind, const QString& exec = {},
                    const QString& main_scene = {})
{
    return {{QStringLiteral("channel"), channel},
            {QStringLiteral("version"), version},
            {QStringLiteral("kind"), kind},
            {QStringLiteral("exec"), exec},
            {QStringLiteral("main_scene"), main_scene}};
}

// Every file and folder below `dir`, hidden ones included, relative and sorted.
QStringList tree(const QString& dir)
{
    QStringList paths;
    // Hidden entries matter because a game may leave folders such as .cache, and System brings in
    // links whose target is gone. Links to folders are listed but not entered. A folder that does
    // not exist gives the same empty list as an empty one, so tests that care check isDir() as
    // well.
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        paths << QDir(dir).relativeFilePath(it.next());
    paths.sort();
    return paths;
}

// Keeps the order given. A list meant for comparison with tree() must therefore be written in
// sorted order, while one for zip_files() follows the archive.
QStringList names(std::initializer_list<const char*> texts)
{
    QStringList list;
    for (const char* text : texts)
        list << QString::fromUtf8(text);
    return list;
}

// Rewrites the uncompressed size that the archive at `path` states for the
// entry `name`, in its local and its central header.
void set_declared_size(const QString& path, const QByteArray& name, quint32 size)
{
    QByteArray bytes = read_file(path);
    // Writes the four bytes lowest first, as zip stores its numbers: 1000 is 0x3E8 and becomes E8
    // 03 00 00.
    const auto put = [&](qsizetype at) {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = char((size >> (8 * i)) & 0xff);
    };
    // The cast to quint8 comes first, since a plain char may be signed and a byte from 0x80 up
    // would otherwise spoil the higher bits.
    const auto u16 = [&](qsizetype at) { return int(quint8(bytes[at])) | int(quint8(bytes[at + 1])) << 8; };
    // Walks the central directory by its signature. In such a header the length of the name is at
    // offset 28 and the name itself at 46; an entry with another name is passed over.
    for (qsizetype at = bytes.indexOf("PK\x01\x02"); at >= 0; at = bytes.indexOf("PK\x01\x02", at + 4)) {
        if (bytes.mid(at + 46, u16(at + 28)) != name)
            continue;
        // Offset 42 of the central header holds where the local header starts, read here as two
        // 16-bit halves with the upper one shifted into place.
        const qsizetype local = qsizetype(quint32(u16(at + 42)) | quint32(u16(at + 44)) << 16);
        // The uncompressed size is at 24 in the central header and at 22 in the local one. Both
        // change, so the headers agree with each other and only the data contradicts them. The
        // checksum and the compressed size stay as they were.
        put(at + 24);
        put(local + 22);
        write_file(path, bytes);
        return;
    }
    // Ends the test program, so that a misspelt name cannot leave the archive as it was and let a
    // test go on with it.
    qFatal("no such entry");
}

// Looks at the owner's bit alone. Folders usually carry it too, so a caller that lists a tree has
// to rule them out itself.
bool executable(const QString& path)
{
    return QFileInfo(path).permissions().testFlag(QFile::ExeOwner);
}

const QString STABLE = QStringLiteral("stable");
const QString EARLY = QStringLiteral("early");

} // namespace

// The tests run one by one between init() and cleanup(), each with its own data folder, clock and
// service. A slot ending in _data fills the rows for the test of the same name. Limits such as
// workers, budget_ms or slice_bytes are fields of the service, so a change to them is gone with
// the next Installer.
class TestInstaller : public QObject {
    Q_OBJECT

    std::unique_ptr<test_support::TempUserData> data;
    // The service is built on this clock, which therefore has to outlive it; it is declared first
    // so that it is destroyed last.
    std::unique_ptr<runtime::FrameClock> clock;
    // Some tests reset or replace it midway to play the launcher quitting and starting again.
    std::unique_ptr<Installer> service;

    // Follows the games root in use, so a test that changes the root must ask for the path after
    // the change.
    QString download_path(const QString& name) const { return installer::downloads_dir() + QLatin1Char('/') + name; }

    QString zip_download(const QList<zip_builder::Item>& items, const QString& name = QStringLiteral("build.zip"))
    {
        const QString path = download_path(name);
        // The data folder of a test starts without a downloads folder, so it is made before the
        // archive is written.
        QDir().mkpath(QFileInfo(path).path());
        if (!zip_builder::write(path, items))
            qFatal("cannot write archive");
        return path;
    }

    // Runs frames until the service is idle: the workers of an extraction
    // take real time, so the wait is bounded in real time (10 s).
    bool extract()
    {
        // The condition does the work: each look ticks one frame, because nothing else moves the
        // manual clock and the service goes on in its frames. The result is false when the time
        // runs out with the service still busy.
        return test_support::wait_for_io(
            [&] {
                clock->tick(1.0 / 60.0);
                return !service->busy();
            },
            10000);
    }
    // Runs frames until the service is idle, for at most 10 s of real time:
    // for an extraction that waits for the disk (space set aside, a flush)
    // or for a listing read outside the frame, which a busy machine may give
    // more frames than extract() runs.
    bool extract_waiting()
    {
        return test_support::wait_for_io(
            [&] {
                clock->tick(1.0 / 60.0);
                return !service->busy();
            },
            10000);
    }
    // Runs frames until the service is idle, also while a removal helper (a
    // process of its own) works: that wait is bounded in real time, not in
    // frames, as the helper takes what time the machine gives it.
    bool settle()
    {
        return test_support::wait_for_io(
            [&] {
                // No frame runs once the service is idle. A test that needs a frame to set
                // something going must tick by itself before calling this.
                if (service->busy())
                    clock->tick(1.0 / 60.0);
                return !service->busy();
            },
            20000);
    }

    // Reads the file anew on each call, so the tests see what was saved and not what the service
    // remembers.
    runtime::StateFile registry() const
    {
        runtime::StateFile file;
        file.load(installer::default_registry());
        return file;
    }

private Q_SLOTS:
    void init()
    {
        // The data folder comes first, as the default root, the downloads and the registry all lie
        // in it.
        data = std::make_unique<test_support::TempUserData>();
        // Both are process-wide and could still hold what an earlier test chose.
        installer::root.clear();
        installer::registry_path.clear();
        clock = std::make_unique<runtime::FrameClock>(runtime::FrameClock::Mode::Manual);
        // Half a second past a full second: the registry keeps whole seconds, so an install before
        // the clock moves on is recorded as 1'700'000'000.
        clock->set_unix_time_ms(1'700'000'000'500);
        service = std::make_unique<Installer>(*clock);
    }

    void cleanup()
    {
        // The service goes first, as it uses the clock and may still have work open on files in
        // the data folder, which goes last.
        service.reset();
        clock.reset();
        installer::root.clear();
        data.reset();
    }

    void entry_names_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("extracted_as"); // "" when skipped
        // Gives the rows as plain literals. The last one is the path expected below the version
        // folder.
        const auto row = [](const char* label, const char* name, const char* as) {
            QTest::newRow(label) << QString::fromUtf8(name) << QString::fromUtf8(as);
        };
        row("plain", "readme.txt", "readme.txt");
        row("in sub-folders", "data/levels/one.lvl", "data/levels/one.lvl");
        // A leading "./" is dropped and the rest of the name used, where an absolute name is not
        // made relative but skipped.
        row("dot folder", "./data/two.lvl", "data/two.lvl");
        row("hidden file", ".config", ".config");
        row("absolute", "/abs", "");
        row("absolute nested", "/etc/cron.d/evil", "");
        row("parent in the middle", "a/../b", "");
        row("parent first", "../escape", "");
        // Backslashes and drive letters count on every system the test runs on, although Unix
        // would take them as ordinary characters of a file name.
        row("parent with backslashes", "..\\escape", "");
        row("drive letter", "C:x", "");
        row("drive with backslash", "C:\\Windows\\evil.dll", "");
        row("backslash root", "\\evil", "");
        row("UNC path", "\\\\server\\share\\evil", "");
        // Two dots in a row are refused wherever they stand, even inside a file name that would
        // lead nowhere; a colon is treated alike.
        row("two dots in a file name", "a..b", "");
        row("colon inside", "data/stream:alt", "");
        row("only dots", "...", "");
    }
    void entry_names()
    {
        QFETCH(QString, name);
        QFETCH(QString, extracted_as);
        // The second entry is the program. With it in place a skipped name does not stop the
        // install, so every row ends with one installed signal.
        const QString download = zip_download(
            {zip_builder::file(name, "payload"), zip_builder::file(QStringLiteral("game"), "#!")});
        QSignalSpy installed(service.get(), &Installer::installed);
        service->install(download,
                         release(STABLE, QStringLiteral("1.0.0"), QStringLiteral("zip"), QStringLiteral("game")));
        QVERIFY(extract());
        QCOMPARE(installed.count(), 1);

        const QString dir = installer::folder(STABLE, QStringLiteral("1.0.0"));
        QStringList expected{QStringLiteral("game")};
        if (!extracted_as.isEmpty()) {
            QCOMPARE(read_file(dir + QLatin1Char('/') + extracted_as), QByteArray("payload"));
            // Adds the file and each folder above it: "data/levels/one.lvl" gives itself,
            // "data/levels" and "data". The path of "data" is ".", which ends the loop.
            for (QString part = extracted_as; !part.isEmpty();
                 part = QFileInfo(part).path() == QLatin1String(".") ? QString() : QFileInfo(part).path())
                expected << part;
        }
        expected.sort();
        QCOMPARE(tree(dir), expected);
        // Nothing landed anywhere else in the user data folder.
        QStringList outside = tree(data->path());
        outside.removeIf([](const QString& path) { return path.startsWith(QLatin1String("games/stable/1.0.0")); });
        // The downloads folder is still there but holds nothing, so the archive is gone, and an
        // escaped file would show up as a further path.
        QCOMPARE(outside, (QStringList{QStringLiteral("downloads"), QStringLiteral("games"),
                                       QStringLiteral("games/stable"), QStringLiteral("installed.cfg")}));
    }

    void folder_entries_create_folders()
    {
        // Two folders come from entries of their own, ending in a slash. The folders above the
        // program have no entries and must be made for the file's sake.
        const QString download = zip_download({zip_builder::folder(QStringLiteral("empty/")),
                                               zip_builder::folder(QStringLiteral("nested/deeper/")),
                                               zip_builder::file(QStringLiteral("bin/x86_64/game"), "#!")});
        service->install(download, release(STABLE, QStringLiteral("2.0.0"), QStringLiteral("zip"),
                                           QStringLiteral("bin/x86_64/game")));
        QVERIFY(extract());
        const QString dir = installer::folder(STABLE, QStringLiteral("2.0.0"));
        QCOMPARE(tree(dir), names({"bin", "bin/x86_64", "bin/x86_64/game", "empty", "nested", "nested/deeper"}));
        QVERIFY(QFileInfo(dir + QStringLiteral("/empty")).isDir());
        QVERIFY(executable(dir + QStringLiteral("/bin/x86_64/game")));
    }

    // Here exec names a folder, the bundle. program() gives that folder, and what lies in its
    // Contents/MacOS becomes executable, helper programs included, while other files of the bundle
    // do not.
    void app_bundle_is_made_executable()
    {
        const QString download = zip_download({
            zip_builder::file(QStringLiteral("Game.app/Contents/Info.plist"), "<plist/>"),
            zip_builder::file(QStringLiteral("Game.app/Contents/MacOS/game"), "bin"),
            zip_builder::file(QStringLiteral("Game.app/Contents/MacOS/crash_reporter"), "bin"),
        });
        QSignalSpy installed(service.get(), &Installer::installed);
        service->install(download,
                         release(STABLE, QStringLiteral("1.0.0"), QStringLiteral("zip"), QStringLiteral("Game.app")));
        QVERIFY(extract());
        QCOMPARE(installed.count(), 1);
        const QString bundle = installer::folder(STABLE, QStringLiteral("1.0.0")) + QStringLiteral("/Game.app");
        QCOMPARE(installer::program(STABLE), bundle);
        QVERIFY(executable(bundle + QStringLiteral("/Contents/MacOS/game")));
        QVERIFY(executable(bundle + QStringLiteral("/Contents/MacOS/crash_reporter")));
        QVERIFY(!executable(bundle + QStringLiteral("/Contents/Info.plist")));
    }

    void missing_program_data()
    {
        QTest::addColumn<QString>("exec");
        QTest::newRow("empty") << QString();
        QTest::newRow("not in the archive") << QStringLiteral("bin/other");
        // The test puts a file at this place, so the row is refused for leaving the version folder
        // and not because nothing is there.
        QTest::newRow("parent") << QStringLiteral("../game");
        QTest::newRow("absolute") << QStringLiteral("/bin/sh");
        QTest::newRow("drive letter") << QStringLiteral("C:\\Windows\\notepad.exe");
        QTest::newRow("backslash root") << QStringLiteral("\\bin\\sh");
        // Exists after the extraction, but it is a folder and no bundle.
        QTest::newRow("the folder itself") << QStringLiteral(".");
    }
    void missing_program()
    {
        QFETCH(QString, exec);
        // Lies at games/stable/game, beside the version folder, which is where "../game" leads
        // from games/stable/1.0.0.
        write_file(installer::folder(STABLE, QStringLiteral("game")), "outside the version folder");
        const QString download = zip_download({zip_builder::file(QStringLiteral("game"), "#!")});
        QSignalSpy failed(service.get(), &Installer::failed);
        QSignalSpy installed(service.get(), &Installer::installed);
        service->install(download, release(STABLE, QStringLiteral("1.0.0"), QStringLiteral("zip"), exec));
        QVERIFY(extract());
        QCOMPARE(installed.count(), 0);
        QCOMPARE(failed.count(), 1);
        // The sentence quotes exec as the release gave it, so it has empty brackets when the
        // release names no program.
        QCOMPARE(failed.at(0).at(0).toString(),
                 QStringLiteral("The game program (%1) is missing from the download.").arg(exec));
        // The archive was sound and fully unpacked, so unlike a broken or unreadable download it
        // is not kept. The extracted files stay, but without a registry the channel does not count
        // as installed.
        QVERIFY(!QFileInfo::exists(download));
        QVERIFY(QFileInfo::exists(installer::folder(STABLE, QStringLiteral("1.0.0")) + QStringLiteral("/game")));
        QVERIFY(!QFileInfo::exists(installer::default_registry()));
    }

    void registry_after_install_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("program_name");
        // The program name of these two kinds is fixed: neither the download's name, build.bin,
        // nor the exec of the release has a say. For a zip it is exec, below the version folder.
        QTest::newRow("appimage") << QStringLiteral("appimage") << QStringLiteral("QuintarVelmora.AppImage");
        QTest::newRow("pck") << QStringLiteral("pck") << QStringLiteral("game.pck");
        QTest::newRow("zip") << QStringLiteral("zip") << QStringLiteral("bin/game");
    }
    void registry_after_install()
    {
        QFETCH(QString, kind);
        QFETCH(QString, program_name);
        // The zip's program is packed with mode 644, so the execute bit checked further down must
        // come from the installer and not from the archive.
        const QString download = kind == QLatin1String("zip")
                                     ? zip_download({zip_builder::file(QStringLiteral("bin/game"), "#!", 0100644)})
                                     : write_file(download_path(QStringLiteral("build.bin")), "build");
        QSignalSpy installed(service.get(), &Installer::installed);
        service->install(download, release(EARLY, QStringLiteral("1.2.3-45"), kind, QStringLiteral("bin/game"),
                                           QStringLiteral("qrc:/start.vscn")));
        // A single file is moved into place and registered before install() returns; a zip still
        // has its frames ahead.
        if (kind != QLatin1String("zip"))
            QCOMPARE(installed.count(), 1); // inside the call
        QVERIFY(extract());
        QCOMPARE(installed.count(), 1);
        QCOMPARE(installed.at(0), (QVariantList{EARLY, QStringLiteral("1.2.3-45")}));

        const QString dir = data->path() + QStringLiteral("/games/early/1.2.3-45");
        const QVariantMap expected{
            {QStringLiteral("version"), QStringLiteral("1.2.3-45")},
            {QStringLiteral("kind"), kind},
            {QStringLiteral("folder"), dir},
            {QStringLiteral("program"), dir + QLatin1Char('/') + program_name},
            {QStringLiteral("main_scene"), QStringLiteral("qrc:/start.vscn")},
        };
        QVariantMap entry = installer::entry(EARLY);
        // The time of the install, on the frame clock: an extraction's
        // workers take real time, through which the frames go on.
        const qint64 installed_at = entry.take(QStringLiteral("installed_at")).toLongLong();
        // The lower bound is the start time without its half second: 1'700'000'000'500 ms makes
        // 1'700'000'000. The upper bound is the clock after the last frame. The key is taken out
        // of the entry first, as the comparison below needs exact values.
        QVERIFY(installed_at >= 1'700'000'000 && installed_at <= clock->unix_time_ms() / 1000);
        QCOMPARE(entry, expected);
        QCOMPARE(registry().sections(), QStringList{EARLY});
        QCOMPARE(installer::version_of(EARLY), QStringLiteral("1.2.3-45"));
        QCOMPARE(installer::installed_folder(EARLY), dir);
        QVERIFY(!QFileInfo::exists(download));
        if (kind != QLatin1String("pck"))
            QVERIFY(executable(dir + QLatin1Char('/') + program_name));

        // Deleted by hand: the section stays but the channel is not installed.
        QVERIFY(QFile::remove(dir + QLatin1Char('/') + program_name));
        QCOMPARE(installer::version_of(EARLY), QString());
        QVERIFY(!installer::entry(EARLY).isEmpty());
    }

    void replacing_a_version_removes_the_old_folder()
    {
        service->install(write_file(download_path(QStringLiteral("v1.pck")), "one"),
                         release(STABLE, QStringLiteral("1.0.0"), QStringLiteral("pck")));
        const QString v1 = installer::folder(STABLE, QStringLiteral("1.0.0"));
        QVERIFY(QFileInfo::exists(v1 + QStringLiteral("/game.pck")));

        bool done_when_announced = false;
        // Looks at the state from inside the signal: a listener must find the new version
        // registered and the old folder gone. The lambda holds locals by reference and stays
        // connected until the service is destroyed, so no further install may follow once this
        // test returns.
        connect(service.get(), &Installer::installed, this, [&] {
            done_when_announced = installer::version_of(STABLE) == QLatin1String("2.0.0") && !QFileInfo::exists(v1);
        });
        service->install(write_file(download_path(QStringLiteral("v2.pck")), "two"),
                         release(STABLE, QStringLiteral("2.0.0"), QStringLiteral("pck")));
        // A pack is installed within the call, the removal of the old pack's folder included, so
        // no frames are needed.
        QVERIFY(done_when_announced);
        QCOMPARE(tree(data->path() + QStringLiteral("/games/stable")), names({"2.0.0", "2.0.0/game.pck"}));
    }

    // The registry records the folder as a full path. The root has changed by the time of the
    // second install, so working out the old folder from the present root would miss it.
    void an_old_folder_is_removed_where_it_lies()
    {
        const QString old_root = data->file(QStringLiteral("elsewhere/Velmora Games"));
        installer::use_root(old_root);
        service->install(write_file(download_path(QStringLiteral("v1.pck")), "one"),
                         release(STABLE, QStringLiteral("1.0.0"), QStringLiteral("pck")));
        installer::use_root({});
        service->install(write_file(download_path(QStringLiteral("v2.pck")), "two"),
                         release(STABLE, QStringLiteral("2.0.0"), QStringLiteral("pck")));
        QVERIFY(!QFileInfo::exists(old_root + QStringLiteral("/stable/1.0.0")));
        QCOMPARE(installer::version_of(STABLE), QStringLiteral("2.0.0"));
    }

    // The registry cannot be saved (a full disk): the version it still names
    // keeps its folder, and the install is reported as failed.
    // An archive that says it holds more than the disk can take, or far
    // more than any build's archive holds, is refused before anything is
    // unpacked; one that fills the disk as it is unpacked says it is the
    // space. Either way nothing of the attempt stays: no extracted files,
    // no download, and the registry as it was.
    void refuses_what_the_disk_cannot_hold_data()
    {
        QTest::addColumn<QString>("disk");
        QTest::addColumn<QString>("message"); // %1: the version folder
        // The archive states 2 bytes and twice 4 MiB, 8388610 in all. With 1 MiB free, 7340034 are
        // lacking, which is shown as 7.0 MB.
        QTest::newRow("declared total above the free space of a small disk")
            << "small"
            << "Not enough space in %1: 7.0 MB more are needed.";
        // Two files of 130 MiB of zeros pack down to very little. The disk reports 1 TiB free, so
        // the refusal rests on the stated size against the size of the archive.
        QTest::newRow("declared total far above the archive's size")
            << "large"
            << "The download is not a valid archive: it says it unpacks to %2 from %3.";
        QTest::newRow("the disk fills while it is unpacked") << "fills"
                                                             << "Not enough space in %1: 7.0 MB more are needed.";
    }

    void refuses_what_the_disk_cannot_hold()
    {
        QFETCH(QString, disk);
        QFETCH(QString, message);
        const qint64 mib = 1 << 20;
        // Zeros deflate to a tiny part of their size, so a small download can state a large total.
        const QByteArray zeros(disk == QLatin1String("large") ? 130 * mib : 4 * mib, '\0');
        const QString download = zip_download({zip_builder::file(QStringLiteral("game"), "#!"),
                                               zip_builder::file(QStringLiteral("data/a.bin"), zeros),
                                               zip_builder::file(QStringLiteral("data/b.bin"), zeros)});
        // The 2 bytes are the program "#!", the rest the two files of zeros. The archive's own
        // size is read before the install, as a refused download is removed.
        const qint64 declared = 2 + 2 * zeros.size();
        const qint64 archive = QFileInfo(download).size();
        const QString dir = installer::folder(STABLE, QStringLiteral("1.0.0"));
        if (disk == QLatin1String("small"))
            service->free_space = [](const QString&) { return qint64(1) << 20; };
        // Plenty of room, so that a lack of space cannot be the reason for this row's refusal.
        if (disk == QLatin1String("large"))
            service->free_space = [](const QString&) { return qint64(1) << 40; };
        if (disk == QLatin1String("fills")) {
            // Room for it all when the archive is opened; then the disk has
            // room for 1 MiB, and the files past that cannot be written.
            service->free_space = [&](const QString&) {
                return QFileInfo::exists(dir + QStringLiteral("/data/a.bin")) ? qint64(0) : qint64(1) << 40;
            };
        }
        QSignalSpy failed(service.get(), &Installer::failed);
        QSignalSpy installed(service.get(), &Installer::installed);
        {
            // In the "fills" row a file cannot grow past 1 MiB, while the data files need 4 MiB
            // each; in the other rows the limit is far out of reach. It holds for this block, so
            // the whole extraction has to end inside it.
            const test_support::FileSizeLimit limit(disk == QLatin1String("fills") ? quint64(mib) : quint64(1) << 40);
            service->install(download,
                             release(STABLE, QStringLiteral("1.0.0"), QStringLiteral("zip"), QStringLiteral("game")));
            QVERIFY(extract_waiting());
        }
        QCOMPARE(installed.count(), 0);
        QCOMPARE(failed.count(), 1);
        // The archive message has no %1. The two-argument form of arg() fills the lowest numbers
        // found, so %2 gets the stated total and %3 the size of the archive.
        QString expected = message.contains(QLatin1String("%1"))
                               ? message.arg(QDir::toNativeSeparators(dir))
                               : message.arg(byte_size::text(declared), byte_size::text(archive));
        if (disk == QLatin1String("fills")) {
            // What is left to write depends on how far each file came.
            const QString sentence = failed.at(0).at(0).toString();
            const QString head = QStringLiteral("Not enough space in %1: ").arg(QDir::toNativeSeparators(dir));
            QVERIFY2(sentence.startsWith(head) && sentence.endsWith(QLatin1String(" more are needed.")),
                     qPrintable(sentence));
            Q_UNUSED(declared);
        } else {
            QCOMPARE(failed.at(0).at(0).toString(), expected);
        }
        // Some rows fail before and one in the middle of unpacking, yet none may leave an
        // extracted file behind.
        QCOMPARE(tree(dir), QStringList());
        QVERIFY(!QFileInfo::exists(download));
        QVERIFY(installer::version_of(STABLE).isEmpty());
    }

    void registry_not_saved_keeps_the_old_version_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("pck") << QStringLiteral("pck");
        QTest::newRow("zip") << QStringLiteral("zip");
    }
    void registry_not_saved_keeps_the_old_version()
    {
        QFETCH(QString, kind);
        service->install(write_file(download_path(QStringLiteral("v1.pck")), "one"),
                         release(STABLE, QStringLiteral("1.0.0"), QStringLiteral("pck")));
        // The exact bytes before the failed install, to show later that a half-written registry
        // did not replace them.
        const QByteArray saved = read_file(installer::default_registry());
        const QString download = kind == QLatin1String("zip")
                                     ? zip_download({zip_builder::file(QStringLiteral("game"), "#!")})
                                     : write_file(download_path(QStringLiteral("v2.pck")), "two");
        QSignalSpy failed(service.get(), &Installer::failed);
        QSignalSpy installed(service.get(), &Installer::installed);
        {
            // The registry does not fit into 16 bytes, while the programs of 2 and 3 bytes do. The
            // download is written before the limit holds, so saving the registry is the step that
            // fails.
            const test_support::FileSizeLimit full(16);
            service->install(download, release(STABLE, QStringLiteral("2.0.0"), kind, QStringLiteral("game")));
            QVERIFY(extract());
        }
        QCOMPARE(installed.count(), 0);
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.at(0).at(0).toString(),
                 QStringLiteral("Could not write %1.").arg(installer::default_registry()));
        QCOMPARE(read_file(installer::default_registry()), saved);
        QCOMPARE(installer::version_of(STABLE), QStringLiteral("1.0.0"));
        // Holds only if the old folder is removed after the new registry has been saved. Removing
        // it earlier would leave a registry that names a missing program.
        QCOMPARE(read_file(installer::program(STABLE)), QByteArray("one"));
    }

    // The games root reached by another name (a link to the same folder):
    // reinstalling the registered version must not remove what it just put there.
    void reinstall_through_another_name_of_the_root()
    {
        const QString real = data->file(QStringLiteral("real/Velmora Games"));
        const QString alias = data->file(QStringLiteral("alias"));
        QVERIFY(QDir().mkpath(real));
        // The link is to the parent folder, so "alias/Velmora Games" and "real/Velmora Games" are
        // one folder under two paths.
        QVERIFY(QFile::link(data->file(QStringLiteral("real")), alias));
        installer::use_root(real);
        service->install(write_file(download_path(QStringLiteral("a.pck")), "first"),
                         release(STABLE, QStringLiteral("1.0.0"), QStringLiteral("pck")));
        installer::use_root(alias + QStringLiteral("/Velmora Games"));
        QSignalSpy installed(service.get(), &Installer::installed);
        service->install(write_file(download_path(QStringLiteral("b.pck")), "second"),
                         release(STABLE, QStringLiteral("1.0.0"), QStringLiteral("pck")));
        QCOMPARE(installed.count(), 1);
        QCOMPARE(installer::version_of(STABLE), QStringLiteral("1.0.0"));
        // The recorded folder and the new one differ as text but are the same place. Taken for an
        // old version to clear away, it would go with the file just installed in it.
        QCOMPARE(read_file(installer::program(STABLE)), QByteArray("second"));
    }

    // A registry edited by hand (or damaged) may name any folder: only a
    // folder laid out as <root>/<channel>/<version> of its section is removed,
    // by an uninstall or by the install that replaces it.
    void registry_folder_outside_the_layout_is_kept_data()
    {
        QTest::addColumn<QString>("folder"); // relative to the user data folder; "" for no key
        QTest::addColumn<QString>("version");
        QTest::newRow("another folder") << QStringLiteral("documents") << QStringLiteral("1.0.0");
        // Removing this one would take the installed versions of every channel with it.
        QTest::newRow("the games root") << QStringLiteral("games") << QStringLiteral("1.0.0");
        QTest::newRow("the channel folder") << QStringLiteral("games/stable") << QStringLiteral("1.0.0");
        // Laid out as a version folder should be, but for another channel than the section that
        // records it.
        QTest::newRow("wrong channel") << QStringLiteral("games/early/1.0.0") << QStringLiteral("1.0.0");
        // Without a folder key the place is worked out from the version:
        // games/stable/../../documents ends in the documents folder.
        QTest::newRow("version leads out") << QString() << QStringLiteral("../../documents");
    }
    void registry_folder_outside_the_layout_is_kept()
    {
        QFETCH(QString, folder);
        QFETCH(QString, version);
        const QString keep = data->file(folder.isEmpty() ? QStringLiteral("documents") : folder)
                             + QStringLiteral("/keep.txt");
        write_file(keep, "keep");
        // Writes a registry with this one section in place of what was there. The install below
        // saves its own, so the same edit is made again before the uninstall.
        const auto edit = [&] {
            runtime::StateFile file;
            file.set_value(STABLE, QStringLiteral("version"), version);
            if (!folder.isEmpty())
                file.set_value(STABLE, QStringLiteral("folder"), data->file(folder));
            QVERIFY(file.save(installer::default_registry()));
        };
        edit();
        QSignalSpy installed(service.get(), &Installer::installed);
        service->install(write_file(download_path(QStringLiteral("v2.pck")), "two"),
                         release(STABLE, QStringLiteral("2.0.0"), QStringLiteral("pck")));
        QCOMPARE(installed.count(), 1);
        QCOMPARE(read_file(keep), QByteArray("keep"));

        edit();
        service->uninstall(STABLE);
        QCOMPARE(read_file(keep), QByteArray("keep"));
        // The section goes even though its folder is kept, so the channel can be installed afresh.
        QVERIFY(registry().sections().isEmpty());
    }

    void replacing_a_zip_build_removes_the_old_folder_over_frames()
    {
        QList<zip_builder::Item> items{zip_builder::file(QStringLiteral("game"), "#!")};
        for (int i = 0; i < 6; ++i)
            items << zip_builder::file(QStringLiteral("data/sub%1/file").arg(i), "x");
        service->install(zip_download(items),
                         release(STABLE, QStringLiteral("1.0.0"), QStringLiteral("zip"), QStringLiteral("game")));
        QVERIFY(extract());
        const QString v1 = installer::folder(STABLE, QStringLiteral("1.0.0"));
        // A file the archive did not contain: the removal has to go by what is on disk, not by
        // what was extracted.
        write_file(v1 + QStringLiteral("/.cache/shader"), "made by the game");
        const QString outside = data->file(QStringLiteral("keep"));
        write_file(outside + QStringLiteral("/keep.txt"), "keep");
        QVERIFY(QFile::link(outside, v1 + QStringLiteral("/data/link")));
        // A large file is shrunk before it goes; one with a second name
        // outside keeps its content there.
        const QByteArray large(100 * 1024, 'L');
        write_file(v1 + QStringLiteral("/data/large.pak"), large);
        write_file(outside + QStringLiteral("/shared.pak"), large);
        // A hard link: both names share one content, so shrinking the file under the name in the
        // old folder would destroy what the name outside still needs.
        QCOMPARE(::link(QFile::encodeName(outside + QStringLiteral("/shared.pak")).constData(),
                        QFile::encodeName(v1 + QStringLiteral("/data/shared.pak")).constData()),
                 0);

        QSignalSpy installed(service.get(), &Installer::installed);
        service->removal_helper.clear(); // the frames remove it themselves
        service->budget_ms = 0;          // one unit of the removal per frame
        service->workers = 0;            // and the extraction in the frames, to count them
        // The 100 KiB file is over this and is cut down in steps of 16 KiB, about six of them,
        // before its name goes.
        service->shrink_bytes = 16 * 1024;
        service->install(zip_download({zip_builder::file(QStringLiteral("game"), "#!2")}),
                         release(STABLE, QStringLiteral("2.0.0"), QStringLiteral("zip"), QStringLiteral("game")));
        int frames = 0;
        // Bounded, so that a removal that stops making progress fails the test instead of hanging
        // it.
        while (service->busy() && frames < 100) {
            clock->tick(1.0 / 60.0);
            ++frames;
            // The order under test: the registry names the new version first, then the old folder
            // goes, and the signal comes last.
            if (service->busy() && installer::version_of(STABLE) == QLatin1String("2.0.0")) {
                // Saved already; the old folder is still going, and nothing is announced yet.
                QCOMPARE(installed.count(), 0);
            }
        }
        QVERIFY(!service->busy());
        // Below the old folder lie 19 files, folders and links: the program, data with six
        // subfolders and their six files, the link, two packs, and .cache with its shader. The
        // folder itself and the steps of the large file come on top, so more than 20 frames must
        // pass.
        QVERIFY(frames > 20); // one entry of the old tree, or 16 KiB of the large file, per frame
        QCOMPARE(installed.count(), 1);
        QCOMPARE(installed.at(0), (QVariantList{STABLE, QStringLiteral("2.0.0")}));
        QVERIFY(!QFileInfo::exists(v1));
        QCOMPARE(tree(data->path() + QStringLiteral("/games/stable")), names({"2.0.0", "2.0.0/game"}));
        QCOMPARE(read_file(outside + QStringLiteral("/keep.txt")), QByteArray("keep")); // the link was not followed
        QCOMPARE(read_file(outside + QStringLiteral("/shared.pak")), large);
    }

    // Whoever removes a replaced folder (the helper process, or the frames
    // when there is none), links in it are removed, never followed, and the
    // registry stops recording it once the disk has settled.
    void a_replaced_folder_goes_without_following_links_data()
    {
        QTest::addColumn<bool>("helper");
        QTest::newRow("helper process") << true;
        QTest::newRow("frames") << false;
    }

    void a_replaced_folder_goes_without_following_links()
    {
        QFETCH(bool, helper);
        // The default is empty where the system offers no helper; that row then has nothing to
        // test.
        if (helper && Installer::default_removal_helper().isEmpty())
            QSKIP("no removal helper on this system");
        QList<zip_builder::Item> items{zip_builder::file(QStringLiteral("game"), "#!")};
        for (int i = 0; i < 30; ++i)
            items << zip_builder::file(QStringLiteral("data/sub%1/file").arg(i % 4), "x");
        service->install(zip_download(items),
                         release(STABLE, QStringLiteral("1.0.0"), QStringLiteral("zip"), QStringLiteral("game")));
        QVERIFY(extract());
        const QString v1 = installer::folder(STABLE, QStringLiteral("1.0.0"));
        const QString outside = data->file(QStringLiteral("keep"));
        write_file(outside + QStringLiteral("/keep.txt"), "keep");
        // A symbolic link to a folder outside: following it would remove keep.txt, while removing
        // the link leaves the folder alone.
        QVERIFY(QFile::link(outside, v1 + QStringLiteral("/data/link")));
        write_file(outside + QStringLiteral("/shared.pak"), "shared");
        QCOMPARE(::link(QFile::encodeName(outside + QStringLiteral("/shared.pak")).constData(),
                        QFile::encodeName(v1 + QStringLiteral("/data/shared.pak")).constData()),
                 0);

        // An empty helper makes the service remove the folder in its own frames. The other row
        // keeps the default it was built with.
        if (!helper)
            service->removal_helper.clear();
        QSignalSpy installed(service.get(), &Installer::installed);
        service->install(zip_download({zip_builder::file(QStringLiteral("game"), "#!2")}),
                         release(STABLE, QStringLiteral("2.0.0"), QStringLiteral("zip"), QStringLiteral("game")));
        QVERIFY(settle());
        QCOMPARE(installed.count(), 1);
        QVERIFY(!QFileInfo::exists(v1));
        QCOMPARE(read_file(outside + QStringLiteral("/keep.txt")), QByteArray("keep"));
        QCOMPARE(read_file(outside + QStringLiteral("/shared.pak")), QByteArray("shared"));
        // The folder is gone, but its path is still recorded. Had the machine stopped before the
        // disk took the removal, the next start would know what to look for.
        QCOMPARE(registry().value(STABLE, QStringLiteral("removing")).toList(), QVariantList{v1});
        // Half a second past the time the record is kept, so that the clock is surely beyond it.
        clock->advance(Installer::FORGET_REMOVAL_SECONDS + 0.5, 0.5);
        QVERIFY(!registry().has_key(STABLE, QStringLiteral("removing")));
        QCOMPARE(installer::version_of(STABLE), QStringLiteral("2.0.0"));
    }

    // The launcher quits while a replaced folder is being removed: the
    // registry still records it, and the next start finishes the removal.
    void a_removal_cut_short_is_finished_at_the_next_start()
    {
        // The old tree has 42 entries: the program, the data folder and 40 files. That leaves room
        // to stop while a good part is still there.
        QList<zip_builder::Item> items{zip_builder::file(QStringLiteral("game"), "#!")};
        for (int i = 0; i < 40; ++i)
            items << zip_builder::file(QStringLiteral("data/file%1").arg(i), "x");
        service->install(zip_download(items),
                         release(STABLE, QStringLiteral("1.0.0"), QStringLiteral("zip"), QStringLiteral("game")));
        QVERIFY(extract());
        const QString v1 = installer::folder(STABLE, QStringLiteral("1.0.0"));
        service->removal_helper.clear();
        service->budget_ms = 0; // one unit of the removal per frame
        service->workers = 0;   // and the extraction in the frames, to count them
        service->install(zip_download({zip_builder::file(QStringLiteral("game"), "#!2")}),
                         release(STABLE, QStringLiteral("2.0.0"), QStringLiteral("zip"), QStringLiteral("game")));
        // Stops once fewer than 30 of the 42 are left and the new version is registered, so the
        // removal has begun but not ended. With one unit per frame, 200 frames are ample.
        QVERIFY(test_support::run_frames_until(
            *clock, [&] { return installer::version_of(STABLE) == QLatin1String("2.0.0") && tree(v1).size() < 30; },
            200));
        QVERIFY(service->busy());
        service.reset(); // the launcher quits
        QVERIFY(!tree(v1).isEmpty());
        QCOMPARE(registry().value(STABLE, QStringLiteral("removing")).toList(), QVariantList{v1});

        // Built with the default helper, budget and workers, so finishing the removal does not
        // depend on the settings of the run before.
        service = std::make_unique<Installer>(*clock);
        QSignalSpy installed(service.get(), &Installer::installed);
        // settle() runs no frame while the service is idle, so one is run here to let the new
        // service take up what the registry records.
        clock->tick(1.0 / 60.0);
        QVERIFY(settle());
        QVERIFY(!QFileInfo::exists(v1));
        clock->advance(Installer::FORGET_REMOVAL_SECONDS + 0.5, 0.5);
        QVERIFY(!registry().has_key(STABLE, QStringLiteral("removing")));
        QCOMPARE(tree(data->path() + QStringLiteral("/games/stable")), names({"2.0.0", "2.0.0/game"}));
        // Finishing an old removal is no install and must not be announced as one.
        QCOMPARE(installed.count(), 0);
        QCOMPARE(installer::version_of(STABLE), QStringLiteral("2.0.0"));
    }

    // Only a version folder that no channel has installed is removed as a
    // leftover; anything else a registry records is kept.
    void leftovers_the_registry_cannot_vouch_for_are_kept_data()
    {
        QTest::addColumn<QString>("recorded"); // relative to the user data folder
        QTest::newRow("another folder") << QStringLiteral("documents");
        QTest::newRow("the channel folder") << QStringLiteral("games/stable");
        // Has the form of a version folder, but the section recording it is that of the stable
        // channel.
        QTest::newRow("another channel's folder") << QStringLiteral("games/early/1.0.0");
        // The strictest row: the folder is this channel's own and well formed, and is kept because
        // it is the version in use.
        QTest::newRow("the installed version") << QStringLiteral("games/stable/2.0.0");
    }

    void leftovers_the_registry_cannot_vouch_for_are_kept()
    {
        QFETCH(QString, recorded);
        service->install(write_file(download_path(QStringLiteral("v2.pck")), "two"),
                         release(STABLE, QStringLiteral("2.0.0"), QStringLiteral("pck")));
        const QString keep = data->file(recorded) + QStringLiteral("/keep.txt");
        write_file(keep, "keep");
        runtime::StateFile file = registry();
        // Adds the record to the registry the install saved, so the channel still counts as
        // installed when the next service starts.
        file.set_value(STABLE, QStringLiteral("removing"), QVariantList{data->file(recorded)});
        QVERIFY(file.save(installer::default_registry()));

        service = std::make_unique<Installer>(*clock);
        // extract() may return after a single frame. A further frame and wait follow, so that a
        // removal begun late would still be seen.
        QVERIFY(extract());
        clock->tick(1.0 / 60.0);
        QVERIFY(extract());
        QCOMPARE(read_file(keep), QByteArray("keep"));
        QCOMPARE(read_file(installer::program(STABLE)), QByteArray("two"));
    }

    void reinstalling_a_version_empties_its_folder_first()
    {
        service->install(zip_download({zip_builder::file(QStringLiteral("game"), "#!"),
                                       zip_builder::file(QStringLiteral("old.dat"), "old")}),
                         release(STABLE, QStringLiteral("1.0.0"), QStringLiteral("zip"), QStringLiteral("game")));
        QVERIFY(extract());
        const QString dir = installer::folder(STABLE, QStringLiteral("1.0.0"));
        // Not part of the archive, so it would outlive a reinstall that replaced just the files it
        // knows.
        write_file(dir + QStringLiteral("/.cache/shader"), "made by the game");

        QSignalSpy installed(service.get(), &Installer::installed);
        service->install(zip_download({zip_builder::file(QStringLiteral("game"), "#!2"),
                                       zip_builder::file(QStringLiteral("new.dat"), "new")}),
                         release(STABLE, QStringLiteral("1.0.0"), QStringLiteral("zip"), QStringLiteral("game")));
        QVERIFY(extract());
        QCOMPARE(installed.count(), 1);
        QCOMPARE(tree(dir), names({"game", "new.dat"}));
        QCOMPARE(read_file(dir + QStringLiteral("/game")), QByteArray("#!2"));

        // The folder is emptied before the kind is looked at.
        QSignalSpy failed(service.get(), &Installer::failed);
        // The version folder is already empty when the kind turns out to be unknown. The program
        // is gone with it, so the channel no longer counts as installed, but the download stays.
        service->install(write_file(download_path(QStringLiteral("odd.bin")), "?"),
                         release(STABLE, QStringLiteral("1.0.0"), QStringLiteral("deb")));
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.at(0).at(0).toString(),
                 QStringLiteral("This launcher cannot install \"deb\" builds. Update the launcher."));
        QVERIFY(QFileInfo(dir).isDir());
        QCOMPARE(tree(dir), QStringList());
        QCOMPARE(installer::version_of(STABLE), QString());
        QVERIFY(QFileInfo::exists(download_path(QStringLiteral("odd.bin"))));
    }

    void invalid_release_data()
    {
        QTest::addColumn<QString>("channel");
        QTest::addColumn<QString>("version");
        // The channel and the version become folder names below the games root, so a value that is
        // empty, leads elsewhere or has a character some system treats specially is refused
        // everywhere, whatever system the test runs on.
        QTest::newRow("no channel") << QString() << QStringLiteral("1.0.0");
        QTest::newRow("no version") << STABLE << QString();
        QTest::newRow("leading space") << STABLE << QStringLiteral(" 1.0.0");
        QTest::newRow("trailing space") << STABLE << QStringLiteral("1.0.0 ");
        QTest::newRow("slash") << STABLE << QStringLiteral("1/0");
        QTest::newRow("backslash") << STABLE << QStringLiteral("1\\0");
        QTest::newRow("colon") << STABLE << QStringLiteral("C:1");
        QTest::newRow("quote") << STABLE << QStringLiteral("1\"0");
        QTest::newRow("percent") << STABLE << QStringLiteral("%APPDATA%");
        QTest::newRow("star") << STABLE << QStringLiteral("1*");
        QTest::newRow("parent") << STABLE << QStringLiteral("..");
        QTest::newRow("current") << STABLE << QStringLiteral(".");
        // Windows drops a name's trailing dots: "..." would be the channel
        // folder, "1.0." the folder of "1.0".
        QTest::newRow("only dots") << STABLE << QStringLiteral("...");
        QTest::newRow("trailing dot") << STABLE << QStringLiteral("1.0.");
    }
    void invalid_release()
    {
        QFETCH(QString, channel);
        QFETCH(QString, version);
        // Used here just to build the path games/stable/keep/me. Were "." or ".." taken as a
        // version, emptying that folder would take this file along and the comparison at the end
        // would show it.
        write_file(installer::folder(STABLE, QStringLiteral("keep/me")), "x");
        const QString download = write_file(download_path(QStringLiteral("game.pck")), "pack");
        const QStringList before = tree(data->path());
        QSignalSpy failed(service.get(), &Installer::failed);
        service->install(download, release(channel, version, QStringLiteral("pck")));
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("The server sent an invalid release."));
        // The whole data folder is unchanged: no version folder made, nothing emptied, the
        // download still in place.
        QCOMPARE(tree(data->path()), before);
    }

    void install_failures_keep_the_download_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("message");
        // Begins with the letters a zip file begins with, but has no directory of entries, so
        // looking at the first bytes would not be enough to refuse it.
        QTest::newRow("not an archive") << QStringLiteral("zip") << QByteArray("PK this is no archive")
                                        << QStringLiteral("The download is not a valid archive.");
        // Empty content means that the download is not written at all, so there is nothing to move
        // into place.
        QTest::newRow("appimage not there")
            << QStringLiteral("appimage") << QByteArray() << QStringLiteral("Could not move the game into place.");
        QTest::newRow("pck not there") << QStringLiteral("pck") << QByteArray()
                                       << QStringLiteral("Could not move the game into place.");
    }
    void install_failures_keep_the_download()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        const QString download = download_path(QStringLiteral("build"));
        if (!content.isEmpty())
            write_file(download, content);
        QSignalSpy failed(service.get(), &Installer::failed);
        service->install(download, release(STABLE, QStringLiteral("1.0.0"), kind, QStringLiteral("game")));
        // These failures are reported inside the call; no frame has run so far.
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.at(0).at(0).toString(), message);
        QVERIFY(!service->busy());
        QCOMPARE(QFileInfo::exists(download), !content.isEmpty());
        QCOMPARE(tree(installer::folder(STABLE, QStringLiteral("1.0.0"))), QStringList());
        // The version folder has been made by then and stays, empty. tree() alone could not tell
        // that from a missing folder.
        QVERIFY(QFileInfo(installer::folder(STABLE, QStringLiteral("1.0.0"))).isDir());
        QVERIFY(!QFileInfo::exists(installer::default_registry()));
    }

    void write_failure_aborts()
    {
        // "a" is unpacked as a file, so "a/b" would need a folder where that file is. The failure
        // is one of writing, not of the archive.
        const QString download = zip_download({zip_builder::file(QStringLiteral("a"), "file"),
                                               zip_builder::file(QStringLiteral("a/b"), "under a file"),
                                               zip_builder::file(QStringLiteral("game"), "#!")});
        QSignalSpy failed(service.get(), &Installer::failed);
        service->install(download,
                         release(STABLE, QStringLiteral("1.0.0"), QStringLiteral("zip"), QStringLiteral("game")));
        QVERIFY(extract());
        const QString dir = installer::folder(STABLE, QStringLiteral("1.0.0"));
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.at(0).at(0).toString(),
                 QStringLiteral("Could not write %1.").arg(dir + QStringLiteral("/a/b")));
        // The first file stays and the program after the failing entry is not written: the
        // extraction stops where it fails. The download is kept for another attempt.
        QCOMPARE(tree(dir), names({"a"}));
        QVERIFY(QFileInfo::exists(download));
        QVERIFY(!QFileInfo::exists(installer::default_registry()));
        // Further frames must not report the same failure a second time.
        clock->advance(0.1);
        QCOMPARE(failed.count(), 1);
    }

    // Extracted by worker threads, an archive gives the tree the frames'
    // own extraction gives (names, contents, modes), and a hostile one fails
    // with the same sentence, installing nothing.
    void workers_extract_as_the_frames_do_data()
    {
        QTest::addColumn<QString>("archive");
        QTest::addColumn<bool>("installs");
        QTest::newRow("many files in folders, an empty folder, a program") << "many" << true;
        QTest::newRow("unsafe names among safe ones") << "unsafe" << true;
        QTest::newRow("one name twice: the later wins") << "twice" << true;
        QTest::newRow("a file where a later entry needs a folder") << "file under a file" << false;
        QTest::newRow("an entry whose data is damaged") << "damaged" << false;
        QTest::newRow("an entry longer than it says") << "longer" << false;
        QTest::newRow("an entry shorter than it says") << "shorter" << false;
    }
    void workers_extract_as_the_frames_do()
    {
        QFETCH(QString, archive);
        QFETCH(bool, installs);
        // 7 times 90 * 1024 gives 645120 bytes, a text that is easy to find again in the archive
        // as long as it is stored and not deflated.
        const QByteArray marker = QByteArray("MARKER-").repeated(90 * 1024);
        QList<zip_builder::Item> items{zip_builder::file(QStringLiteral("bin/game"), "#!", 0100755),
                                       zip_builder::file(QStringLiteral("bin/tool"), "#!tool", 0100755)};
        // The files are spread over seven folders, data/0 to data/6, and hold the square of their
        // number, so a mixed-up content would show.
        for (int i = 0; i < 120; ++i)
            items << zip_builder::file(QStringLiteral("data/%1/file%2.bin").arg(i % 7).arg(i),
                                       QByteArray::number(i * i));
        items << zip_builder::folder(QStringLiteral("empty/"));
        if (archive == QLatin1String("unsafe")) {
            for (const char* name : {"../escape", "/absolute", "c:/drive", "a/../b", "x..y"})
                items << zip_builder::file(QString::fromLatin1(name), "bad");
        }
        if (archive == QLatin1String("file under a file")) {
            // Both are put in front, the second one last, so the archive starts with "a" and then
            // "a/b".
            items.prepend(zip_builder::file(QStringLiteral("a/b"), "under a file"));
            items.prepend(zip_builder::file(QStringLiteral("a"), "file"));
        }
        if (archive == QLatin1String("twice")) {
            // File 0 lies in data/0 and file 1 in data/1, so these repeat earlier names; the
            // second does so only once the "." is dropped. Workers must still let the later entry
            // win.
            items << zip_builder::file(QStringLiteral("data/0/file0.bin"), "second");
            items << zip_builder::file(QStringLiteral("data/./1/file1.bin"), "third");
        }
        items << zip_builder::Item{QStringLiteral("data/marker.bin"), marker, 0100644,
                                   archive == QLatin1String("damaged")};
        // What each way of extracting leaves: the sentence, and every path
        // below the version folder with its content and whether it runs.
        const auto extract_with = [&](int workers) -> std::pair<QString, QStringList> {
            // Built anew for each way of extracting, since a successful install removes its
            // download.
            const QString download = zip_download(items);
            if (archive == QLatin1String("damaged")) {
                QByteArray bytes = read_file(download);
                // Position 300 is 42 times "MARKER-" and 6 more, a dash, so the byte does change.
                // It lies in the data and not in a header, which leaves the checksum to tell.
                bytes[bytes.indexOf(marker) + 300] = 'X';
                write_file(download, bytes);
            }
            if (archive == QLatin1String("longer"))
                set_declared_size(download, "data/marker.bin", 1000);
            if (archive == QLatin1String("shorter"))
                set_declared_size(download, "data/marker.bin", 8 << 20);
            service->workers = workers;
            QSignalSpy failed(service.get(), &Installer::failed);
            service->install(
                download, release(STABLE, QStringLiteral("1.0.0"), QStringLiteral("zip"), QStringLiteral("bin/game")));
            // A lambda that returns a value cannot use QVERIFY, so running out of time is handed
            // back as a sentence of its own.
            if (!extract_waiting())
                return {QStringLiteral("never ended"), {}};
            const QString dir = installer::folder(STABLE, QStringLiteral("1.0.0"));
            QStringList seen;
            for (const QString& path : tree(dir)) {
                const QString full = dir + QLatin1Char('/') + path;
                // A folder reads as "empty/", a file as its path and its first 16 bytes in hex,
                // with " runs" added if it is executable. A folder's execute bit is left out.
                seen << path
                            + (QFileInfo(full).isDir() ? QStringLiteral("/")
                                                       : QString::fromLatin1(" " + read_file(full).left(16).toHex()))
                            + (executable(full) && !QFileInfo(full).isDir() ? QStringLiteral(" runs") : QString());
            }
            if (!installs) // nothing but what a failure leaves may differ: the sentence counts
                seen.clear();
            return {failed.isEmpty() ? QString() : failed.first().at(0).toString(), seen};
        };
        // With no workers the frames do the extraction, and their result is the measure for the
        // three workers below.
        const auto in_frames = extract_with(0);
        // Clears the first result, so the second run installs from scratch like the first and does
        // not replace a version.
        service->uninstall(STABLE);
        const auto by_workers = extract_with(3);
        QCOMPARE(by_workers.first, in_frames.first);
        QCOMPARE(by_workers.second, in_frames.second);
        // An empty sentence means that no failure was reported, which must be so in the rows that
        // install and in no others.
        QCOMPARE(in_frames.first.isEmpty(), installs);
        // 23 21 74 6f 6f 6c are the bytes of "#!tool". The line proves that the lists hold real
        // contents and modes, as two empty lists would be equal as well.
        if (installs)
            QVERIFY(in_frames.second.contains(QStringLiteral("bin/tool 2321746f6f6c runs")));
    }

    // A damaged entry fails the install. Its size must be exactly what the
    // archive states: more is how an archive of a few kilobytes fills a disk.
    void damaged_entry_is_not_installed_data()
    {
        QTest::addColumn<int>("declared"); // 0: the size is right, a byte of the data is wrong
        QTest::newRow("checksum wrong") << 0;
        QTest::newRow("stated smaller") << 1000;
        QTest::newRow("stated larger") << 8 * 1024 * 1024;
    }
    void damaged_entry_is_not_installed()
    {
        QFETCH(int, declared);
        // 4300800 bytes, more than the 1000 of one row and less than the 8 MiB of the other.
        const QByteArray marker = QByteArray("MARKER-").repeated(600 * 1024);
        // Stored, so the damaged byte can be found; compressed otherwise, as
        // the reader then takes whatever size the data inflates to.
        const QString download = zip_download(
            {zip_builder::Item{QStringLiteral("data.bin"), marker, 0100644, declared == 0},
             zip_builder::file(QStringLiteral("game"), "#!")});
        if (declared == 0) {
            QByteArray bytes = read_file(download);
            const qsizetype at = bytes.indexOf(marker);
            // Found only if the entry is stored; a deflated one would not hold the text in the
            // open.
            QVERIFY(at >= 0);
            // Byte 300 of the text is a dash, so this changes the content but not its length, and
            // the checksum no longer fits.
            bytes[at + 300] = 'X';
            write_file(download, bytes);
        } else {
            set_declared_size(download, "data.bin", quint32(declared));
        }
        // The entry takes 66 slices of 64 KiB, so a fault at its end shows long after the first
        // bytes are on disk.
        service->slice_bytes = 64 * 1024;

        QSignalSpy failed(service.get(), &Installer::failed);
        QSignalSpy installed(service.get(), &Installer::installed);
        service->install(download,
                         release(STABLE, QStringLiteral("1.0.0"), QStringLiteral("zip"), QStringLiteral("game")));
        // The stored archive is large enough to be listed outside the frame.
        QVERIFY(extract_waiting());
        QCOMPARE(installed.count(), 0);
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("The download is not a valid archive."));
        // The archive failed, not the choice of program, so the download stays and the channel is
        // not registered.
        QVERIFY(QFileInfo::exists(download));
        QVERIFY(!QFileInfo::exists(installer::default_registry()));
        // A stated 1000 bytes allow at most 1000 on disk; with 8 MiB stated the bound is the
        // 4300800 bytes the data has. A file that does not exist counts as 0.
        if (declared > 0) // nothing beyond the stated size was written
            QVERIFY(QFileInfo(installer::folder(STABLE, QStringLiteral("1.0.0")) + QStringLiteral("/data.bin")).size()
                    <= qMin<qint64>(declared, marker.size()));
    }

    void large_entry_streams_over_frames()
    {
        QByteArray big(300 * 1024 + 17, Qt::Uninitialized);
        // A fixed seed gives the same bytes in each run. Noise also makes a slice that is lost or
        // written twice show in the comparison at the end.
        QRandomGenerator generator(7);
        for (char& byte : big)
            byte = char(generator.bounded(256));
        const QString download = zip_download({zip_builder::file(QStringLiteral("small1"), "one"),
                                               zip_builder::file(QStringLiteral("data/big.bin"), big),
                                               zip_builder::file(QStringLiteral("game"), "#!")});
        service->budget_ms = 0; // one slice per frame
        service->workers = 0;   // in the frames
        service->slice_bytes = 16 * 1024;
        QSignalSpy progressed(service.get(), &Installer::progressed);
        QSignalSpy installed(service.get(), &Installer::installed);
        service->install(download,
                         release(STABLE, QStringLiteral("1.0.0"), QStringLiteral("zip"), QStringLiteral("game")));
        QVERIFY(service->busy());
        // The listing is read within the call, in the archive's order, so the names are known
        // before anything is unpacked.
        QCOMPARE(service->zip_files(), names({"small1", "data/big.bin", "game"}));
        QCOMPARE(progressed.count(), 0); // extraction starts with the next frame

        // Rounds up: 307217 bytes in slices of 16384 make 18 full ones and one of 12305, 19 in
        // all.
        const qint64 slices = (big.size() + service->slice_bytes - 1) / service->slice_bytes;
        QVERIFY(extract());
        QCOMPARE(installed.count(), 1);
        // One event per frame, entries counted only once they are written whole.
        QVERIFY(progressed.count() >= slices);
        qint64 previous = 0;
        for (const QList<QVariant>& event : progressed) {
            // The first number counts finished entries and may stand still while the large one is
            // written, but must not go back. The second is the number of entries, 3 throughout.
            QVERIFY(event.at(0).toLongLong() >= previous);
            QCOMPARE(event.at(1).toLongLong(), qint64(3));
            previous = event.at(0).toLongLong();
        }
        QCOMPARE(progressed.last(), (QVariantList{qint64(3), qint64(3)}));
        // While big.bin is written, small1 is the one finished entry, so the count stays at 1. The
        // last slice completes the entry, hence at least 19 - 1 = 18 such events.
        QVERIFY(std::count_if(progressed.begin(), progressed.end(),
                              [](const QList<QVariant>& event) { return event.at(0).toLongLong() == 1; })
                >= slices - 1);
        // One past the last entry, which is how a finished extraction reads.
        QCOMPARE(service->zip_index(), qint64(3));
        QCOMPARE(read_file(installer::folder(STABLE, QStringLiteral("1.0.0")) + QStringLiteral("/data/big.bin")), big);
    }

    // A large entry is written into disk space set aside for it (the frames
    // wait until it is), and keeps no more space than its data takes, also
    // when it turns out shorter than the archive states.
    void large_entries_keep_only_their_space_data()
    {
        QTest::addColumn<int>("declared"); // 0: the size is right
        QTest::newRow("whole") << 0;
        QTest::newRow("stated larger") << 8 * 1024 * 1024;
    }
    void large_entries_keep_only_their_space()
    {
        QFETCH(int, declared);
        // Five bytes over 3 MiB, so the end of the data falls inside a disk block.
        QByteArray big(3 * 1024 * 1024 + 5, Qt::Uninitialized);
        QRandomGenerator generator(11);
        for (char& byte : big)
            byte = char(generator.bounded(256));
        const QString download = zip_download(
            {zip_builder::file(QStringLiteral("data.bin"), big), zip_builder::file(QStringLiteral("game"), "#!")});
        if (declared > 0)
            set_declared_size(download, "data.bin", quint32(declared));
        // The entry is well above this size, so space is set aside for it before it is written.
        service->reserve_bytes = 64 * 1024; // space set aside, as the frames' extraction does
        service->workers = 0;
        service->slice_bytes = 256 * 1024;
        service->budget_ms = 0;
        QSignalSpy installed(service.get(), &Installer::installed);
        service->install(download,
                         release(STABLE, QStringLiteral("1.0.0"), QStringLiteral("zip"), QStringLiteral("game")));
        QVERIFY(extract_waiting());
        // The row that states 8 MiB fails, as the data ends after about 3 MiB. Its file stays
        // behind and is measured all the same.
        QCOMPARE(installed.count(), declared == 0 ? 1 : 0);

        const QString path = installer::folder(STABLE, QStringLiteral("1.0.0")) + QStringLiteral("/data.bin");
        if (declared == 0)
            QCOMPARE(read_file(path), big);
        // The word struct is needed, because stat is also the name of the function called next.
        struct stat status {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &status), 0);
        // st_blocks counts units of 512 bytes, whatever the block size of the disk.
        const qint64 taken = qint64(status.st_blocks) * 512;
        // Whole blocks of the data, and at most a few for the file's own bookkeeping.
        QVERIFY2(taken <= (qint64(status.st_size) + 4095) / 4096 * 4096 + 64 * 1024,
                 qPrintable(QStringLiteral("%1 bytes of disk for %2").arg(taken).arg(status.st_size)));
    }

    // After a large extraction the disk takes what was written before the
    // registry names the build; the install then ends as any other, once.
    void a_large_extraction_settles_before_it_counts_data()
    {
        QTest::addColumn<qint64>("settle_bytes");
        // With a threshold of 0 even the 5002 bytes of this archive are enough to wait for the
        // disk; the default of the other row is not reached.
        QTest::newRow("settles first") << qint64(0);
        QTest::newRow("too small to settle") << Installer::SETTLE_BYTES;
    }
    void a_large_extraction_settles_before_it_counts()
    {
        QFETCH(qint64, settle_bytes);
        service->settle_bytes = settle_bytes;
        const QString download = zip_download({zip_builder::file(QStringLiteral("data/a.bin"), QByteArray(5000, 'a')),
                                               zip_builder::file(QStringLiteral("game"), "#!")});
        QSignalSpy installed(service.get(), &Installer::installed);
        QSignalSpy failed(service.get(), &Installer::failed);
        service->install(download,
                         release(STABLE, QStringLiteral("1.0.0"), QStringLiteral("zip"), QStringLiteral("game")));
        QVERIFY(extract_waiting());
        // Waiting for the disk adds a step between the extraction and the end, which must not
        // announce the install twice or lose it.
        QCOMPARE(installed.count(), 1);
        QCOMPARE(failed.count(), 0);
        QCOMPARE(installer::version_of(STABLE), QStringLiteral("1.0.0"));
        QCOMPARE(read_file(installer::folder(STABLE, QStringLiteral("1.0.0")) + QStringLiteral("/data/a.bin")),
                 QByteArray(5000, 'a'));
    }

    // A large download goes by the removal helper, outside the frame; a
    // small one (or any, without a helper) at once. Either way nothing of it
    // stays in the downloads folder.
    void the_installed_download_is_removed_data()
    {
        QTest::addColumn<bool>("helper");
        QTest::addColumn<qint64>("shrink_bytes");
        QTest::newRow("large, by the helper") << true << qint64(1024);
        QTest::newRow("small, at once") << true << Installer::SHRINK_BYTES;
        QTest::newRow("no helper") << false << qint64(1024);
    }
    void the_installed_download_is_removed()
    {
        QFETCH(bool, helper);
        QFETCH(qint64, shrink_bytes);
        if (helper && Installer::default_removal_helper().isEmpty())
            QSKIP("this system has no removal helper");
        // Without a helper the service has to remove the download itself, even when it is over the
        // size limit set here.
        if (!helper)
            service->removal_helper.clear();
        service->shrink_bytes = shrink_bytes;
        const QString download = zip_download(
            {zip_builder::file(QStringLiteral("game"), "#!"),
             zip_builder::file(QStringLiteral("data.pak"), QByteArray(64 * 1024, 'd'))});
        QSignalSpy installed(service.get(), &Installer::installed);
        service->install(download,
                         release(STABLE, QStringLiteral("1.0.0"), QStringLiteral("zip"), QStringLiteral("game")));
        QVERIFY(extract());
        QCOMPARE(installed.count(), 1);
        // The download is gone under its own name as soon as the service is idle. The folder is
        // then watched as a whole, hidden names included, because a helper in a process of its own
        // may need longer.
        QVERIFY(!QFileInfo::exists(download));
        const QDir downloads(installer::downloads_dir());
        QVERIFY(test_support::wait_for_io(
            [&] {
                clock->tick(1.0 / 60.0);
                return downloads.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty();
            },
            10000));
    }

    void whole_archive_in_one_frame_within_budget()
    {
        QList<zip_builder::Item> items;
        for (int i = 0; i < 50; ++i)
            items << zip_builder::file(QStringLiteral("f%1").arg(i), QByteArray::number(i));
        items << zip_builder::file(QStringLiteral("game"), "#!");
        QSignalSpy progressed(service.get(), &Installer::progressed);
        service->workers = 0; // extracted in the frames
        service->install(zip_download(items),
                         release(STABLE, QStringLiteral("1.0.0"), QStringLiteral("zip"), QStringLiteral("game")));
        // Set after install() and before the first tick, which is in time, as the extraction
        // starts with the next frame. Ten seconds are more than these small files need.
        service->budget_ms = 10'000;
        clock->tick(1.0 / 60.0);
        QVERIFY(!service->busy());
        // Progress is reported once per frame and not once per entry: 50 files and the program are
        // done together.
        QCOMPARE(progressed.count(), 1);
        QCOMPARE(progressed.at(0), (QVariantList{qint64(51), qint64(51)}));
    }

    void an_archive_opened_aside_installs_alike_data()
    {
        QTest::addColumn<bool>("aside");
        QTest::addColumn<bool>("archive");
        QTest::newRow("opened in the call") << false << true;
        QTest::newRow("opened aside") << true << true;
        QTest::newRow("not an archive, opened in the call") << false << false;
        QTest::newRow("not an archive, opened aside") << true << false;
    }
    // A large archive's listing is read outside the frame: only the first
    // frames wait for it, and a file that is no archive fails in one of them.
    void an_archive_opened_aside_installs_alike()
    {
        QFETCH(bool, aside);
        QFETCH(bool, archive);
        const QString download = archive
                                     ? zip_download({zip_builder::folder(QStringLiteral("bin/")),
                                                     zip_builder::file(QStringLiteral("bin/game"), "#!", 0100755),
                                                     zip_builder::file(QStringLiteral("data/a.txt"), "alpha")})
                                     : write_file(download_path(QStringLiteral("build.zip")), "PK this is no archive");
        // A threshold of 0 sends an archive of whatever size aside, and the largest number keeps
        // this one in the call, so both ways are tested with the same small file.
        service->open_aside_bytes = aside ? 0 : std::numeric_limits<qint64>::max();
        QSignalSpy installed(service.get(), &Installer::installed);
        QSignalSpy failed(service.get(), &Installer::failed);
        service->install(download,
                         release(STABLE, QStringLiteral("1.0.0"), QStringLiteral("zip"), QStringLiteral("bin/game")));
        // Opened in the call, a file that is no archive fails before install() returns. Opened
        // aside, it leaves the service busy and fails in a later frame.
        QCOMPARE(failed.count(), !archive && !aside ? 1 : 0);
        QCOMPARE(service->busy(), archive || aside);

        QVERIFY(test_support::run_frames_with_io(*clock, [&] { return !service->busy(); }));
        QCOMPARE(installed.count(), archive ? 1 : 0);
        QCOMPARE(failed.count(), archive ? 0 : 1);
        const QString dir = installer::folder(STABLE, QStringLiteral("1.0.0"));
        if (!archive) {
            QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("The download is not a valid archive."));
            QVERIFY(QFileInfo::exists(download));
            QCOMPARE(tree(dir), QStringList());
            return;
        }
        // These are the archive's own entries: "bin/" is one, with its slash, while data has none
        // and shows up only in the tree.
        QCOMPARE(service->zip_files(), names({"bin/", "bin/game", "data/a.txt"}));
        QCOMPARE(tree(dir), names({"bin", "bin/game", "data", "data/a.txt"}));
        QCOMPARE(read_file(dir + QStringLiteral("/data/a.txt")), QByteArray("alpha"));
        QVERIFY(executable(dir + QStringLiteral("/bin/game")));
        QCOMPARE(installer::version_of(STABLE), QStringLiteral("1.0.0"));
    }

    // An installer that goes while it reads a listing waits for it and frees
    // it; the download is left whole for the next install.
    void an_install_left_while_its_archive_opens_is_taken_up_again()
    {
        const QString download = zip_download({zip_builder::file(QStringLiteral("game"), "#!")});
        service->open_aside_bytes = 0;
        service->install(download,
                         release(STABLE, QStringLiteral("1.0.0"), QStringLiteral("zip"), QStringLiteral("game")));
        QVERIFY(service->busy());
        // The new service is built before the old one is destroyed, and the assignment ends only
        // when the old one has let go of the archive. The second install therefore finds the file
        // free.
        service = std::make_unique<Installer>(*clock);
        QSignalSpy installed(service.get(), &Installer::installed);
        service->install(download,
                         release(STABLE, QStringLiteral("1.0.0"), QStringLiteral("zip"), QStringLiteral("game")));
        QVERIFY(extract());
        QCOMPARE(installed.count(), 1);
        QCOMPARE(read_file(installer::folder(STABLE, QStringLiteral("1.0.0")) + QStringLiteral("/game")),
                 QByteArray("#!"));
    }

    void entries_become_regular_files()
    {
        const QString download = zip_download({
            zip_builder::file(QStringLiteral("link"), "/etc/passwd", 0120777),
            zip_builder::file(QStringLiteral("tool"), "#!", 0100755),
            zip_builder::file(QStringLiteral("setuid"), "#!", 0104755),
            zip_builder::file(QStringLiteral("notes"), "text", 0100644),
            zip_builder::file(QStringLiteral("game"), "#!"),
        });
        service->install(download,
                         release(STABLE, QStringLiteral("1.0.0"), QStringLiteral("zip"), QStringLiteral("game")));
        QVERIFY(extract());
        const QString dir = installer::folder(STABLE, QStringLiteral("1.0.0"));
        const QFileInfo link(dir + QStringLiteral("/link"));
        QVERIFY(!link.isSymLink());
        QVERIFY(link.isFile());
        // What would have been the target of the link is plain content here, so nothing can be
        // reached through it.
        QCOMPARE(read_file(link.filePath()), QByteArray("/etc/passwd"));
        QVERIFY(executable(dir + QStringLiteral("/tool")));
        QVERIFY(!executable(dir + QStringLiteral("/notes")));
        // Asked of the system directly, because the permissions Qt reports do not include the
        // setuid and setgid bits.
        struct stat status {};
        QCOMPARE(::stat(QFile::encodeName(dir + QStringLiteral("/setuid")).constData(), &status), 0);
        QVERIFY(status.st_mode & S_IXUSR);
        QCOMPARE(status.st_mode & (S_ISUID | S_ISGID), mode_t(0));
    }

    void uninstall_removes_folder_and_section()
    {
        service->install(write_file(download_path(QStringLiteral("s.pck")), "s"),
                         release(STABLE, QStringLiteral("1.0.0"), QStringLiteral("pck")));
        service->install(write_file(download_path(QStringLiteral("e.pck")), "e"),
                         release(EARLY, QStringLiteral("2.0.0"), QStringLiteral("pck")));
        // Takes away the folder and the section within the call and leaves the other channel
        // alone.
        service->uninstall(STABLE);
        QVERIFY(!QFileInfo::exists(installer::folder(STABLE, QStringLiteral("1.0.0"))));
        QCOMPARE(registry().sections(), QStringList{EARLY});
        QCOMPARE(installer::version_of(EARLY), QStringLiteral("2.0.0"));

        // A channel without a section: the file is written again, unchanged.
        const QByteArray before = read_file(installer::default_registry());
        {
            QFile file(installer::default_registry());
            // ReadWrite keeps the content, where WriteOnly alone would empty the file. It has to
            // be open for its time to be set.
            QVERIFY(file.open(QIODevice::ReadWrite));
            // A time far in the past makes a rewrite visible at once, with no wait for the clock
            // of the file system to move on.
            QVERIFY(file.setFileTime(QDateTime::fromSecsSinceEpoch(1000), QFileDevice::FileModificationTime));
        }
        service->uninstall(STABLE);
        QCOMPARE(read_file(installer::default_registry()), before);
        QVERIFY(QFileInfo(installer::default_registry()).lastModified().toSecsSinceEpoch() > 1000);
    }

    void uninstall_without_folder_key_uses_the_version_folder()
    {
        const QString dir = installer::folder(STABLE, QStringLiteral("3.0.0"));
        write_file(dir + QStringLiteral("/game.pck"), "x");
        // A section with a version and no folder: the place is then worked out as
        // games/stable/3.0.0, which is just where the file was put.
        runtime::StateFile file;
        file.set_value(STABLE, QStringLiteral("version"), QStringLiteral("3.0.0"));
        QVERIFY(file.save(installer::default_registry()));
        service->uninstall(STABLE);
        QVERIFY(!QFileInfo::exists(dir));
        QVERIFY(registry().sections().isEmpty());

        // Without a registry nothing happens.
        QFile::remove(installer::default_registry());
        // The same folder once more, but no registry that names it. It is kept, and the uninstall
        // does not write a registry of its own.
        write_file(dir + QStringLiteral("/game.pck"), "x");
        service->uninstall(STABLE);
        QVERIFY(QFileInfo::exists(dir));
        QVERIFY(!QFileInfo::exists(installer::default_registry()));
    }

    void remove_tree_never_follows_links()
    {
        const QString outside = data->file(QStringLiteral("precious"));
        write_file(outside + QStringLiteral("/keep.txt"), "keep");
        const QString dir = data->file(QStringLiteral("tree"));
        write_file(dir + QStringLiteral("/sub/.hidden"), "h");
        write_file(dir + QStringLiteral("/file"), "f");
        // Lies one level down, so the walk through the tree meets it and not just the check of the
        // top folder.
        QVERIFY(QFile::link(outside, dir + QStringLiteral("/sub/link")));
        installer::_remove_tree(dir);
        QVERIFY(!QFileInfo::exists(dir));
        QCOMPARE(read_file(outside + QStringLiteral("/keep.txt")), QByteArray("keep"));

        installer::_remove_tree(data->file(QStringLiteral("missing"))); // nothing to do
        QVERIFY(QFileInfo::exists(outside));
    }

    void use_root_and_writable()
    {
        const QString chosen = data->file(QStringLiteral("drive/Velmora Games"));
        installer::use_root(chosen);
        QCOMPARE(installer::root, chosen);
        QVERIFY(QFileInfo(chosen).isDir());
        // Whether a folder can be written to is tried with a file of this name, which must not be
        // left behind.
        QVERIFY(!QFileInfo::exists(chosen + QStringLiteral("/.velmora-write-test")));
        QCOMPARE(installer::folder(EARLY, QStringLiteral("1.0.0")), chosen + QStringLiteral("/early/1.0.0"));

        // Under a file nothing can be created: back to the default.
        write_file(data->file(QStringLiteral("a_file")), "x");
        installer::use_root(data->file(QStringLiteral("a_file/games")));
        // The root in use becomes empty, which stands for the default; the path that cannot be
        // made is not kept.
        QCOMPARE(installer::root, QString());
        QCOMPARE(installer::folder(EARLY, QStringLiteral("1.0.0")),
                 data->path() + QStringLiteral("/games/early/1.0.0"));

        installer::use_root(chosen);
        installer::use_root({});
        QCOMPARE(installer::root, QString());

        QVERIFY(!installer::writable({}));
        // The probe cannot be opened (a folder holds its name): false, and the
        // folder made on the way stays.
        const QString blocked = data->file(QStringLiteral("blocked/inner"));
        // A folder is put where the probe file would be, so the probe cannot be opened although
        // the place itself can be written to.
        QVERIFY(QDir().mkpath(data->file(QStringLiteral("blocked/inner/.velmora-write-test"))));
        QVERIFY(!installer::writable(blocked));
        QVERIFY(QFileInfo(blocked).isDir());
        const QString fresh = data->file(QStringLiteral("fresh/one/two"));
        QVERIFY(installer::writable(fresh));
        // The probe succeeded and is gone again; the hidden names tree() includes would show it.
        QCOMPARE(tree(fresh), QStringList());
    }

    void downloads_dir_follows_the_root()
    {
        QCOMPARE(installer::downloads_dir(), data->path() + QStringLiteral("/downloads"));
        const QString chosen = data->file(QStringLiteral("other/Velmora Games"));
        installer::use_root(chosen);
        // Under a chosen root the downloads go into a hidden folder inside it, beside the
        // channels.
        QCOMPARE(installer::downloads_dir(), chosen + QStringLiteral("/.downloads"));
        // Naming the default root outright counts as having chosen none, so the downloads are back
        // in the data folder and not in a hidden folder below games.
        installer::use_root(installer::default_root());
        QCOMPARE(installer::downloads_dir(), data->path() + QStringLiteral("/downloads"));
    }

    void registry_queries_on_a_missing_or_broken_file()
    {
        QCOMPARE(installer::version_of(STABLE), QString());
        QVERIFY(installer::entry(STABLE).isEmpty());
        QCOMPARE(installer::program(STABLE), QString());
        QCOMPARE(installer::installed_folder(STABLE), QString());
        // The bracket of the section is not closed and the value is missing. The queries then
        // answer as they do without a file, with empty results.
        write_file(installer::default_registry(), "[stable\nversion=");
        QVERIFY(installer::entry(STABLE).isEmpty());
        QCOMPARE(installer::version_of(STABLE), QString());
    }
};

// Runs the tests with a QCoreApplication, so they need no display but still have the event
// handling that Qt relies on.
QTEST_GUILESS_MAIN(TestInstaller)
#include "test_installer.moc"
