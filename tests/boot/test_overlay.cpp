// The update overlay's life, end to end: the real executable is started on a
// fresh user data folder with test overlays packed by velmora-pack.
//
// The built-in launcher module is replaced by a probe build of 1.0.1 (through
// VELMORA_LAUNCHER_MODULE, which only the test build of the executable reads)
// so that every start tells which window came up;
// a few starts use the real module to show it behaves the same.

#include "boot/boot.h"
#include "pack_builder.h"
#include "support/test_support.h"

#include "runtime/pack_signature.h"
#include "runtime/state_file.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTest>

#include <memory>

#include <cstdio>

namespace {

// Both warnings are compared with everything a start wrote to stderr, so they end with the newline
// and any further output, even a stray Qt message, fails the comparison.
const QString WARNING_LOAD = QStringLiteral("Launcher update could not be loaded.\n");
// Holds the version in its text, so it fits only starts whose state names 1.0.2.
const QString WARNING_TWICE = QStringLiteral(
    "Launcher update 1.0.2 failed to start twice; using the built-in launcher.\n");

// VELMORA_TEST_PACKS is a folder fixed at compile time: "probe_1.0.2" becomes that folder plus
// "/probe_1.0.2.pck".
QString _pack(const QString& name)
{
    return QStringLiteral(VELMORA_TEST_PACKS "/") + name + QStringLiteral(".pck");
}

// A file that cannot be opened gives the same empty array as an empty one.
QByteArray _read_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Built through runtime::StateFile instead of by hand, so the text follows the format of that
// class. Only the two keys are set: a state written from it has no "failed" entry.
QByteArray _state_text(const QString& version, qint64 attempts)
{
    runtime::StateFile state;
    state.set_value(QStringLiteral("overlay"), QStringLiteral("version"), version);
    state.set_value(QStringLiteral("overlay"), QStringLiteral("attempts"), attempts);
    return state.to_text();
}

// The probe's line for a window of `version` that saw `attempts` and read
// `resource` as launcher/version.
QString _window(const char* version, const char* attempts, const char* resource)
{
    // The three values are filled in with one arg() call, so a "%" inside a value is not expanded
    // again. The trailing newline makes the match exact: a start that recorded two windows does
    // not equal one line. For example, ("1.0.2", "1", "1.0.2") gives "window=1.0.2 attempts=1
    // version_resource=1.0.2".
    return QStringLiteral("window=%1 attempts=%2 version_resource=%3\n")
        .arg(QLatin1String(version), QLatin1String(attempts), QLatin1String(resource));
}

// The defaults describe a start that never finished: exit code -1, not crashed, no output. A test
// that expects exit code 0 therefore fails on a timeout.
struct Start {
    int exit_code = -1;
    bool crashed = false;
    QString out;
    QString err;
    QString windows; // what the probe recorded during this start
};

} // namespace

// Each test prepares a user data folder, runs the launcher as a child process through _start(),
// then checks both the result and the files left behind. Launcher and test share nothing but that
// folder, so several _start() calls in one test act as successive starts by the same player.
class TestOverlay : public QObject {
    Q_OBJECT

    std::unique_ptr<test_support::TempUserData> _data;
    // How many bytes of probe.log belong to earlier starts of this test. It is an offset into the
    // raw bytes, applied before decoding, and must go back to zero whenever the folder is
    // replaced.
    qint64 _probe_seen = 0;

    // Starts the launcher with `user_args`; a normal start ends after a few
    // frames, once its window is up.
    Start _start(const QStringList& user_args = {}, bool real_module = false,
                 const QString& executable = QStringLiteral(VELMORA_LAUNCHER_EXE))
    {
        // The child inherits the test runner's environment; the lines below then pin down the
        // variables that a start must not pick up by chance.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VELMORA_USER_DATA"), _data->path());
        // Qt's offscreen platform needs no display, so windows can come up on a build machine
        // without one.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // Neither variable is passed on, so a start does not depend on whether the shell running
        // the tests has them set.
        env.remove(QStringLiteral("VELMORA_DEBUG"));
        env.remove(QStringLiteral("APPIMAGE"));
        // The variable is removed, not just left unset, because the inherited environment may
        // already name a module.
        if (real_module)
            env.remove(QStringLiteral("VELMORA_LAUNCHER_MODULE"));
        else
            env.insert(QStringLiteral("VELMORA_LAUNCHER_MODULE"), QStringLiteral(VELMORA_PROBE_MODULE));
        // The test's own option goes before "--" and the user's after it: {"--no-update"} becomes
        // "--quit-after=3 -- --no-update". Without user arguments the separator is left out as
        // well.
        QStringList args{QStringLiteral("--quit-after=3")};
        if (!user_args.isEmpty())
            args << QStringLiteral("--") << user_args;

        QProcess process;
        process.setProcessEnvironment(env);
        // Anything the launcher writes by a relative path lands in the temporary folder too.
        process.setWorkingDirectory(_data->path());
        process.start(executable, args);
        Start start;
        // Two minutes at most. waitForFinished() also returns false when the executable could not
        // be started, and both cases return the default Start. The second wait after kill() lets
        // the process end before the QProcess is destroyed.
        if (!process.waitForFinished(120000)) {
            process.kill();
            process.waitForFinished();
            return start;
        }
        start.crashed = process.exitStatus() == QProcess::CrashExit;
        // QProcess gives a meaningful exit code only for a normal exit, so a crash is always
        // reported as -1.
        start.exit_code = start.crashed ? -1 : process.exitCode();
        start.out = QString::fromUtf8(process.readAllStandardOutput());
        start.err = QString::fromUtf8(process.readAllStandardError());
        const QByteArray log = _data->read(QStringLiteral("probe.log"));
        // The log grows over the starts of one test, and this cuts out the newest part. With
        // 47-byte lines, the first start reads from 0 and the second from 47. A start that records
        // no window leaves the length as it was, and mid() returns nothing.
        start.windows = QString::fromUtf8(log.mid(_probe_seen));
        _probe_seen = log.size();
        return start;
    }

    // Leaves the folder as a completed install would: the pack in place and a state that names it.
    // `version` goes only into the state and may differ from what the pack holds. The state file
    // is written anew, so entries such as "failed" do not survive.
    void _install(const QString& pack_name, const QString& version, qint64 attempts)
    {
        QDir().mkpath(_data->file(QStringLiteral("launcher")));
        // QFile::copy() does not overwrite, so a test that installs a second pack must remove the
        // first. A failing QVERIFY returns from this helper only; the calling test goes on with
        // the failure recorded.
        QVERIFY(QFile::copy(_pack(pack_name), _data->file(QLatin1String(boot::OVERLAY))));
        _data->write(QLatin1String(boot::STATE), _state_text(version, attempts));
    }

    // Every file and folder under the user data folder, with its bytes.
    QMap<QString, QByteArray> _folder_contents() const
    {
        // The map is sorted by path, so two snapshots compare equal whatever order the file system
        // lists its entries in.
        QMap<QString, QByteArray> contents;
        const QDir root(_data->path());
        // Hidden entries are asked for explicitly; otherwise a new dot file would go unnoticed.
        QDirIterator it(_data->path(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // Folders get a marker in place of bytes, so even an empty folder created by a start
            // makes the snapshots differ.
            contents.insert(root.relativeFilePath(path),
                            it.fileInfo().isDir() ? QByteArray("<folder>") : _read_file(path));
        }
        return contents;
    }

    // Read from disk on every call, because the launcher process may have rewritten the file since
    // the last one.
    runtime::StateFile _state() const
    {
        runtime::StateFile state;
        state.load(_data->file(QLatin1String(boot::STATE)));
        return state;
    }

    qint64 _attempts() const
    {
        // The fallback of -1 keeps a missing count apart from a count of 0, which is what a
        // confirmed start leaves.
        return _state().value(QStringLiteral("overlay"), QStringLiteral("attempts"), -1).toLongLong();
    }

    QString _state_value(const char* key) const
    {
        // An entry that is missing and one that holds empty text both compare equal to QString()
        // in the tests.
        return _state().value(QStringLiteral("overlay"), QLatin1String(key)).toString();
    }

    // Writes an overlay pack that the boot cannot mount, as `kind` says.
    // Packs that are refused for what they hold are signed with the build's
    // key, so it is their content that is refused.
    void _write_unmountable(const QString& kind)
    {
        const QString target = _data->file(QLatin1String(boot::OVERLAY));
        QDir().mkpath(_data->file(QStringLiteral("launcher")));
        // An entry carries either its bytes (second field) or the path of a file to take them from
        // (third field). This one names a version newer than the built-in 1.0.1, so the pack is
        // not passed over for its age.
        const pack_builder::Entry version{QLatin1String(boot::VERSION_RESOURCE), "1.0.2\n", {}};
        const QString build_key = QStringLiteral(VELMORA_PACK_SIGNING_KEY_FILE);
        // A pack may already be in place, and QFile::copy() below would refuse to replace it. The
        // result is ignored because having nothing to remove is fine.
        QFile::remove(target);
        if (kind == QLatin1String("not a zip")) {
            // Begins with the four signature bytes of a zip entry, so a look at the start of the
            // file is not enough to refuse it.
            _data->write(QLatin1String(boot::OVERLAY), QByteArrayLiteral("PK\x03\x04 this is no archive"));
        } else if (kind == QLatin1String("no module")) {
            // write_pack() and sign_pack() return an error text, empty on success; comparing with
            // QString() prints that text when one fails.
            QCOMPARE(pack_builder::write_pack(target, {version}), QString());
            QCOMPARE(pack_builder::sign_pack(target, build_key), QString());
        } else if (kind == QLatin1String("module not a library")) {
            // The module entry has the first bytes of an ELF file but nothing behind them. The
            // literal is split after "\x7f" because the E that follows would be read as another
            // hex digit.
            QCOMPARE(pack_builder::write_pack(target, {version,
                                                       {boot::module_entry(),
                                                        "\x7f"
                                                        "ELF junk",
                                                        {}}}),
                     QString());
            QCOMPARE(pack_builder::sign_pack(target, build_key), QString());
        } else if (kind == QLatin1String("unsigned")) {
            // The working probe pack with its signature taken off.
            QByteArray pack = _read_file(_pack(QStringLiteral("probe_1.0.2")));
            // The signature is the zip's archive comment, at the very end of the file. Once it is
            // cut off, the last two bytes are the comment length in the end record; they are set
            // to zero so that the rest is a well-formed zip without a comment, refused only for
            // lacking a signature.
            pack.chop(runtime::pack_signature::COMMENT_SIZE);
            pack[pack.size() - 2] = 0;
            pack[pack.size() - 1] = 0;
            _data->write(QLatin1String(boot::OVERLAY), pack);
        } else if (kind == QLatin1String("signed with another key")) {
            QVERIFY(QFile::copy(_pack(QStringLiteral("probe_1.0.2")), target));
            QString public_key;
            const QString other = _data->file(QStringLiteral("other.pem"));
            // The key pair is made for this test alone, so the signature is well formed but
            // belongs to a key the launcher does not know. The public half is not needed here.
            QCOMPARE(pack_builder::new_signing_key(other, &public_key), QString());
            QCOMPARE(pack_builder::sign_pack(target, other), QString());
        } else if (kind == QLatin1String("a byte changed after signing")) {
            QByteArray pack = _read_file(_pack(QStringLiteral("probe_1.0.2")));
            // Flipping the lowest bit always changes the byte and keeps the file size.
            pack[pack.size() / 2] = char(pack[pack.size() / 2] ^ 0x01);
            _data->write(QLatin1String(boot::OVERLAY), pack);
        } else {
            // Every other kind is the name of a ready-made test pack, such as
            // "other_platform_1.0.2". A misspelt kind also ends up here and fails because there is
            // no such file to copy.
            QVERIFY(QFile::copy(_pack(kind), target));
        }
    }

private Q_SLOTS:
    // Qt Test calls this before every test function and every data row, so no row sees files from
    // another. The log offset is reset along with the folder, since the new folder's probe.log
    // starts from nothing.
    void init()
    {
        _data = std::make_unique<test_support::TempUserData>();
        _probe_seen = 0;
    }
    void cleanup() { _data.reset(); }

    void no_state_file_starts_the_built_in_launcher_and_creates_nothing()
    {
        const Start start = _start();
        QCOMPARE(start.exit_code, 0);
        // "none" is what the probe reports when there is no count to read, as opposed to "0" for a
        // stored zero.
        QCOMPARE(start.windows, _window("1.0.1", "none", "1.0.1"));
        QCOMPARE(start.err, QString());
        QCOMPARE(start.out, QString());
        QVERIFY(!_data->exists(QLatin1String(boot::STATE)));

        // The real module does not write to probe.log, so this start is judged by its exit code,
        // its output and the state file alone.
        const Start real = _start({}, true);
        QCOMPARE(real.exit_code, 0);
        QCOMPARE(real.err, QString());
        QCOMPARE(real.out, QString());
        QVERIFY(!_data->exists(QLatin1String(boot::STATE)));
    }

    // Only test builds take the launcher module from the environment: the
    // shipped executable brings up its own window with the probe named.
    void shipped_launcher_loads_no_module_its_environment_names()
    {
        // The second argument stays false on purpose: _start() then names the probe in the
        // environment, and the empty log shows that the shipped executable did not load it.
        const Start start = _start({}, false, QStringLiteral(VELMORA_SHIPPED_LAUNCHER_EXE));
        QCOMPARE(start.exit_code, 0);
        QCOMPARE(start.windows, QString());
        QCOMPARE(start.err, QString());
        QVERIFY(!_data->exists(QStringLiteral("probe.log")));
    }

    void installed_overlay_is_counted_mounted_and_confirmed()
    {
        _install(QStringLiteral("probe_1.0.2"), QStringLiteral("1.0.2"), 0);
        // The first round has to check and unpack the pack, the second finds that work done. Both
        // must see attempts 1, which holds only if the first round's window set the count back to
        // 0.
        for (int round = 0; round < 2; ++round) {
            const Start start = _start();
            QCOMPARE(start.exit_code, 0);
            QCOMPARE(start.err, QString());
            // Counted before mounting: the overlay's window sees attempts 1,
            // and its own launcher/version.
            QCOMPARE(start.windows, _window("1.0.2", "1", "1.0.2"));
            QCOMPARE(_attempts(), 0);
            QCOMPARE(_state_value("version"), QStringLiteral("1.0.2"));
        }
        QVERIFY(_data->exists(QLatin1String(boot::OVERLAY)));

        // The module is extracted once; another overlay's module replaces it.
        const QDir modules(_data->file(QStringLiteral("launcher/modules")));
        const QStringList first = modules.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        QCOMPARE(first.size(), 1);
        // _install() copies without overwriting, so the old pack has to go first.
        QVERIFY(QFile::remove(_data->file(QLatin1String(boot::OVERLAY))));
        _install(QStringLiteral("aborting_1.0.2"), QStringLiteral("1.0.2"), 0);
        // The overlay crashes only once its module is running, so by then the module has been
        // unpacked and the folder can be examined.
        QVERIFY(_start().crashed);
        const QStringList second = modules.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        QCOMPARE(second.size(), 1);
        // One folder alone could still be the old one; the differing name shows it was replaced.
        // Both packs are called 1.0.2, so the version by itself does not decide the folder's name.
        QVERIFY(second != first);
    }

    // A pack is checked once; one put in its place later is checked again.
    void a_pack_replaced_after_its_check_is_checked_again()
    {
        _install(QStringLiteral("probe_1.0.2"), QStringLiteral("1.0.2"), 0);
        QCOMPARE(_start().windows, _window("1.0.2", "1", "1.0.2"));
        QVERIFY(_data->exists(QLatin1String(boot::OVERLAY_VERIFIED)));
        // This start runs with the stamp left by the first one and must come up just the same.
        QCOMPARE(_start().windows, _window("1.0.2", "1", "1.0.2"));

        _write_unmountable(QStringLiteral("signed with another key"));
        const Start start = _start();
        QCOMPARE(start.err, WARNING_LOAD);
        // The start was counted before the pack was refused, so the built-in window sees attempts
        // 1.
        QCOMPARE(start.windows, _window("1.0.1", "1", "1.0.1"));
    }

    // A start that cannot be counted (a full disk) is not a start of the
    // overlay: a broken overlay run uncounted could never be set aside.
    void uncountable_start_runs_the_built_in_launcher()
    {
        _install(QStringLiteral("probe_1.0.2"), QStringLiteral("1.0.2"), 0);
        runtime::StateFile state;
        QVERIFY(state.load(_data->file(QLatin1String(boot::STATE))));
        // 400 digits push the state file past the 256-byte limit set below. The value is not the
        // pack's version, so it does not keep the overlay from being mounted.
        state.set_value(QStringLiteral("overlay"), QStringLiteral("failed"), QString(400, QLatin1Char('9')));
        QVERIFY(state.save(_data->file(QLatin1String(boot::STATE))));
        // This has to run before the limit is set: unpacking the module under the limit could fail
        // too, and the fallback would then prove nothing about counting. Its log line and the next
        // one make 94 bytes, which still fit.
        QCOMPARE(_start().windows, _window("1.0.2", "1", "1.0.2")); // extracts the module
        const QByteArray before = _data->read(QLatin1String(boot::STATE));

        // Room for the probe's log line, none for the state file.
        const test_support::FileSizeLimit full(256);
        const Start start = _start();
        QCOMPARE(start.exit_code, 0);
        QCOMPARE(start.err, QString());
        // Attempts 0, not 1: the new count never reached the disk.
        QCOMPARE(start.windows, _window("1.0.1", "0", "1.0.1"));
        // The failed write must not have shortened or emptied the state that was there.
        QCOMPARE(_data->read(QLatin1String(boot::STATE)), before);
    }

    void count_below_zero_starts_from_zero()
    {
        // The overlay's window sees 1, where simply adding to the stored value would give -6.
        _install(QStringLiteral("probe_1.0.2"), QStringLiteral("1.0.2"), -7);
        QCOMPARE(_start().windows, _window("1.0.2", "1", "1.0.2"));
    }

    void overlay_failing_twice_is_set_aside()
    {
        _install(QStringLiteral("aborting_1.0.2"), QStringLiteral("1.0.2"), 0);
        // An older set-aside pack already occupies the place; the comparison with `pack` below
        // shows that it is overwritten and does not block the move.
        _data->write(QLatin1String(boot::OVERLAY_FAILED), "an overlay set aside long ago");
        const QByteArray pack = _read_file(_pack(QStringLiteral("aborting_1.0.2")));

        // The overlay aborts before any window is recorded, so nothing sets the count back: it
        // stands at 1 after the first start and 2 after the second. The pack stays in place until
        // the next start finds the 2.
        for (qint64 expected = 1; expected <= 2; ++expected) {
            const Start start = _start();
            QVERIFY(start.crashed);
            QCOMPARE(start.windows, QString());
            QCOMPARE(_attempts(), expected);
            QVERIFY(_data->exists(QLatin1String(boot::OVERLAY)));
        }

        const Start third = _start();
        QCOMPARE(third.exit_code, 0);
        QCOMPARE(third.err, WARNING_TWICE);
        // The count stays at 2 after the pack is set aside, and the built-in window sees it.
        QCOMPARE(third.windows, _window("1.0.1", "2", "1.0.1"));
        QVERIFY(!_data->exists(QLatin1String(boot::OVERLAY)));
        QCOMPARE(_data->read(QLatin1String(boot::OVERLAY_FAILED)), pack);
        // The version moves from "version" to "failed", so the state no longer names an overlay to
        // start.
        QCOMPARE(_state_value("version"), QString());
        QCOMPARE(_state_value("failed"), QStringLiteral("1.0.2"));

        const Start fourth = _start();
        QCOMPARE(fourth.exit_code, 0);
        // The warning appears once, at the start that sets the pack aside, and not on later ones.
        QCOMPARE(fourth.err, QString());
        QCOMPARE(fourth.windows, _window("1.0.1", "2", "1.0.1"));
    }

    void no_update_leaves_everything_as_it_is()
    {
        // Two counted attempts would make an ordinary start set the pack aside, so an unchanged
        // folder shows that --no-update skips that step as well as the mounting.
        _install(QStringLiteral("probe_1.0.2"), QStringLiteral("1.0.2"), 2);
        const QByteArray state = _data->read(QLatin1String(boot::STATE));
        const Start start = _start({QStringLiteral("--no-update")});
        QCOMPARE(start.exit_code, 0);
        QCOMPARE(start.err, QString());
        QCOMPARE(start.windows, _window("1.0.1", "2", "1.0.1"));
        QCOMPARE(_data->read(QLatin1String(boot::STATE)), state);
        QVERIFY(_data->exists(QLatin1String(boot::OVERLAY)));
        QVERIFY(!_data->exists(QLatin1String(boot::OVERLAY_FAILED)));
    }

    void print_version_data()
    {
        QTest::addColumn<QString>("pack");
        QTest::addColumn<QString>("version");
        QTest::addColumn<int>("attempts");
        QTest::addColumn<QString>("printed");
        QTest::addColumn<QString>("warning");
        // False for the row in which the run itself rewrites the state.
        QTest::addColumn<bool>("state_kept");
        QTest::newRow("no overlay") << QString() << QString() << 0 << QStringLiteral("1.0.1") << QString() << true;
        QTest::newRow("newer overlay") << QStringLiteral("probe_1.0.2") << QStringLiteral("1.0.2") << 0
                                       << QStringLiteral("1.0.2") << QString() << true;
        // One counted start is still below the two that set an overlay aside, and printing must
        // not add the second.
        QTest::newRow("newer overlay, one start counted") << QStringLiteral("probe_1.0.2") << QStringLiteral("1.0.2")
                                                          << 1 << QStringLiteral("1.0.2") << QString() << true;
        QTest::newRow("equal overlay") << QStringLiteral("probe_1.0.1") << QStringLiteral("1.0.1") << 0
                                       << QStringLiteral("1.0.1") << QString() << true;
        QTest::newRow("unmountable overlay") << QStringLiteral("other_platform_1.0.2") << QStringLiteral("1.0.2") << 0
                                             << QStringLiteral("1.0.1") << WARNING_LOAD << true;
        // Setting aside happens under --print-version too.
        QTest::newRow("failed twice") << QStringLiteral("aborting_1.0.2") << QStringLiteral("1.0.2") << 2
                                      << QStringLiteral("1.0.1") << WARNING_TWICE << false;
    }
    void print_version()
    {
        QFETCH(QString, pack);
        QFETCH(QString, version);
        QFETCH(int, attempts);
        QFETCH(QString, printed);
        QFETCH(QString, warning);
        QFETCH(bool, state_kept);
        if (!pack.isEmpty())
            _install(pack, version, attempts);
        const QByteArray state = _data->read(QLatin1String(boot::STATE));

        // Both runs use the same folder, the probe build first, so the second run sees whatever
        // the first one changed.
        for (const bool real_module : {false, true}) {
            const Start start = _start({QStringLiteral("--print-version")}, real_module);
            QCOMPARE(start.exit_code, 0);
            QCOMPARE(start.out, QStringLiteral("Velmora Launcher ") + printed + QLatin1Char('\n'));
            // When the pack is set aside, the first run does it and warns; the second, with the
            // real module, finds nothing left to report. In the other rows both runs give the same
            // output.
            QCOMPARE(start.err, real_module && !state_kept ? QString() : warning);
            QCOMPARE(start.windows, QString());
            if (state_kept)
                QCOMPARE(_data->read(QLatin1String(boot::STATE)), state);
        }
        if (!state_kept) {
            QCOMPARE(_state_value("version"), QString());
            QCOMPARE(_state_value("failed"), QStringLiteral("1.0.2"));
            // Setting the pack aside leaves the count at 2.
            QCOMPARE(_attempts(), attempts);
        }
    }

    // The version line is one short line whatever the overlay's version
    // resource holds; a resource that is no version text prints "?".
    void print_version_of_odd_version_resources_data()
    {
        QTest::addColumn<QByteArray>("resource");
        QTest::addColumn<QString>("printed");
        QTest::newRow("white space around") << QByteArray("\r\n 1.0.2 \r\n") << QStringLiteral("1.0.2");
        // White space at the ends is trimmed, but a line break inside the text makes the whole
        // resource unusable; the first line is not taken on its own.
        QTest::newRow("two lines") << QByteArray("1.0.2\nsecond line\n") << QStringLiteral("?");
        // The bytes after 1.0.2 are the terminal sequence that clears the screen, which must not
        // reach the player's terminal.
        QTest::newRow("control characters") << QByteArray("1.0.2\x1b[2J") << QStringLiteral("?");
        // The length is given because the text would otherwise end at the NUL and become "1.0", a
        // proper version.
        QTest::newRow("nul byte") << QByteArray("1.0\0.2", 6) << QStringLiteral("?");
        // 1,048,576 digits: each character is allowed in a version, so it is the length that is
        // refused.
        QTest::newRow("huge") << QByteArray(1 << 20, '1') << QStringLiteral("?");
        QTest::newRow("empty") << QByteArray() << QStringLiteral("?");
    }
    void print_version_of_odd_version_resources()
    {
        QFETCH(QByteArray, resource);
        QFETCH(QString, printed);
        QDir().mkpath(_data->file(QStringLiteral("launcher")));
        // Packed here because each row needs its own version resource. The module is the working
        // 1.0.2 probe and the signature comes from the build's key, so nothing but the version
        // text is odd.
        QCOMPARE(pack_builder::write_pack(_data->file(QLatin1String(boot::OVERLAY)),
                                          {{QLatin1String(boot::VERSION_RESOURCE), resource, {}},
                                           {boot::module_entry(), {}, QStringLiteral(VELMORA_PROBE_MODULE_1_0_2)}}),
                 QString());
        QCOMPARE(pack_builder::sign_pack(_data->file(QLatin1String(boot::OVERLAY)),
                                         QStringLiteral(VELMORA_PACK_SIGNING_KEY_FILE)),
                 QString());
        _data->write(QLatin1String(boot::STATE), _state_text(QStringLiteral("1.0.2"), 0));
        const Start start = _start({QStringLiteral("--print-version")});
        QCOMPARE(start.exit_code, 0);
        // An unreadable version is not a failure to load: "?" is printed without a warning.
        QCOMPARE(start.err, QString());
        QCOMPARE(start.out, QStringLiteral("Velmora Launcher ") + printed + QLatin1Char('\n'));
    }

    void overlay_not_newer_is_left_alone_data()
    {
        QTest::addColumn<QString>("version");
        QTest::newRow("equal") << QStringLiteral("1.0.1");
        QTest::newRow("older") << QStringLiteral("1.0.0");
        // The signed pack's own version decides, not the name in the state.
        QTest::newRow("named newer than the pack it holds") << QStringLiteral("1.0.1.9");
    }
    void overlay_not_newer_is_left_alone()
    {
        QFETCH(QString, version);
        // The pack is the same in every row; only the name in the state changes. The count begins
        // at 1 so that both an added attempt (2) and a reset (0) would show.
        _install(QStringLiteral("probe_1.0.1"), version, 1);
        const QByteArray state = _data->read(QLatin1String(boot::STATE));
        const Start start = _start();
        QCOMPARE(start.exit_code, 0);
        QCOMPARE(start.err, QString());
        QCOMPARE(start.windows, _window("1.0.1", "1", "1.0.1"));
        QCOMPARE(_data->read(QLatin1String(boot::STATE)), state);
        QVERIFY(_data->exists(QLatin1String(boot::OVERLAY)));
    }

    // A stamp says the pack was checked only for the very file it was made
    // for: a pack put in its place with the same size and dates, and the old
    // stamp beside it, is checked again and refused.
    void a_forged_stamp_is_not_trusted()
    {
        _install(QStringLiteral("probe_1.0.2"), QStringLiteral("1.0.2"), 0);
        QCOMPARE(_start().windows, _window("1.0.2", "1", "1.0.2"));
        const QString overlay = _data->file(QLatin1String(boot::OVERLAY));
        const QByteArray stamp = _data->read(QLatin1String(boot::OVERLAY_VERIFIED));
        QVERIFY(!stamp.isEmpty());
        // Taken while the original pack is still there, to be given to its replacement.
        const QDateTime modified = QFileInfo(overlay).lastModified();

        // One byte inside the module's stored data: the pack still mounts and
        // its unpacked module still loads, but the signature no longer holds.
        QByteArray pack = _read_file(overlay);
        pack[pack.size() / 2] = char(pack[pack.size() / 2] ^ 0x01);
        QVERIFY(QFile::remove(overlay));
        _data->write(QLatin1String(boot::OVERLAY), pack);
        QFile file(overlay);
        // setFileTime() works only on an open file. ReadWrite opens it without truncating, whereas
        // WriteOnly alone would empty it. The time is set last, since writing the bytes changes
        // it.
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
        file.close();
        _data->write(QLatin1String(boot::OVERLAY_VERIFIED), stamp);

        const Start start = _start();
        QCOMPARE(start.err, WARNING_LOAD);
        QCOMPARE(start.windows, _window("1.0.1", "1", "1.0.1"));
    }

    // The new pack was renamed into place, then the launcher died before the
    // state named it: the next start finishes the install, and the player
    // has the new launcher, counted as it should be.
    void an_install_cut_short_after_its_rename_is_finished_at_the_next_start()
    {
        _install(QStringLiteral("probe_1.0.2"), QStringLiteral("1.0.2"), 0);
        // Leaves a confirmed 1.0.2 in the state, along with its stamp and unpacked module, for the
        // new pack to take over from.
        QCOMPARE(_start().windows, _window("1.0.2", "1", "1.0.2"));
        const QString download = _data->file(QStringLiteral("downloads/launcher-1.0.3.pck"));
        QDir().mkpath(QFileInfo(download).absolutePath());
        QVERIFY(QFile::copy(_pack(QStringLiteral("probe_1.0.3")), download));
        // std::rename replaces an existing file on POSIX systems, while QFile::rename() refuses
        // to. The download lies in the same user data folder, so the move stays within one file
        // system.
        QVERIFY(std::rename(QFile::encodeName(download).constData(),
                            QFile::encodeName(_data->file(QLatin1String(boot::OVERLAY))).constData())
                == 0);

        const Start start = _start();
        QCOMPARE(start.exit_code, 0);
        QCOMPARE(start.err, QString());
        // The state still named 1.0.2 when this start began; the window and the new state follow
        // the version inside the pack.
        QCOMPARE(start.windows, _window("1.0.3", "1", "1.0.3"));
        QCOMPARE(_state_value("version"), QStringLiteral("1.0.3"));
        QCOMPARE(_attempts(), 0);
    }

    // A version set aside is never mounted again, whatever names it.
    void a_version_set_aside_is_never_mounted_again()
    {
        _install(QStringLiteral("probe_1.0.2"), QStringLiteral("1.0.2"), 0);
        // The state is loaded and extended, so "version" and "attempts" stay as installed. The
        // pack itself works, which leaves the "failed" entry as the only reason not to mount it.
        runtime::StateFile state = _state();
        state.set_value(QStringLiteral("overlay"), QStringLiteral("failed"), QStringLiteral("1.0.2"));
        QVERIFY(state.save(_data->file(QLatin1String(boot::STATE))));
        const QByteArray before = _data->read(QLatin1String(boot::STATE));
        const Start start = _start();
        QCOMPARE(start.exit_code, 0);
        QCOMPARE(start.err, QString());
        // Attempts 0: a version that was set aside is not counted either.
        QCOMPARE(start.windows, _window("1.0.1", "0", "1.0.1"));
        QCOMPARE(_data->read(QLatin1String(boot::STATE)), before);
    }

    // Printing the version is no start: nothing in the user data folder
    // changes, no stamp, no unpacked module, not a byte of the state.
    void print_version_leaves_the_user_data_folder_as_it_was_data()
    {
        QTest::addColumn<QString>("pack");
        QTest::addColumn<int>("attempts");
        QTest::addColumn<bool>("started_before");
        QTest::addColumn<QString>("printed");
        QTest::newRow("no overlay") << QString() << 0 << false << QStringLiteral("1.0.1");
        QTest::newRow("newer overlay never started")
            << QStringLiteral("probe_1.0.2") << 0 << false << QStringLiteral("1.0.2");
        QTest::newRow("newer overlay started before")
            << QStringLiteral("probe_1.0.2") << 1 << true << QStringLiteral("1.0.2");
        QTest::newRow("overlay that cannot be loaded")
            << QStringLiteral("other_platform_1.0.2") << 0 << false << QStringLiteral("1.0.1");
        QTest::newRow("equal overlay") << QStringLiteral("probe_1.0.1") << 0 << false << QStringLiteral("1.0.1");
    }
    void print_version_leaves_the_user_data_folder_as_it_was()
    {
        QFETCH(QString, pack);
        QFETCH(int, attempts);
        QFETCH(bool, started_before);
        QFETCH(QString, printed);
        // The version is the part after the last underscore: "other_platform_1.0.2" gives "1.0.2".
        // A row started before is installed with 0, because the start below must see 1; its own
        // count is written afterwards.
        if (!pack.isEmpty())
            _install(pack, pack.section(QLatin1Char('_'), -1), started_before ? 0 : attempts);
        if (started_before) {
            QCOMPARE(_start().windows, _window("1.0.2", "1", "1.0.2"));
            // Puts the count to the row's value while keeping the stamp and the unpacked module
            // that the real start left.
            _data->write(QLatin1String(boot::STATE), _state_text(QStringLiteral("1.0.2"), attempts));
        }
        // Taken after all preparation, so only what --print-version does can make a difference.
        // Stderr is not compared, because the overlay that cannot be loaded gives a warning.
        const QMap<QString, QByteArray> before = _folder_contents();
        const Start start = _start({QStringLiteral("--print-version")});
        QCOMPARE(start.exit_code, 0);
        QCOMPARE(start.out, QStringLiteral("Velmora Launcher ") + printed + QLatin1Char('\n'));
        QCOMPARE(_folder_contents(), before);
    }

    void unmountable_overlay_warns_and_is_never_set_aside_data()
    {
        // Each value is either a branch of _write_unmountable() or the name of a test pack.
        QTest::addColumn<QString>("kind");
        QTest::newRow("not a zip") << QStringLiteral("not a zip");
        QTest::newRow("no module") << QStringLiteral("no module");
        QTest::newRow("module not a library") << QStringLiteral("module not a library");
        QTest::newRow("module for another platform") << QStringLiteral("other_platform_1.0.2");
        QTest::newRow("module for another interface") << QStringLiteral("other_interface_1.0.2");
        QTest::newRow("unsigned") << QStringLiteral("unsigned");
        QTest::newRow("signed with another key") << QStringLiteral("signed with another key");
        QTest::newRow("a byte changed after signing") << QStringLiteral("a byte changed after signing");
    }
    void unmountable_overlay_warns_and_is_never_set_aside()
    {
        QFETCH(QString, kind);
        _write_unmountable(kind);
        _data->write(QLatin1String(boot::STATE), _state_text(QStringLiteral("1.0.2"), 0));
        // Three rounds, one more than the two failures that set a pack aside. If the built-in
        // window did not reset the count, the third round would find 2 and move the pack away.
        for (int round = 0; round < 3; ++round) {
            const Start start = _start();
            QCOMPARE(start.exit_code, 0);
            QCOMPARE(start.err, WARNING_LOAD);
            // Counted, then the built-in window (with built-in resources) confirms.
            QCOMPARE(start.windows, _window("1.0.1", "1", "1.0.1"));
            QCOMPARE(_attempts(), 0);
        }
        QVERIFY(_data->exists(QLatin1String(boot::OVERLAY)));
        QVERIFY(!_data->exists(QLatin1String(boot::OVERLAY_FAILED)));
        // The state goes on naming the pack, so each later start tries it again and warns again.
        QCOMPARE(_state_value("version"), QStringLiteral("1.0.2"));
    }

    // Nothing read at start-up crashes the launcher or is reported, and a
    // state that cannot be used is left as it was.
    void bad_state_is_ignored_data()
    {
        QTest::addColumn<QByteArray>("state");
        QTest::addColumn<bool>("with_pack");
        QByteArray binary;
        // Fixed bytes, the same on every run. 7919 leaves 239 modulo 256, an odd number, so every
        // 256 steps go through all byte values once, NUL and line breaks included.
        for (int i = 0; i < 4096; ++i)
            binary.append(char((i * 7919) % 256));
        QTest::newRow("binary") << binary << true;
        QTest::newRow("empty") << QByteArray() << true;
        QTest::newRow("no section") << QByteArray("version=\"1.0.2\"\nattempts=0\n") << true;
        QTest::newRow("unterminated text") << QByteArray("[overlay]\nversion=\"1.0.2\nattempts=0\n") << true;
        // The version has no quotes and the count is no number, though the section and key names
        // are right.
        QTest::newRow("bare words") << QByteArray("[overlay]\nversion=1.0.2\nattempts=many\n") << true;
        static const char with_nul[] = "[overlay]\nversion=\"1.0.2\"\0\nattempts=0\n";
        // sizeof counts the embedded NUL, which a plain conversion from the literal would stop at;
        // the 1 taken off is the closing terminator.
        QTest::newRow("nul byte") << QByteArray(with_nul, sizeof(with_nul) - 1) << true;
        QTest::newRow("version names a missing pack") << _state_text(QStringLiteral("1.0.2"), 1) << false;
        // A newer, working pack lies in place here, yet a state that names no version does not get
        // it mounted.
        QTest::newRow("version empty") << _state_text(QString(), 1) << true;
        QTest::newRow("version null") << QByteArray("[overlay]\nversion=null\nattempts=0\n") << true;
    }
    void bad_state_is_ignored()
    {
        QFETCH(QByteArray, state);
        QFETCH(bool, with_pack);
        if (with_pack) {
            // The pack is sound and newer than the built-in launcher, so it is the state, not the
            // pack, that keeps the overlay from starting.
            QDir().mkpath(_data->file(QStringLiteral("launcher")));
            QVERIFY(QFile::copy(_pack(QStringLiteral("probe_1.0.2")), _data->file(QLatin1String(boot::OVERLAY))));
        }
        _data->write(QLatin1String(boot::STATE), state);
        const Start start = _start();
        QCOMPARE(start.exit_code, 0);
        QCOMPARE(start.err, QString());
        // Only the version is compared, as the count the probe can read differs from row to row.
        // The space after it keeps 1.0.1 from matching a longer version such as 1.0.1.9.
        QVERIFY2(start.windows.startsWith(QStringLiteral("window=1.0.1 ")), qPrintable(start.windows));
        // The built-in window came up, but even its confirmation must not rewrite a state that
        // cannot be used.
        QCOMPARE(_data->read(QLatin1String(boot::STATE)), state);

        const Start version = _start({QStringLiteral("--print-version")});
        QCOMPARE(version.out, QStringLiteral("Velmora Launcher 1.0.1\n"));
        QCOMPARE(version.err, QString());
    }

    void state_file_that_is_a_folder_is_ignored()
    {
        // mkpath() makes a folder at the path where the state file belongs, so there is something
        // there that cannot be read as a file. The probe reports "none", as it does without a
        // state.
        QDir().mkpath(_data->file(QLatin1String(boot::STATE)));
        const Start start = _start();
        QCOMPARE(start.exit_code, 0);
        QCOMPARE(start.err, QString());
        QCOMPARE(start.windows, _window("1.0.1", "none", "1.0.1"));
    }
};

// The test process itself opens no window, so an application without a GUI is enough; the windows
// belong to the child processes. The generated .moc file is included because the Q_OBJECT class is
// defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestOverlay)
#include "test_overlay.moc"
