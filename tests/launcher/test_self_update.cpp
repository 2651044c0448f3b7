/*
 * Follows a launcher update from a downloaded pack to the restarted window. The tests build or
 * copy a pack, pass it to self_update::apply() and then look at what is on disk: the overlay pack,
 * the state file that records its version and start attempts, and the download. A second group
 * calls self_update::restart() under different identities and reads from the App which kind of
 * restart was chosen. The last test joins both halves. Each test works in its own user data
 * folder, while identity, environment and restart_override are global and reset in cleanup().
 */
#include "launcher/platform.h"
#include "launcher/self_update.h"
#include "pack_builder.h"
#include "support/test_support.h"

#include "boot/boot.h"
#include "boot/startup.h"
#include "runtime/app.h"
#include "runtime/frame_clock.h"
#include "runtime/main_window.h"
#include "runtime/resources.h"
#include "runtime/scenes.h"
#include "runtime/state_file.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <memory>

namespace {

// The section of the state file in which version, attempts and failed are kept.
const QString SECTION = QStringLiteral("overlay");

// Loads the file anew at each call, so a test compares what apply() left on disk and not something
// held in memory.
runtime::StateFile _state()
{
    runtime::StateFile state;
    state.load(boot::state_path());
    return state;
}

// Puts the program name first, as in a real argument list. The restart arguments that the tests
// expect do not contain it.
QStringList _command_line(const QStringList& arguments)
{
    return QStringList{QStringLiteral("velmora-launcher")} + arguments;
}

// Maps a version to the built module that goes with it. Any other text, an empty one included,
// gets the default module, so a caller that wants no module must not ask here.
QString _probe_module(const QString& version)
{
    if (version == u"1.0.3")
        return QStringLiteral(VELMORA_PROBE_MODULE_1_0_3);
    if (version == u"1.0.2")
        return QStringLiteral(VELMORA_PROBE_MODULE_1_0_2);
    return QStringLiteral(VELMORA_PROBE_MODULE);
}

// A launcher pack of `version` (its version text and the probe module of
// that version) with `marker`, at `path`, signed with `key` (the build's own
// by default, none for an empty one). Returns its bytes.
QByteArray _pack(const QString& path, const QByteArray& marker,
                 const QString& key = QStringLiteral(VELMORA_PACK_SIGNING_KEY_FILE),
                 const QString& version = QStringLiteral("1.0.2"))
{
    // An entry carries either its bytes (second field) or the path of a file to take them from
    // (third field). The marker is what makes two packs of the same version differ, so that a test
    // can tell the installed pack from the download.
    const QString written = pack_builder::write_pack(
        path, {{QLatin1String(boot::VERSION_RESOURCE), version.toUtf8() + '\n', {}},
               {boot::module_entry(), {}, _probe_module(version)},
               {QStringLiteral("launcher/marker"), marker, {}}});
    // The helper returns a value, so QVERIFY, which returns without one, cannot be used. qFatal
    // ends the whole test program instead.
    if (!written.isEmpty())
        qFatal("%s", qPrintable(written));
    // Signing works on the finished file, so it has to come after write_pack().
    if (!key.isEmpty()) {
        if (const QString signed_error = pack_builder::sign_pack(path, key); !signed_error.isEmpty())
            qFatal("%s", qPrintable(signed_error));
    }
    // Read back only after signing, so the bytes are those of the file that apply() gets to see.
    return test_support::read_file(path);
}

// The full texts that apply() returns. An empty string means success, so the tests compare with
// QString() for an installed pack.
const QString NOT_VERIFIED = QStringLiteral("The launcher update could not be verified.");
const QString NOT_SAVED = QStringLiteral("The launcher update could not be saved.");

} // namespace

class TestSelfUpdate : public QObject {
    Q_OBJECT

    std::unique_ptr<test_support::TempUserData> _data;

private Q_SLOTS:
    // Gives each test and each data row a fresh folder. APPIMAGE is removed because the test
    // program may itself have inherited it, and restart() would then start that file instead of
    // arming the restart.
    void init()
    {
        _data = std::make_unique<test_support::TempUserData>();
        qunsetenv("APPIMAGE");
    }
    void cleanup()
    {
        // The override set in a test captures a local variable by reference, so it must not
        // outlive that test.
        self_update::restart_override = nullptr;
        runtime::set_identity(runtime::Identity::of_build());
        qunsetenv("APPIMAGE");
        qunsetenv("VELMORA_LAUNCHER_MODULE");
        _data.reset();
    }

    // The other tests build on this version: 1.0.2 and 1.0.3 are updates because the running
    // launcher is 1.0.1.
    void current_and_target()
    {
        QCOMPARE(self_update::current(), QStringLiteral("1.0.1"));
        QCOMPARE(self_update::target(), _data->path() + QStringLiteral("/launcher/launcher.pck"));
        QVERIFY(QDir::isAbsolutePath(self_update::target()));
    }

    // A successful apply() moves the pack: the overlay has its exact bytes and the download is
    // gone. The state then holds just the two keys, with attempts at 0 for a version that has not
    // been started yet.
    void apply_installs_the_download()
    {
        const QByteArray pack = _pack(_data->file(QStringLiteral("downloads/launcher-1.0.2.pck")), "new pack");
        QCOMPARE(
            self_update::apply(_data->file(QStringLiteral("downloads/launcher-1.0.2.pck")), QStringLiteral("1.0.2")),
            QString());
        QCOMPARE(_data->read(QLatin1String(boot::OVERLAY)), pack);
        QVERIFY(!_data->exists(QStringLiteral("downloads/launcher-1.0.2.pck")));
        const runtime::StateFile state = _state();
        QCOMPARE(state.keys(SECTION), (QStringList{QStringLiteral("attempts"), QStringLiteral("version")}));
        QCOMPARE(state.value(SECTION, QStringLiteral("version")), QVariant(QStringLiteral("1.0.2")));
        QCOMPARE(state.value(SECTION, QStringLiteral("attempts")), QVariant(qint64(0)));
    }

    // The new version starts with a clean count, so attempts goes from 2 to 0 while version goes
    // from 1.0.2 to 1.0.3. The entry failed="1.0.0" is about another version and has to survive
    // the rewrite.
    void apply_replaces_an_earlier_overlay_and_keeps_failed()
    {
        _data->write(QLatin1String(boot::OVERLAY), "old pack");
        _data->write(QLatin1String(boot::STATE), "[overlay]\nversion=\"1.0.2\"\nattempts=2\nfailed=\"1.0.0\"\n");
        const QByteArray pack = _pack(_data->file(QStringLiteral("download.pck")), "newer pack",
                                      QStringLiteral(VELMORA_PACK_SIGNING_KEY_FILE), QStringLiteral("1.0.3"));
        QCOMPARE(self_update::apply(_data->file(QStringLiteral("download.pck")), QStringLiteral("1.0.3")), QString());
        QCOMPARE(_data->read(QLatin1String(boot::OVERLAY)), pack);
        const runtime::StateFile state = _state();
        QCOMPARE(state.value(SECTION, QStringLiteral("version")), QVariant(QStringLiteral("1.0.3")));
        QCOMPARE(state.value(SECTION, QStringLiteral("attempts")), QVariant(qint64(0)));
        QCOMPARE(state.value(SECTION, QStringLiteral("failed")), QVariant(QStringLiteral("1.0.0")));
    }

    // An unreadable state file must not block an update; it is replaced by one that holds the new
    // version.
    void apply_over_a_malformed_state()
    {
        _data->write(QLatin1String(boot::STATE), "\x01\x02 not a state file");
        _pack(_data->file(QStringLiteral("download.pck")), "pack");
        QCOMPARE(self_update::apply(_data->file(QStringLiteral("download.pck")), QStringLiteral("1.0.2")), QString());
        QCOMPARE(_state().value(SECTION, QStringLiteral("version")), QVariant(QStringLiteral("1.0.2")));
    }

    // With no file to install, overlay and state must stay byte for byte as they were. The state
    // is compared as raw text, so even a rewrite with equal values but another layout would show.
    void apply_of_a_missing_download_keeps_the_overlay()
    {
        _data->write(QLatin1String(boot::OVERLAY), "working pack");
        const QByteArray state = "[overlay]\nversion=\"1.0.2\"\nattempts=0\n";
        _data->write(QLatin1String(boot::STATE), state);
        QCOMPARE(self_update::apply(_data->file(QStringLiteral("gone.pck")), QStringLiteral("1.0.3")), NOT_SAVED);
        QCOMPARE(_data->read(QLatin1String(boot::OVERLAY)), QByteArray("working pack"));
        QCOMPARE(_data->read(QLatin1String(boot::STATE)), state);
    }

    // Source and target are the same path here. Clearing the target before the move would destroy
    // the only copy of the pack.
    void apply_of_the_overlay_itself()
    {
        const QByteArray pack = _pack(self_update::target(), "pack in place");
        QCOMPARE(self_update::apply(self_update::target(), QStringLiteral("1.0.2")), QString());
        QCOMPARE(_data->read(QLatin1String(boot::OVERLAY)), pack);
        QCOMPARE(_state().value(SECTION, QStringLiteral("version")), QVariant(QStringLiteral("1.0.2")));
    }

    void apply_fails_when_the_state_cannot_be_saved()
    {
        // A folder at the path of the state file makes writing that file fail, whatever rights the
        // test runs with.
        QVERIFY(QDir().mkpath(_data->file(QLatin1String(boot::STATE))));
        _pack(_data->file(QStringLiteral("download.pck")), "pack");
        QCOMPARE(self_update::apply(_data->file(QStringLiteral("download.pck")), QStringLiteral("1.0.2")), NOT_SAVED);
    }

    // Only a pack signed with the build's key replaces the launcher; one that
    // does not verify leaves the installed overlay and its state as they were.
    void apply_installs_only_verified_packs_data()
    {
        QTest::addColumn<QString>("signing");
        QTest::addColumn<bool>("spoil");
        QTest::addColumn<QString>("result");
        // An empty signing text leaves `key` empty below, and _pack() then skips the signing.
        QTest::newRow("none") << QString() << false << NOT_VERIFIED;
        QTest::newRow("bad") << QStringLiteral("build") << true << NOT_VERIFIED;
        QTest::newRow("another key") << QStringLiteral("other") << false << NOT_VERIFIED;
        QTest::newRow("valid") << QStringLiteral("build") << false << QString();
    }
    void apply_installs_only_verified_packs()
    {
        QFETCH(QString, signing);
        QFETCH(bool, spoil);
        QFETCH(QString, result);
        QString key;
        if (signing == u"build") {
            key = QStringLiteral(VELMORA_PACK_SIGNING_KEY_FILE);
        } else if (signing == u"other") {
            // A freshly made key gives a signature that is sound in itself but does not belong to
            // the build's key.
            key = _data->file(QStringLiteral("other.pem"));
            QString public_key;
            QCOMPARE(pack_builder::new_signing_key(key, &public_key), QString());
        }
        // Differs from the download in marker and version, so comparing bytes shows which of the
        // two ended up installed.
        const QByteArray installed = _pack(self_update::target(), "working overlay");
        const QByteArray state = "[overlay]\nversion=\"1.0.2\"\nattempts=1\n";
        _data->write(QLatin1String(boot::STATE), state);
        const QString download = _data->file(QStringLiteral("downloads/launcher-1.0.3.pck"));
        QByteArray pack = _pack(download, "the update", key, QStringLiteral("1.0.3"));
        if (spoil) {
            // Flips one bit after the signing, so the content no longer fits its signature. XOR
            // with a non-zero value changes the byte whatever it was before.
            pack[40] = char(pack[40] ^ 0x20);
            test_support::write_file(download, pack);
        }

        QCOMPARE(self_update::apply(download, QStringLiteral("1.0.3")), result);
        // An empty result stands for success: the overlay must then equal the download. With any
        // sentence, both the overlay and the raw state text must be the old ones, attempts=1
        // included.
        if (result.isEmpty()) {
            QCOMPARE(_data->read(QLatin1String(boot::OVERLAY)), pack);
            QCOMPARE(_state().value(SECTION, QStringLiteral("version")), QVariant(QStringLiteral("1.0.3")));
        } else {
            QCOMPARE(_data->read(QLatin1String(boot::OVERLAY)), installed);
            QCOMPARE(_data->read(QLatin1String(boot::STATE)), state);
            QVERIFY(!QFile::exists(download)); // of no use to anyone
        }
    }

    // What the pack is, not what it was announced as, decides: a signed pack
    // is installed only as its own version, only when that would replace
    // this launcher, and only when its module runs here. A refused pack is
    // deleted and leaves the installed overlay and its state as they were.
    void apply_refuses_a_pack_that_would_not_run_as_announced_data()
    {
        QTest::addColumn<QString>("pack"); // a test pack, or "<version>+<module version>"
        QTest::addColumn<QString>("announced");
        QTest::addColumn<QString>("set_aside");
        QTest::addColumn<QString>("sentence");
        QTest::newRow("the built-in build announced as newer")
            << QStringLiteral("probe_1.0.1") << QStringLiteral("1.0.3") << QString()
            << QStringLiteral("The launcher update is version 1.0.1, not the announced 1.0.3.");
        // The pack is newer than the running 1.0.1 and could replace it, yet it is refused because
        // the announcement names another version.
        QTest::newRow("a newer build announced as older")
            << QStringLiteral("probe_1.0.2") << QStringLiteral("1.0.1") << QString()
            << QStringLiteral("The launcher update is version 1.0.2, not the announced 1.0.1.");
        QTest::newRow("the running version")
            << QStringLiteral("probe_1.0.1") << QStringLiteral("1.0.1") << QString()
            << QStringLiteral("The launcher update 1.0.1 would not replace this launcher (v1.0.1).");
        // 1.0.2 is newer than the running 1.0.1, but the state lists it as failed, and that alone
        // rules it out.
        QTest::newRow("the version set aside")
            << QStringLiteral("probe_1.0.2") << QStringLiteral("1.0.2") << QStringLiteral("1.0.2")
            << QStringLiteral("The launcher update 1.0.2 would not replace this launcher (v1.0.1).");
        QTest::newRow("a module for another platform")
            << QStringLiteral("other_platform_1.0.2") << QStringLiteral("1.0.2") << QString()
            << QStringLiteral("The launcher update does not run on this device.");
        QTest::newRow("a module for another runtime")
            << QStringLiteral("other_interface_1.0.2") << QStringLiteral("1.0.2") << QString()
            << QStringLiteral("The launcher update does not run on this device.");
        // The version text says 1.0.3 and the module is that of 1.0.2. The sentence names 1.0.2:
        // the module decides, not the text beside it.
        QTest::newRow("a version text over another module")
            << QStringLiteral("1.0.3+1.0.2") << QStringLiteral("1.0.3") << QString()
            << QStringLiteral("The launcher update is version 1.0.2, not the announced 1.0.3.");
        QTest::newRow("no module") << QStringLiteral("1.0.3+") << QStringLiteral("1.0.3") << QString()
                                   << QStringLiteral("The launcher update does not run on this device.");
    }
    void apply_refuses_a_pack_that_would_not_run_as_announced()
    {
        QFETCH(QString, pack);
        QFETCH(QString, announced);
        QFETCH(QString, set_aside);
        QFETCH(QString, sentence);
        const QByteArray installed = _pack(self_update::target(), "working overlay");
        QByteArray state = "[overlay]\nversion=\"1.0.2\"\nattempts=0\n";
        // Added under the [overlay] section begun above, since it follows that section's other
        // keys.
        if (!set_aside.isEmpty())
            state += "failed=\"" + set_aside.toUtf8() + "\"\n";
        _data->write(QLatin1String(boot::STATE), state);
        const QString download = _data->file(QStringLiteral("downloads/launcher-%1.pck").arg(announced));
        // QFile::copy() below does not create folders, so downloads/ has to exist first.
        QDir().mkpath(QFileInfo(download).absolutePath());
        // A plus sign asks for a pack built on the spot: "1.0.3+1.0.2" gives the version text
        // 1.0.3 and the module of 1.0.2. Names without one are ready-made packs that are copied.
        if (pack.contains(QLatin1Char('+'))) {
            QList<pack_builder::Entry> entries{
                {QLatin1String(boot::VERSION_RESOURCE), pack.section(QLatin1Char('+'), 0, 0).toUtf8(), {}}};
            // "1.0.3+" ends in the plus sign and gets no module entry. Without this check the
            // empty version would reach _probe_module() and bring in the default module.
            if (!pack.endsWith(QLatin1Char('+')))
                entries << pack_builder::Entry{
                    boot::module_entry(), {}, _probe_module(pack.section(QLatin1Char('+'), 1))};
            QCOMPARE(pack_builder::write_pack(download, entries), QString());
            QCOMPARE(pack_builder::sign_pack(download, QStringLiteral(VELMORA_PACK_SIGNING_KEY_FILE)), QString());
        } else {
            QVERIFY(QFile::copy(QStringLiteral(VELMORA_TEST_PACKS "/") + pack + QStringLiteral(".pck"), download));
        }

        // Starts as false, so the check below holds only if apply() sets it.
        bool refused = false;
        QCOMPARE(self_update::apply(download, announced, &refused), sentence);
        QVERIFY(refused);
        QCOMPARE(_data->read(QLatin1String(boot::OVERLAY)), installed);
        QCOMPARE(_data->read(QLatin1String(boot::STATE)), state);
        QVERIFY(!QFile::exists(download));
        // Nor is its module left unpacked.
        QCOMPARE(QDir(boot::modules_folder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }

    // The pack comes from another disk and the disk of the user data folder
    // fills while it is copied: the installed overlay is still there, whole.
    void a_full_disk_while_the_pack_moves_keeps_the_installed_overlay()
    {
        const QString other_disk = QStringLiteral("/dev/shm");
        struct stat here {
        }, there{};
        // A file can be renamed only within one file system; between two of them its bytes have to
        // be copied, and only a copy can run out of space halfway. Equal device numbers, or a path
        // that cannot be examined, leave nothing to test.
        if (::stat(QFile::encodeName(_data->path()).constData(), &here) != 0
            || ::stat(QFile::encodeName(other_disk).constData(), &there) != 0 || here.st_dev == there.st_dev)
            QSKIP("needs a second file system at /dev/shm");
        const QByteArray installed = _pack(self_update::target(), "working overlay");
        const QByteArray state = "[overlay]\nversion=\"1.0.2\"\nattempts=0\n";
        _data->write(QLatin1String(boot::STATE), state);
        QTemporaryDir elsewhere(other_disk + QStringLiteral("/velmora-apply-XXXXXX"));
        QVERIFY(elsewhere.isValid());
        const QString download = elsewhere.filePath(QStringLiteral("launcher-1.0.3.pck"));
        _pack(download, "the update", QStringLiteral(VELMORA_PACK_SIGNING_KEY_FILE), QStringLiteral("1.0.3"));
        // Its module is unpacked already, as a start of it would have left it.
        {
            // Unpacked before the size limit below takes effect, because under that limit the
            // unpacking itself could fail and the copy of the pack would not be reached. The scope
            // also ends the mount before apply() runs.
            runtime::Resources resources;
            QCOMPARE(resources.mount(download), QString());
            QString error;
            QVERIFY(!boot::extract_module(resources, download, boot::modules_folder(), &error).isEmpty());
        }

        // Plays the full disk by capping the size of written files until the end of the test. The
        // pack has to be larger than this cap, or the copy would fit and apply() would succeed.
        // Everything the test writes itself must come before this line.
        const test_support::FileSizeLimit full(4096);
        QCOMPARE(self_update::apply(download, QStringLiteral("1.0.3")), NOT_SAVED);
        QCOMPARE(_data->read(QLatin1String(boot::OVERLAY)), installed);
        QCOMPARE(_data->read(QLatin1String(boot::STATE)), state);
    }

    // Rows give the arguments after the program name and what a restarted launcher should get:
    // runtime arguments first, then the separator and the user arguments.
    void restart_arguments_data()
    {
        QTest::addColumn<QStringList>("command_line");
        QTest::addColumn<QStringList>("expected");
        const QString sep = QStringLiteral("--");
        QTest::newRow("nothing") << QStringList() << QStringList();
        QTest::newRow("runtime only") << QStringList{QStringLiteral("--verbose")}
                                      << QStringList{QStringLiteral("--verbose")};
        // With no user arguments behind it the separator has no purpose and is dropped.
        QTest::newRow("separator without user arguments") << QStringList{sep} << QStringList();
        QTest::newRow("user arguments in order")
            << QStringList{QStringLiteral("--quit-after=9"), sep, QStringLiteral("--server=http://127.0.0.1:1"),
                           QStringLiteral("--titlebar=none"), QStringLiteral("--no-update")}
            << QStringList{QStringLiteral("--quit-after=9"), sep, QStringLiteral("--server=http://127.0.0.1:1"),
                           QStringLiteral("--titlebar=none"), QStringLiteral("--no-update")};
        // Only the first separator divides the list. For `-- a -- b` the user arguments are a, --
        // and b, and all of them have to come back in that order.
        QTest::newRow("a second separator is a user argument")
            << QStringList{sep, QStringLiteral("a"), sep, QStringLiteral("b")}
            << QStringList{sep, QStringLiteral("a"), sep, QStringLiteral("b")};
    }
    void restart_arguments()
    {
        QFETCH(QStringList, command_line);
        QFETCH(QStringList, expected);
        // A manual clock moves only when a test calls tick(). It is declared before the App, which
        // is given its address, so it is destroyed after it.
        runtime::FrameClock clock(runtime::FrameClock::Mode::Manual);
        runtime::App app(_command_line(command_line), &clock);
        QCOMPARE(self_update::_restart_arguments(app), expected);
    }

    // Runs one identity that restarts by process and one that restarts in place. The override is
    // called once for each, hence 2, and none of the App's restart or quit flags may be set.
    void restart_override_is_all_that_runs()
    {
        runtime::FrameClock clock(runtime::FrameClock::Mode::Manual);
        runtime::App app(_command_line({QStringLiteral("--"), QStringLiteral("--no-update")}), &clock);
        int calls = 0;
        self_update::restart_override = [&calls] { ++calls; };
        for (const char* os : {"Linux", "Android"}) {
            runtime::set_identity(runtime::Identity{QString::fromLatin1(os), {}});
            self_update::restart(app);
        }
        QCOMPARE(calls, 2);
        QVERIFY(!app.restart_armed());
        QVERIFY(!app.quit_requested());
        QVERIFY(!app.soft_restart());
    }

    void restart_on_a_desktop_arms_the_restart_data()
    {
        QTest::addColumn<QString>("os");
        QTest::newRow("linux") << QStringLiteral("Linux");
        QTest::newRow("windows") << QStringLiteral("Windows");
        QTest::newRow("macos") << QStringLiteral("macOS");
    }
    // Without APPIMAGE a desktop restart has two parts: the arguments are stored in the App and a
    // quit with code 0 is requested. Arming without the quit would leave the old launcher running.
    void restart_on_a_desktop_arms_the_restart()
    {
        QFETCH(QString, os);
        runtime::set_identity(runtime::Identity{os, {}});
        runtime::FrameClock clock(runtime::FrameClock::Mode::Manual);
        const QStringList arguments{QStringLiteral("--quit-after=5"), QStringLiteral("--"),
                                    QStringLiteral("--server=http://127.0.0.1:1")};
        runtime::App app(_command_line(arguments), &clock);
        self_update::restart(app);
        QVERIFY(app.restart_armed());
        QCOMPARE(app.restart_arguments(), arguments);
        QVERIFY(app.quit_requested());
        QCOMPARE(app.quit_code(), 0);
        QVERIFY(!app.soft_restart());
    }

    // With APPIMAGE set, restart() starts that file itself and asks the App to quit. The restart
    // must not be armed as well, or the launcher would be started twice.
    void restart_from_an_appimage_starts_it_again()
    {
        // A stand-in AppImage that writes down the arguments it was given.
        const QString script = _data->file(QStringLiteral("Velmora Launcher.AppImage"));
        const QString record = _data->file(QStringLiteral("arguments.txt"));
        // The script writes one argument per line to a .part file and then renames it within the
        // same folder. The record therefore appears only once it is complete, and the wait below
        // cannot catch it half written.
        _data->write(QStringLiteral("Velmora Launcher.AppImage"),
                     "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.part\" && mv \"$0.part\" \"" + record.toUtf8() + "\"\n");
        // A newly written file is not executable, and the start would fail without this.
        QVERIFY(QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        qputenv("APPIMAGE", QFile::encodeName(script));
        runtime::set_identity(runtime::Identity{QStringLiteral("Linux"), {}});

        runtime::FrameClock clock(runtime::FrameClock::Mode::Manual);
        // "two words" has to arrive as one argument. The record then has four lines; splitting at
        // the blank would make it five. The blank in the file name tests the same for the program
        // path.
        const QStringList arguments{QStringLiteral("--quit-after=5"), QStringLiteral("--"),
                                    QStringLiteral("--titlebar=none"), QStringLiteral("two words")};
        runtime::App app(_command_line(arguments), &clock);
        self_update::restart(app);
        QVERIFY(app.quit_requested());
        QVERIFY(!app.restart_armed());
        // The script runs in a process of its own and may finish well after restart() has
        // returned.
        QVERIFY(test_support::wait_for_io([&] { return QFile::exists(record); }));
        QCOMPARE(QString::fromUtf8(_data->read(QStringLiteral("arguments.txt"))),
                 arguments.join(QLatin1Char('\n')) + QLatin1Char('\n'));
    }

    // If the new process does not start, the running launcher must not quit, or the player would
    // be left with none.
    void restart_from_an_appimage_that_cannot_start_keeps_running()
    {
        qputenv("APPIMAGE", QFile::encodeName(_data->file(QStringLiteral("missing.AppImage"))));
        runtime::set_identity(runtime::Identity{QStringLiteral("Linux"), {}});
        runtime::FrameClock clock(runtime::FrameClock::Mode::Manual);
        runtime::App app(_command_line({}), &clock);
        self_update::restart(app);
        QVERIFY(!app.quit_requested());
        QVERIFY(!app.restart_armed());
    }

    // Where no process can be started, the restart runs the start-up again in
    // this process, and the window comes up anew from the overlay's module.
    void restart_in_process_brings_up_the_overlay_window()
    {
        // Names the module for the first start, which reports window 1.0.1. The variable stays set
        // during the restart, so the second window also shows that the overlay's module goes
        // before it.
        qputenv("VELMORA_LAUNCHER_MODULE", VELMORA_PROBE_MODULE);
        runtime::FrameClock clock(runtime::FrameClock::Mode::Manual);
        runtime::App app(_command_line({QStringLiteral("--"), QStringLiteral("--server=http://127.0.0.1:1")}), &clock);
        runtime::MainWindow main_window(app);
        boot::register_boot_scene(app);
        QVERIFY(app.scenes().change_now(QLatin1String(boot::BOOT_SCENE)));
        // One tick is enough for the boot scene to finish its start-up and hand over to the main
        // scene.
        clock.tick(1.0 / 60);
        QCOMPARE(app.scenes().current_path(), QLatin1String(boot::MAIN));
        QCOMPARE(_data->read(QStringLiteral("probe.log")),
                 QByteArray("window=1.0.1 attempts=none version_resource=1.0.1\n"));

        QVERIFY(QFile::copy(QStringLiteral(VELMORA_TEST_PACKS "/probe_1.0.2.pck"),
                            _data->file(QStringLiteral("download.pck"))));
        QCOMPARE(self_update::apply(_data->file(QStringLiteral("download.pck")), QStringLiteral("1.0.2")), QString());
        // This identity cannot start a process, so restart() asks for a soft restart and leaves
        // the quit and armed flags alone. The start-up itself runs in the next tick.
        runtime::set_identity(runtime::Identity{QStringLiteral("Android"), {}});
        self_update::restart(app);
        QVERIFY(app.soft_restart());
        QVERIFY(!app.quit_requested());
        QVERIFY(!app.restart_armed());
        clock.tick(1.0 / 60);

        QCOMPARE(app.scenes().current_path(), QLatin1String(boot::MAIN));
        // The log grows by a line per window, so the first line shows that the built-in window
        // came up just once. In the second, attempts=1 shows that the start was counted before the
        // window ran.
        QCOMPARE(_data->read(QStringLiteral("probe.log")),
                 QByteArray("window=1.0.1 attempts=none version_resource=1.0.1\n"
                            "window=1.0.2 attempts=1 version_resource=1.0.2\n"));
        const auto* tag = app.scenes().current_root()->findChild<QLabel*>(QStringLiteral("VersionTag"));
        QVERIFY(tag);
        // On Android the launcher hosts the game, and its tag says so.
        QCOMPARE(tag->text(), QStringLiteral("Quintar: Velmora \u00b7 v1.0.2 \u00b7 ") + platform::device_name());
        // Back to 0 once the window is up: the count went 0, 1, 0 over one successful start.
        QCOMPARE(_state().value(SECTION, QStringLiteral("attempts")), QVariant(qint64(0)));
        // The overlay has to be mounted exactly once after the in-process start, and its files
        // must win over built-in ones of the same path, as the note read below shows.
        QCOMPARE(app.resources().mounted_packs(), QStringList{self_update::target()});
        QCOMPARE(QString::fromUtf8(*app.resources().read(QStringLiteral("launcher/overlay_note.txt"))).trimmed(),
                 QStringLiteral("Resources of the 1.0.2 test overlay replace the built-in ones."));
    }
};

// Creates a full QApplication, which the main window and its labels need.
QTEST_MAIN(TestSelfUpdate)
#include "test_self_update.moc"
