/*
 * Runs small game packs through pck_runner::run() inside a launcher built for the test, and checks
 * what has changed in it after success and after failure. Launcher::pack() writes a pack with a
 * chosen boot file and module, and run() mounts it, applies its settings, input actions and global
 * nodes and asks for the start scene. Scene changes and the removal of old nodes wait for the end
 * of the frame, so tests look once before and once after end_frame(). For signed builds,
 * _keep_manifest() puts a manifest beside a pack that must already be written.
 */
#include "launcher/build_check.h"
#include "launcher/pck_runner.h"
#include "pack_builder.h"

#include "runtime/app.h"
#include "runtime/app_settings.h"
#include "runtime/crypto.h"
#include "runtime/frame_clock.h"
#include "runtime/game_pack.h"
#include "runtime/input_map.h"
#include "runtime/main_window.h"
#include "runtime/nodes.h"
#include "runtime/resources.h"
#include "runtime/scenes.h"
#include "runtime/state_file.h"
#include "runtime/tree.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QTest>

#include "support/signing_key.h"
#include "support/test_support.h"

namespace {

using runtime::ContentScale;
using runtime::InputEvent;

// Built as a scene, this gives a label that shows the name, session and version the game was
// started with, so the first test can read them off the screen.
const QByteArray START = R"({"factory": "probe/start"})";
// Makes a node and no window. That suits a global node, but as a start scene it is refused.
const QByteArray HUD = R"({"factory": "probe/node", "properties": {"kind": "hud"}})";
// Well-formed, so it can be found and read, but it cannot be built. Tests use it to tell a scene
// that fails from one that is missing.
const QByteArray BROKEN_SCENE = R"({"factory": "probe/none"})";
// The values differ from the 99 and "launcher" that the launcher's own nodes carry, so a test can
// see which side won.
const QByteArray STATE_SCRIPT = R"({"behaviour": "probe/state", "variables": {"score": 7, "label": "fresh"}})";
const QByteArray OTHER_SCRIPT = R"({"behaviour": "probe/other", "variables": {}})";

// The least a boot file needs to start a game. It ends in a line break so that boot_with() can add
// further sections directly.
const QByteArray MINIMAL_BOOT = "[game]\nmain_scene=\"qrc:/scenes/start.vscn\"\nversion=\"0.11.0-140\"\n";

// Probe is the one kind with a working module. Missing, Folder and NotZip never become a pack at
// all, while the other three are proper packs whose module is wrong or absent.
enum class PackKind { Probe, OtherPlatform, OtherInterface, NoModule, NotZip, Folder, Missing };

// The added text must begin with its own section header, or its keys would fall into [game].
QByteArray boot_with(const QByteArray& sections)
{
    return MINIMAL_BOOT + sections;
}

// The launcher as it runs a game: its window on screen, three global nodes
// and two input actions of its own.
struct Launcher {
    // Declared first and so destroyed last: the folder that holds the mounted pack outlives the
    // app that uses it.
    test_support::TempUserData data;
    // A successful run sets both variables for the whole process. The failure tests check that
    // they are still unset, so each launcher must begin without them.
    test_support::EnvironmentValue session{"VELMORA_LAUNCHER_SESSION", QByteArray()};
    test_support::EnvironmentValue name{"VELMORA_LAUNCHER_NAME", QByteArray()};
    // A manual clock moves only when end_frame() ticks it, which lets a test look at the state
    // between run() and the end of the frame.
    runtime::FrameClock clock{runtime::FrameClock::Mode::Manual};
    runtime::App app{{QStringLiteral("velmora-launcher")}, &clock};
    runtime::MainWindow main_window{app};
    runtime::Tree& tree = app.tree();
    // A QPointer turns null when its object is deleted, and that is how tests notice that the
    // launcher's window has gone.
    QPointer<QWidget> window;
    // The places are fixed: 0 is Music, 1 is Hud and 2 is State. An entry turns null once its node
    // has been deleted.
    QList<QPointer<runtime::Node>> nodes;

    Launcher()
    {
        app.scenes().register_scene(QStringLiteral("launcher/main"), [](runtime::App&) {
            auto* root = new QWidget();
            root->setObjectName(QStringLiteral("LauncherWindow"));
            return root;
        });
        // The launcher's scene is shown at once here, whereas a game's start scene waits for the
        // end of the frame.
        QVERIFY(app.scenes().change_now(QStringLiteral("launcher/main")));
        window = app.scenes().current_root();
        // The names are the keys a boot file's [autoload] section must use, and their order is the
        // order that node_names() is checked against.
        for (const char* name : {"Music", "Hud", "State"}) {
            auto* node = new runtime::Node();
            node->setObjectName(QLatin1String(name));
            node->setProperty("score", 99);
            node->setProperty("label", QStringLiteral("launcher"));
            // Adding the node runs its ready step once, so ready_count() starts from 1 in the
            // tests.
            tree.add_child(node);
            nodes << node;
        }
        // Two actions, so that a boot file can redefine ui_cancel while ui_accept shows that
        // actions it does not name stay as they were.
        app.input_map().add_action(QStringLiteral("ui_cancel"));
        app.input_map().add_event(QStringLiteral("ui_cancel"), InputEvent::key(Qt::Key_Escape));
        app.input_map().add_action(QStringLiteral("ui_accept"));
        app.input_map().add_event(QStringLiteral("ui_accept"), InputEvent::key(Qt::Key_Return));
    }

    // A game pack in the user data folder. A null `boot` leaves the boot file out.
    QString pack(const QByteArray& boot, PackKind kind = PackKind::Probe)
    {
        // The path is the same on every call, so a second pack() writes over the first, like a
        // reinstall. The channel and version in it match those that _keep_manifest() signs.
        const QString path = data.file(QStringLiteral("games/early/0.11.0-140/game.pck"));
        // The folder is made even for a missing pack, so that only the file itself is absent.
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (kind == PackKind::Missing)
            return path;
        if (kind == PackKind::Folder) {
            QDir().mkpath(path);
            return path;
        }
        if (kind == PackKind::NotZip) {
            test_support::write_file(path, "not a pack");
            return path;
        }
        QList<pack_builder::Entry> entries{
            {QStringLiteral("scenes/start.vscn"), START, {}},
            {QStringLiteral("scenes/hud.vscn"), HUD, {}},
            {QStringLiteral("scenes/broken.vscn"), BROKEN_SCENE, {}},
            {QStringLiteral("scripts/state.vscript"), STATE_SCRIPT, {}},
            {QStringLiteral("scripts/other.vscript"), OTHER_SCRIPT, {}},
        };
        // Null and empty differ here: QByteArray() leaves the boot file out, while an empty but
        // non-null text would be written as an empty file.
        if (!boot.isNull())
            entries << pack_builder::Entry{QLatin1String(pck_runner::BOOT), boot, {}};
        const char* module = kind == PackKind::OtherPlatform    ? VELMORA_PROBE_GAME_OTHER_PLATFORM
                             : kind == PackKind::OtherInterface ? VELMORA_PROBE_GAME_OTHER_INTERFACE
                                                                : VELMORA_PROBE_GAME;
        // The module is taken from a file on disk, named in the third field, and the other entries
        // carry their bytes in the second.
        if (kind != PackKind::NoModule)
            entries << pack_builder::Entry{runtime::game_module_entry(), {}, QLatin1String(module)};
        const QString error = pack_builder::write_pack(path, entries);
        // QVERIFY cannot be used in a function that returns a value, and a pack that was not
        // written would make every later check meaningless, so the whole run stops.
        if (!error.isEmpty())
            qFatal("%s", qPrintable(error));
        return path;
    }

    // The session and name are fixed because the start scene's label repeats them. No public key
    // is passed; the test of signed manifests calls pck_runner::run() itself for that.
    QString run(const QString& pack_path)
    {
        return pck_runner::run(tree, pack_path, QStringLiteral("s3cr3t-session"), QStringLiteral("Rin"));
    }

    // Does the work put off until the frame ends: the change to the game's scene and the deletion
    // of replaced nodes.
    void end_frame() { clock.tick(1.0 / 60); }

    QStringList node_names() const
    {
        QStringList names;
        for (const QObject* node : tree.global_nodes())
            names << node->objectName();
        return names;
    }

    // The window is tested first because a deleted window and a missing scene are both null and
    // would otherwise compare as equal.
    bool shows_launcher() { return window && app.scenes().current_root() == window; }
};

} // namespace

Q_DECLARE_METATYPE(PackKind)

namespace {

// The digest, the entry and the version are spoiled before signing, so there the signature holds
// and the content is at fault. With other_key and damaged the signature itself fails.
enum class KeptManifest { right, other_module_digest, no_module_entry, other_key, other_version, damaged };

QByteArray _sha_of_file(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    runtime::crypto::Sha256 hash;
    hash.add(file.readAll());
    return hash.hex_digest();
}

// Keeps beside `pack` a manifest signed by `key` (or as `how` spoils it)
// that lists the pack's module.
void _keep_manifest(const QString& pack, const test_support::SigningKey& key, KeptManifest how)
{
    runtime::build_manifest::Manifest m;
    m.channel = QStringLiteral("early");
    // Another version is a sound manifest of a different build. It must be refused even though the
    // right key signed it.
    m.version = how == KeptManifest::other_version ? QStringLiteral("0.10.0-1") : QStringLiteral("0.11.0-140");
    m.file = QStringLiteral("game.pck");
    // Size and digest are read from the finished file, so the pack has to be written before this
    // is called.
    m.size = QFileInfo(pack).size();
    m.sha256 = _sha_of_file(pack);
    runtime::build_manifest::Entry module;
    module.path = how == KeptManifest::no_module_entry ? QStringLiteral("modules/other") : runtime::game_module_entry();
    // The digest is taken from the module as it is on disk, not from its compressed form inside
    // the pack.
    module.sha256 = how == KeptManifest::other_module_digest ? QByteArray(64, 'e')
                                                             : _sha_of_file(QLatin1String(VELMORA_PROBE_GAME));
    module.size = QFileInfo(QLatin1String(VELMORA_PROBE_GAME)).size();
    // These numbers only make a well-formed entry: the header comes before the data, and a
    // deflated entry may have a stored size unlike its real one. They do not describe the true
    // place in the pack, and the row with the right manifest passes all the same.
    module.header_offset = 0;
    module.data_offset = 1;
    module.stored_size = 1;
    module.method = runtime::build_manifest::Method::deflated;
    m.entries.append(module);
    // The body is made once, and the same bytes are signed and put in the envelope.
    const QByteArray body = runtime::build_manifest::body_of(m);
    const test_support::SigningKey signer = how == KeptManifest::other_key ? test_support::new_signing_key() : key;
    QByteArray bytes = runtime::build_manifest::envelope(
        body, runtime::crypto::ed25519_sign(runtime::build_manifest::signed_message(body), signer.private_pem).value());
    // Cutting after the signing takes three bytes off the end of the body, so the signature is
    // complete but no longer fits.
    if (how == KeptManifest::damaged)
        bytes.chop(3);
    QVERIFY(build_check::keep(QFileInfo(pack).absolutePath(), bytes));
}

} // namespace

Q_DECLARE_METATYPE(KeptManifest)

class TestPckRunner : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void a_boot_file_with_the_game_section_only()
    {
        Launcher launcher;
        // Taken before the run, so the comparison below shows that a boot file without [settings]
        // adds no setting.
        const QStringList settings_before = launcher.app.settings().paths();
        const QString pack = launcher.pack(MINIMAL_BOOT);

        QCOMPARE(launcher.run(pack), QString());

        QVERIFY(launcher.app.resources().mounted_packs().contains(pack));
        QCOMPARE(qgetenv("VELMORA_LAUNCHER_SESSION"), QByteArray("s3cr3t-session"));
        QCOMPARE(qgetenv("VELMORA_LAUNCHER_NAME"), QByteArray("Rin"));
        QCOMPARE(runtime::version_setting(), QStringLiteral("0.11.0-140"));
        QCOMPARE(launcher.app.settings().paths(), settings_before);
        // What a missing [display] section stands for. It is set on purpose by the run; a failed
        // run leaves a default ContentScale() instead.
        const ContentScale expected{QSize(1280, 720), ContentScale::Stretch::CanvasItems, ContentScale::Aspect::Expand};
        QCOMPARE(launcher.tree.content_scale(), expected);
        // The names come back sorted, although ui_cancel was added first.
        QCOMPARE(launcher.app.input_map().actions(),
                 (QStringList{QStringLiteral("ui_accept"), QStringLiteral("ui_cancel")}));
        QCOMPARE(launcher.tree.global_nodes().size(), 3);
        // Still the one ready step from the Launcher constructor: with no [autoload] section the
        // global nodes are left alone.
        QCOMPARE(launcher.nodes[2]->ready_count(), 1);

        // The scene changes at the end of the frame, after run returned.
        QVERIFY(launcher.shows_launcher());
        launcher.end_frame();
        // The launcher's window is not just hidden but deleted once the game's scene has taken its
        // place.
        QVERIFY(!launcher.window);
        auto* start = qobject_cast<QLabel*>(launcher.app.scenes().current_root());
        QVERIFY(start);
        QCOMPARE(start->text(), QStringLiteral("name=Rin session=s3cr3t-session version=0.11.0-140"));
    }

    // The last column parts the failures in two. When the file or its module is unfit, nothing is
    // mounted; when the boot file or the start scene is at fault, the pack has already been
    // mounted and stays so.
    void failures_leave_the_launcher_on_screen_data()
    {
        QTest::addColumn<QByteArray>("boot");
        QTest::addColumn<PackKind>("kind");
        QTest::addColumn<QString>("sentence");
        QTest::addColumn<bool>("mounted");
        const QString missing = QStringLiteral("The game is missing. Download it again.");
        const QString unopened = QStringLiteral("The game data could not be opened.");
        const QString no_boot = QStringLiteral("This game build cannot run from the launcher (no launcher boot file).");
        const QString no_scene = QStringLiteral("This game build has no start scene.");
        QTest::newRow("no file") << MINIMAL_BOOT << PackKind::Missing << missing << false;
        QTest::newRow("a folder") << MINIMAL_BOOT << PackKind::Folder << missing << false;
        QTest::newRow("not a pack") << MINIMAL_BOOT << PackKind::NotZip << unopened << false;
        QTest::newRow("module for another platform") << MINIMAL_BOOT << PackKind::OtherPlatform << unopened << false;
        QTest::newRow("module for another runtime") << MINIMAL_BOOT << PackKind::OtherInterface << unopened << false;
        QTest::newRow("no module") << MINIMAL_BOOT << PackKind::NoModule << unopened << false;
        QTest::newRow("no boot file") << QByteArray() << PackKind::Probe << no_boot << true;
        const QString unreadable = QStringLiteral(
            "This game build cannot run from the launcher (its launcher boot file cannot be read).");
        // The section header has no closing bracket. The file exists, so the sentence differs from
        // the one for a missing boot file.
        QTest::newRow("unreadable boot file")
            << QByteArray("[game\nmain_scene=1\n") << PackKind::Probe << unreadable << true;
        // A boot file is a state file: past the state files' size it is not
        // read at all, however well-formed.
        QTest::newRow("boot file past the state-file size")
            << MINIMAL_BOOT + "[settings]\nbig=\"" + QByteArray(runtime::StateFile::MAX_FILE_BYTES, 'x') + "\"\n"
            << PackKind::Probe << unreadable << true;
        // A parser that calls itself for each bracket could run out of stack on this, so the depth
        // has to be limited and the file refused as unreadable.
        QTest::newRow("boot file nested 100 000 deep")
            << MINIMAL_BOOT + "[settings]\ndeep=" + QByteArray(100000, '[') + QByteArray(100000, ']') + "\n"
            << PackKind::Probe << unreadable << true;
        QTest::newRow("no main scene") << QByteArray("[game]\nversion=\"1\"\n") << PackKind::Probe << no_scene << true;
        QTest::newRow("main scene empty")
            << QByteArray("[game]\nmain_scene=\"\"\n") << PackKind::Probe << no_scene << true;
        QTest::newRow("main scene not in the resources")
            << QByteArray("[game]\nmain_scene=\"qrc:/scenes/gone.vscn\"\n") << PackKind::Probe << no_scene << true;
        // The scene is in the pack, unlike the one in the row above, but cannot be built. It is
        // refused before anything from the boot file is applied.
        QTest::newRow("main scene that cannot be built")
            << QByteArray("[game]\nmain_scene=\"qrc:/scenes/broken.vscn\"\n") << PackKind::Probe << no_scene << true;
        // Music exists in the launcher and is not listed. Zeta comes before Alpha as in the file,
        // not sorted, and all missing names are gathered before any node is touched, so the player
        // sees them in one sentence.
        QTest::newRow("missing global nodes, in file order")
            << boot_with("[autoload]\nZeta=\"qrc:/scripts/other.vscript\"\nMusic=\"qrc:/scripts/other.vscript\"\n"
                         "Alpha=\"*qrc:/scenes/hud.vscn\"\n")
            << PackKind::Probe
            << QStringLiteral("This game version needs a newer launcher app (missing Zeta, Alpha). Update the launcher "
                              "from the store or the Velmora Discord.")
            << true;
    }
    void failures_leave_the_launcher_on_screen()
    {
        QFETCH(QByteArray, boot);
        QFETCH(PackKind, kind);
        QFETCH(bool, mounted);
        Launcher launcher;
        const QString pack = launcher.pack(boot, kind);

        // QTEST compares with the "sentence" column of the current row, which is why that column
        // is not fetched above.
        QTEST(launcher.run(pack), "sentence");

        QCOMPARE(launcher.app.resources().mounted_packs().contains(pack), mounted);
        if (mounted) // the pack's files shadow the launcher's
            QVERIFY(launcher.app.resources().exists(QStringLiteral("scenes/start.vscn")));
        // From here on the launcher must look as if nothing had been run: no variables, the
        // build's own version, and untouched scaling, input and nodes. Only the mount may remain.
        QVERIFY(!qEnvironmentVariableIsSet("VELMORA_LAUNCHER_SESSION"));
        QVERIFY(!qEnvironmentVariableIsSet("VELMORA_LAUNCHER_NAME"));
        QCOMPARE(runtime::version_setting(), runtime::build_version_setting());
        QCOMPARE(launcher.tree.content_scale(), ContentScale());
        QCOMPARE(launcher.app.input_map().events(QStringLiteral("ui_cancel")), QList{InputEvent::key(Qt::Key_Escape)});
        QCOMPARE(launcher.nodes[2]->property("label").toString(), QStringLiteral("launcher"));
        // A scene change asked for by mistake would only show after the frame has ended, so the
        // window is checked after this.
        launcher.end_frame();
        QVERIFY(launcher.shows_launcher());
    }

    void a_module_that_does_not_match_its_signed_manifest_is_not_loaded_data()
    {
        QTest::addColumn<KeptManifest>("how");
        QTest::addColumn<QString>("sentence");
        // A sound manifest that does not vouch for the module gives this sentence, whether the
        // digest differs or the module is not listed. A manifest that cannot be relied on at all
        // gives the other one with its reason filled in.
        const QString mismatch = QString::fromUtf8(runtime::MODULE_MISMATCH);
        const QString unchecked = QStringLiteral("The game's files cannot be checked: %1 Download the game again.");
        // An empty sentence stands for a run that succeeds, and the checks below take their
        // expected values from that.
        QTest::newRow("the module as signed") << KeptManifest::right << QString();
        QTest::newRow("another digest for the module") << KeptManifest::other_module_digest << mismatch;
        QTest::newRow("the module not listed") << KeptManifest::no_module_entry << mismatch;
        QTest::newRow("signed by another key")
            << KeptManifest::other_key
            << unchecked.arg(QStringLiteral("The build manifest is not signed by the game's publisher."));
        QTest::newRow("another version's manifest")
            << KeptManifest::other_version
            << unchecked.arg(QStringLiteral("The build manifest describes another build."));
        // The lost bytes belong to the body, so the envelope still reads well and the failure
        // shows up as a wrong signature.
        QTest::newRow("a damaged manifest") << KeptManifest::damaged
                                            << unchecked.arg(QStringLiteral("The build manifest is not signed by the "
                                                                            "game's publisher."));
    }

    void a_module_that_does_not_match_its_signed_manifest_is_not_loaded()
    {
        QFETCH(KeptManifest, how);
        QFETCH(QString, sentence);
        const test_support::SigningKey key = test_support::new_signing_key();
        Launcher launcher;
        const QString pack = launcher.pack(MINIMAL_BOOT);
        // Must follow pack(), because the manifest takes its size and digest from the written
        // file.
        _keep_manifest(pack, key, how);

        QCOMPARE(pck_runner::run(launcher.tree, pack, QStringLiteral("s"), QStringLiteral("Rin"), key.public_raw),
                 sentence);

        // A refused module means the pack is not mounted either, so none of its files can shadow
        // the launcher's.
        QCOMPARE(launcher.app.resources().mounted_packs().contains(pack), sentence.isEmpty());
        launcher.end_frame();
        QCOMPARE(launcher.shows_launcher(), !sentence.isEmpty());
    }

    void a_start_scene_that_makes_no_window_is_refused()
    {
        Launcher launcher;
        // This scene exists and can be built, so the early check lets it pass; that it gives a
        // node and not a window is seen only later.
        const QString pack = launcher.pack(
            "[game]\nmain_scene=\"qrc:/scenes/hud.vscn\"\n[display]\nwidth=960\nheight=540\n");

        QCOMPARE(launcher.run(pack), QStringLiteral("This game build has no start scene."));

        // Found only once built, after the game's settings were applied.
        QCOMPARE(launcher.tree.content_scale().base, QSize(960, 540));
        launcher.end_frame();
        QVERIFY(launcher.shows_launcher());
        QCOMPARE(launcher.tree.global_nodes().size(), 3);
    }

    // The nodes are handled in file order: Hud is replaced, State fails and Music is never
    // reached. Nothing is rolled back, so the test checks that the variables, settings, scaling,
    // input and Hud have all been applied while the launcher stays on screen.
    void a_script_that_cannot_be_loaded_ends_the_run_after_what_was_done()
    {
        Launcher launcher;
        // The version stands twice, as 0.11.0-140 in [game] and as 9.9.9 in [settings], to show
        // which one is applied last.
        const QString pack = launcher.pack(
            boot_with("[settings]\nvelmora/channel=\"early\"\nvelmora/version=\"9.9.9\"\ndisplay/vsync=false\n"
                      "[display]\nwidth=960\nheight=540\nstretch=\"viewport\"\naspect=\"keep\"\n"
                      "[input]\nui_cancel={\"events\":[{\"type\":\"gamepad_button\",\"button\":\"b\"}]}\n"
                      "[autoload]\nHud=\"qrc:/scenes/hud.vscn\"\nState=\"qrc:/scripts/none.vscript\"\n"
                      "Music=\"qrc:/scripts/state.vscript\"\n"));

        QCOMPARE(launcher.run(pack), QStringLiteral("The game script qrc:/scripts/none.vscript could not be loaded."));

        QCOMPARE(qgetenv("VELMORA_LAUNCHER_NAME"), QByteArray("Rin"));
        // Settings follow the version setting, so the file's own wins.
        QCOMPARE(runtime::version_setting(), QStringLiteral("9.9.9"));
        QCOMPARE(launcher.app.settings().value(QStringLiteral("velmora/channel")), QVariant(QStringLiteral("early")));
        QCOMPARE(launcher.app.settings().value(QStringLiteral("display/vsync")), QVariant(false));
        const ContentScale scale{QSize(960, 540), ContentScale::Stretch::Viewport, ContentScale::Aspect::Keep};
        QCOMPARE(launcher.tree.content_scale(), scale);
        // The boot file names the button "b", which the input map holds as button 1. The Escape
        // key that the launcher had set is gone.
        QCOMPARE(launcher.app.input_map().events(QStringLiteral("ui_cancel")), QList{InputEvent::gamepad_button(1)});
        // Hud was replaced before the failure; Music, after it, was not touched.
        QVERIFY(!launcher.tree.global_nodes().contains(launcher.nodes[1].data()));
        QCOMPARE(launcher.tree.find_child(QStringLiteral("Hud"))->property("kind").toString(), QStringLiteral("hud"));
        QVERIFY(!launcher.nodes[0]->script());
        // The new Hud stands in the same place as the old one, between Music and State.
        QCOMPARE(launcher.node_names(),
                 (QStringList{QStringLiteral("Music"), QStringLiteral("Hud"), QStringLiteral("State")}));
        launcher.end_frame();
        QVERIFY(launcher.shows_launcher());
        // The replaced node is deleted with the end of the frame, even though the run failed.
        QVERIFY(!launcher.nodes[1]);

        // A new run starts again from the beginning.
        const QString fixed = launcher.pack(MINIMAL_BOOT);
        QCOMPARE(launcher.run(fixed), QString());
    }

    void a_new_run_reads_only_the_new_pack()
    {
        Launcher launcher;
        // The boot file is good enough to be read and fails only at the scene, so the pack stays
        // mounted with a boot file that the next run could mistake for its own.
        const QString pack = launcher.pack(QByteArray("[game]\nmain_scene=\"qrc:/scenes/gone.vscn\"\n"));
        QCOMPARE(launcher.run(pack), QStringLiteral("This game build has no start scene."));
        // Reinstalled at the same path, without a boot file: the first pack's
        // boot file, still mounted, is not taken for this one's.
        launcher.pack(QByteArray());
        QCOMPARE(launcher.run(pack),
                 QStringLiteral("This game build cannot run from the launcher (no launcher boot file)."));
        // Mounting the same path again must not list it twice.
        QCOMPARE(launcher.app.resources().mounted_packs(), QStringList{pack});
    }

    // The error sentence repeats the path as it was looked up, which shows how many stars were
    // taken off: "**qrc:" is looked up as "*qrc:", and a star further in is part of the name.
    void one_leading_star_is_removed_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("sentence");
        QTest::newRow("no star") << QByteArray("qrc:/scripts/state.vscript") << QString();
        QTest::newRow("one star") << QByteArray("*qrc:/scripts/state.vscript") << QString();
        QTest::newRow("two stars keep one")
            << QByteArray("**qrc:/scripts/state.vscript")
            << QStringLiteral("The game script *qrc:/scripts/state.vscript could not be loaded.");
        QTest::newRow("a star inside stays")
            << QByteArray("qrc:/scripts/*state.vscript")
            << QStringLiteral("The game script qrc:/scripts/*state.vscript could not be loaded.");
    }
    void one_leading_star_is_removed()
    {
        QFETCH(QByteArray, value);
        Launcher launcher;
        QTEST(launcher.run(launcher.pack(boot_with("[autoload]\nState=\"" + value + "\"\n"))), "sentence");
    }

    // The enum values travel as int, so they need no meta-type of their own; the test turns them
    // back before comparing.
    void stretch_and_aspect_texts_data()
    {
        QTest::addColumn<QByteArray>("display");
        QTest::addColumn<QSize>("base");
        QTest::addColumn<int>("stretch");
        QTest::addColumn<int>("aspect");
        using S = ContentScale::Stretch;
        using A = ContentScale::Aspect;
        const QSize standard(1280, 720);
        QTest::newRow("empty section") << QByteArray("[display]\n") << standard << int(S::CanvasItems)
                                       << int(A::Expand);
        QTest::newRow("viewport, keep") << QByteArray("[display]\nstretch=\"viewport\"\naspect=\"keep\"\n") << standard
                                        << int(S::Viewport) << int(A::Keep);
        QTest::newRow("canvas_items, keep_width")
            << QByteArray("[display]\nstretch=\"canvas_items\"\naspect=\"keep_width\"\n") << standard
            << int(S::CanvasItems) << int(A::KeepWidth);
        QTest::newRow("keep_height") << QByteArray("[display]\naspect=\"keep_height\"\n") << standard
                                     << int(S::CanvasItems) << int(A::KeepHeight);
        // The two fallbacks differ: an unknown stretch text turns scaling off, while an unknown
        // aspect text counts as expand.
        QTest::newRow("other stretch switches scaling off")
            << QByteArray("[display]\nstretch=\"disabled\"\n") << standard << int(S::Disabled) << int(A::Expand);
        QTest::newRow("stretch texts are exact")
            << QByteArray("[display]\nstretch=\"Viewport\"\n") << standard << int(S::Disabled) << int(A::Expand);
        // An empty text is a value that matches no known name, so it switches scaling off. Only a
        // missing key gives canvas items.
        QTest::newRow("empty stretch") << QByteArray("[display]\nstretch=\"\"\n") << standard << int(S::Disabled)
                                       << int(A::Expand);
        QTest::newRow("other aspect is expand")
            << QByteArray("[display]\naspect=\"ignore\"\n") << standard << int(S::CanvasItems) << int(A::Expand);
        QTest::newRow("base size") << QByteArray("[display]\nwidth=960\nheight=540\n") << QSize(960, 540)
                                   << int(S::CanvasItems) << int(A::Expand);
        // 960.7 becomes 960, so the fraction is dropped and not rounded up to 961. The missing
        // height is filled in on its own with 720.
        QTest::newRow("a real size is cut to whole")
            << QByteArray("[display]\nwidth=960.7\n") << QSize(960, 720) << int(S::CanvasItems) << int(A::Expand);
        // A width of 0 is no usable size, and a height given as text is not read as a number, so
        // both fall back to the standard size.
        QTest::newRow("sizes that are no size count as missing")
            << QByteArray("[display]\nwidth=0\nheight=\"540\"\n") << standard << int(S::CanvasItems) << int(A::Expand);
    }
    void stretch_and_aspect_texts()
    {
        QFETCH(QByteArray, display);
        QFETCH(QSize, base);
        QFETCH(int, stretch);
        QFETCH(int, aspect);
        Launcher launcher;
        QCOMPARE(launcher.run(launcher.pack(boot_with(display))), QString());
        const ContentScale expected{base, ContentScale::Stretch(stretch), ContentScale::Aspect(aspect)};
        QCOMPARE(launcher.tree.content_scale(), expected);
    }

    void input_actions_are_replaced_not_extended()
    {
        Launcher launcher;
        // Of the five events for ui_cancel, the text "junk", the unknown key and the 7 are to be
        // skipped one by one; the good ones before and after them must survive. The other actions
        // try a value that is no object, a missing deadzone and fields of the wrong type.
        const QString pack = launcher.pack(
            boot_with("[input]\n"
                      "ui_cancel={\"deadzone\":0.2,\"events\":[{\"type\":\"gamepad_button\",\"button\":\"b\"},\"junk\","
                      "{\"type\":\"key\",\"key\":\"NoSuchKey\"},7,{\"type\":\"key\",\"key\":\"Backspace\"}]}\n"
                      "jump=5\n"
                      "move={\"events\":[{\"type\":\"gamepad_axis\",\"axis\":\"left_x\",\"direction\":1}]}\n"
                      "crouch={\"deadzone\":\"high\",\"events\":\"c\"}\n"));

        QCOMPARE(launcher.run(pack), QString());

        runtime::InputMap& input = launcher.app.input_map();
        // The two good events remain in file order.
        QCOMPARE(input.events(QStringLiteral("ui_cancel")),
                 (QList{InputEvent::gamepad_button(1), InputEvent::key(Qt::Key_Backspace)}));
        QCOMPARE(input.deadzone(QStringLiteral("ui_cancel")), 0.2);
        // Redefining an action drops what the launcher had bound to it, so the old key must no
        // longer match.
        QVERIFY(!input.matches(QStringLiteral("ui_cancel"), InputEvent::key(Qt::Key_Escape)));
        QCOMPARE(input.events(QStringLiteral("ui_accept")), QList{InputEvent::key(Qt::Key_Return)});
        // A value that cannot be read still creates the action, with no events and the default
        // deadzone of 0.5, so asking for it finds something.
        QVERIFY(input.has_action(QStringLiteral("jump")));
        QVERIFY(input.events(QStringLiteral("jump")).isEmpty());
        QCOMPARE(input.deadzone(QStringLiteral("jump")), 0.5);
        QCOMPARE(input.deadzone(QStringLiteral("move")), 0.5);
        // With the default deadzone of 0.5, an axis at 0.6 counts as pressed and one at 0.4 does
        // not.
        QVERIFY(input.matches(QStringLiteral("move"), InputEvent::gamepad_axis(0, 0.6)));
        QVERIFY(!input.matches(QStringLiteral("move"), InputEvent::gamepad_axis(0, 0.4)));
        QCOMPARE(input.deadzone(QStringLiteral("crouch")), 0.5);
        QVERIFY(input.events(QStringLiteral("crouch")).isEmpty());
    }

    // Hud is given a scene that works and Music one that cannot be built. Unlike a script that
    // cannot be loaded, the bad scene does not end the run.
    void a_global_node_replaced_by_a_scene_keeps_its_name_and_place()
    {
        Launcher launcher;
        const QString pack = launcher.pack(
            boot_with("[autoload]\nHud=\"*qrc:/scenes/hud.vscn\"\nMusic=\"qrc:/scenes/broken.vscn\"\n"));

        QCOMPARE(launcher.run(pack), QString());

        QObject* hud = launcher.tree.find_child(QStringLiteral("Hud"));
        // The object must be a new one; the old node under the same name would pass a search by
        // name alone.
        QVERIFY(hud && hud != launcher.nodes[1].data());
        QCOMPARE(hud->property("kind").toString(), QStringLiteral("hud"));
        QCOMPARE(launcher.node_names(),
                 (QStringList{QStringLiteral("Music"), QStringLiteral("Hud"), QStringLiteral("State")}));
        // A scene that cannot be loaded leaves its node as it was.
        QCOMPARE(launcher.tree.global_nodes().at(0), launcher.nodes[0].data());
        // The old node goes at the end of the frame, with the launcher's scene.
        QVERIFY(launcher.nodes[1]);
        // The old node has left the tree at once, which frees its name and place for the new one,
        // but the object lives until the frame ends.
        QVERIFY(!launcher.nodes[1]->inside_tree());
        launcher.end_frame();
        QVERIFY(!launcher.nodes[1]);
        QVERIFY(!launcher.window);
    }

    void an_adopted_node_keeps_its_identity_and_starts_afresh()
    {
        Launcher launcher;
        // Held by QPointer so that the last check of the test can tell whether the node was
        // deleted at the end of the frame.
        QPointer<runtime::Node> state = launcher.nodes[2];
        const QString pack = launcher.pack(boot_with("[autoload]\nState=\"qrc:/scripts/state.vscript\"\n"));

        QCOMPARE(launcher.run(pack), QString());

        // With a script, unlike with a scene, the node itself is kept: the same object in the same
        // place, so pointers held elsewhere remain valid.
        QCOMPARE(launcher.tree.find_child(QStringLiteral("State")), state.data());
        QCOMPARE(launcher.tree.index_of(state), 2);
        QVERIFY(state->script());
        QCOMPARE(state->script()->path(), QStringLiteral("scripts/state.vscript"));
        // The script's variables have replaced the 99 and "launcher" set by the Launcher
        // constructor.
        QCOMPARE(state->property("score").toLongLong(), 7);
        QCOMPARE(state->property("label").toString(), QStringLiteral("fresh"));
        // Its ready step ran again, with the script's values in place.
        QCOMPARE(state->ready_count(), 2);
        // The entry is written during the ready step and already shows 7 and "fresh", so the
        // variables must be set before that step runs. There is one entry because the first ready
        // step came before the script was attached.
        QCOMPARE(state->property("readies").toStringList(), QStringList{QStringLiteral("score=7 label=fresh")});
        // The fresh script took over its path.
        QCOMPARE(launcher.app.loader().load_script(QStringLiteral("qrc:/scripts/state.vscript")), state->script());
        launcher.end_frame();
        QVERIFY(state);
    }

    void adopt_by_itself()
    {
        Launcher launcher;
        // The script lies in the pack, so the pack has to be mounted before the loader can find
        // it. Doing this directly tests adopt() without the rest of run().
        QCOMPARE(runtime::mount_game_pack(launcher.app, launcher.pack(MINIMAL_BOOT)), QString());
        const auto script = launcher.app.loader().load_script(QStringLiteral("scripts/state.vscript"));
        QVERIFY(script);
        runtime::Node* music = launcher.nodes[0];
        pck_runner::adopt(launcher.tree, music, script);
        QCOMPARE(launcher.tree.index_of(music), 0);
        QCOMPARE(music->objectName(), QStringLiteral("Music"));
        QCOMPARE(music->property("score").toLongLong(), 7);
        // One ready step from the constructor and one from the adoption.
        QCOMPARE(music->ready_count(), 2);
        // Adopted again, it readies once more and starts from the values again.
        music->setProperty("score", 1);
        pck_runner::adopt(launcher.tree, music, script);
        // The 1 written in between is overwritten, so adopting the same script twice is a fresh
        // start and not a step that is skipped.
        QCOMPARE(music->property("score").toLongLong(), 7);
        QCOMPARE(music->ready_count(), 3);
        QCOMPARE(launcher.node_names(),
                 (QStringList{QStringLiteral("Music"), QStringLiteral("Hud"), QStringLiteral("State")}));
    }
};

// These tests create widgets, which need a QApplication, so the main without a GUI used by the
// other launcher tests would not do.
QTEST_MAIN(TestPckRunner)
#include "test_pck_runner.moc"
