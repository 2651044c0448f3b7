// The launcher boot file of a game pack, run as the launcher runs a "pck"
// build: the input is the boot file of an otherwise sound pack (a game
// module, scenes and scripts), which the runner mounts and starts inside a
// launcher with its window and global nodes. Whatever the file holds, the
// runner answers success or one of its sentences, never adds or moves a
// global node, keeps the content scale usable, changes nothing when it
// refuses before starting, and a success really shows the game's scene once
// the frame ends.

#include "../fuzz_support.h"

#include <cstdlib>

#include "pack_builder.h"

#include "launcher/pck_runner.h"
#include "runtime/app.h"
#include "runtime/app_settings.h"
#include "runtime/frame_clock.h"
#include "runtime/game_pack.h"
#include "runtime/gamepad.h"
#include "runtime/input_map.h"
#include "runtime/main_window.h"
#include "runtime/nodes.h"
#include "runtime/resources.h"
#include "runtime/scenes.h"
#include "runtime/state_file.h"
#include "runtime/tree.h"

#include <QApplication>
#include <QFile>
#include <QPointer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QWidget>

#include <zip.h>

namespace {

using runtime::ContentScale;

const QString SESSION = QStringLiteral("fuzz-session");
const QString LAUNCHER_SCENE = QStringLiteral("launcher/main");

// What stays the same for every input: the application, a private user data
// folder (the runner extracts the game module there) and the pack without its
// boot file, written once: compressing the module for every input would take
// most of the time.
struct Fixture {
    QTemporaryDir folder;
    QString base;
    QString pack;
    // Never freed, and held here so that they are not taken for leaks: the
    // application outlives every input (its fonts go with the process), and
    // the controllers started once let each launcher's window find them
    // started instead of starting them anew (most of the time otherwise).
    QApplication* app = nullptr;
    runtime::FrameClock pad_clock{runtime::FrameClock::Mode::Manual};
    runtime::Gamepads* pads = nullptr;

    Fixture()
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "velmora-fuzz";
        static char* argv[] = {name, nullptr};
        app = new QApplication(argc, argv);
        qputenv("VELMORA_USER_DATA", folder.filePath(QStringLiteral("user")).toUtf8());
        pads = new runtime::Gamepads(pad_clock);
        base = folder.filePath(QStringLiteral("base.pck"));
        pack = folder.filePath(QStringLiteral("game.pck"));
        const QList<pack_builder::Entry> entries{
            {QStringLiteral("scenes/start.vscn"), R"({"factory": "probe/start"})", {}},
            {QStringLiteral("scenes/hud.vscn"), R"({"factory": "probe/node", "properties": {"kind": "hud"}})", {}},
            {QStringLiteral("scenes/broken.vscn"), R"({"factory": "probe/none"})", {}},
            {QStringLiteral("scripts/state.vscript"),
             R"({"behaviour": "probe/state", "variables": {"score": 7, "label": "fresh"}})",
             {}},
            {QStringLiteral("scripts/other.vscript"), R"({"behaviour": "probe/other", "variables": {}})", {}},
            {runtime::game_module_entry(), {}, QStringLiteral(VELMORA_PROBE_GAME)},
        };
        const QString written = pack_builder::write_pack(base, entries);
        if (!written.isEmpty())
            fuzz::fail(qPrintable(written), __FILE__, __LINE__);
    }

    // The pack with `boot` as its boot file; libzip copies the other entries
    // as they are.
    void write_pack(const QByteArray& boot) const
    {
        QFile::remove(pack);
        if (!QFile::copy(base, pack))
            fuzz::fail("the pack could not be copied", __FILE__, __LINE__);
        int code = 0;
        zip_t* archive = zip_open(QFile::encodeName(pack).constData(), 0, &code);
        zip_source_t* source = archive ? zip_source_buffer(archive, boot.constData(), zip_uint64_t(boot.size()), 0)
                                       : nullptr;
        if (!source || zip_file_add(archive, pck_runner::BOOT, source, ZIP_FL_OVERWRITE) < 0 || zip_close(archive) != 0)
            fuzz::fail("the boot file could not be packed", __FILE__, __LINE__);
    }
};

Fixture& fixture()
{
    static Fixture once;
    return once;
}

// The launcher as it runs a game: its window showing its own scene, its
// global nodes and one input action.
struct Launcher {
    runtime::FrameClock clock{runtime::FrameClock::Mode::Manual};
    runtime::App app{{QStringLiteral("velmora-launcher")}, &clock};
    runtime::MainWindow main_window{app};
    runtime::Tree& tree = app.tree();
    QPointer<QWidget> window;

    Launcher()
    {
        app.scenes().register_scene(LAUNCHER_SCENE, [](runtime::App&) { return new QWidget(); });
        if (!app.scenes().change_now(LAUNCHER_SCENE))
            std::abort();
        window = app.scenes().current_root();
        pck_runner::add_global_nodes(tree);
        auto* music = new runtime::Node();
        music->setObjectName(QStringLiteral("Music"));
        tree.add_child(music);
        app.input_map().add_action(QStringLiteral("ui_cancel"));
        app.input_map().add_event(QStringLiteral("ui_cancel"), runtime::InputEvent::key(Qt::Key_Escape));
    }

    QStringList node_names()
    {
        QStringList names;
        for (const QObject* node : tree.global_nodes())
            names << node->objectName();
        return names;
    }
};

// Everything a refusal before the start must leave as it was.
struct Observed {
    QStringList nodes;
    QStringList settings;
    QString version;
    QStringList actions;
    ContentScale scale;
    QByteArray session;

    explicit Observed(Launcher& launcher)
        : nodes(launcher.node_names()), settings(launcher.app.settings().paths()), version(runtime::version_setting()),
          actions(launcher.app.input_map().actions()), scale(launcher.tree.content_scale()),
          session(qgetenv("VELMORA_LAUNCHER_SESSION"))
    {}
    bool operator==(const Observed&) const = default;
};

// The pack always carries the boot file under test: one the runner cannot
// read says so.
const QString UNREADABLE_BOOT_FILE = QStringLiteral(
    "This game build cannot run from the launcher (its launcher boot file cannot be read).");
const QString NO_START_SCENE = QStringLiteral("This game build has no start scene.");
// The start scene of the pack that builds a node, not a window.
const QString WINDOWLESS_SCENE = QStringLiteral("scenes/hud.vscn");

bool _refused_before_start(const QString& result)
{
    return result == UNREADABLE_BOOT_FILE || result == NO_START_SCENE
           || result.startsWith(QLatin1String("This game version needs a newer launcher app (missing "));
}

void _check_input(const runtime::StateFile& boot, const runtime::InputMap& input)
{
    for (const QString& action : boot.keys_in_order(QStringLiteral("input"))) {
        FUZZ_CHECK(input.has_action(action));
        for (const runtime::InputEvent& event : input.events(action)) {
            // What the map holds is what its file form reads back to.
            FUZZ_CHECK(runtime::InputEvent::from_variant(event.to_variant()) == event);
        }
    }
}

} // namespace

VELMORA_FUZZ_TARGET()
{
    Fixture& fix = fixture();
    const QByteArray boot_bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    fix.write_pack(boot_bytes);
    qputenv("VELMORA_LAUNCHER_SESSION", QByteArray());

    Launcher launcher;
    const Observed before(launcher);
    const QString result = pck_runner::run(launcher.tree, fix.pack, SESSION, QStringLiteral("Rin"));
    const std::optional<runtime::StateFile> boot = runtime::StateFile::parse(boot_bytes);

    // The pack itself is sound: only its boot file can be at fault.
    static const QRegularExpression script_failure(QStringLiteral("\\AThe game script .* could not be loaded\\.\\z"),
                                                   QRegularExpression::DotMatchesEverythingOption);
    FUZZ_CHECK(result.isEmpty() || _refused_before_start(result) || script_failure.match(result).hasMatch());
    FUZZ_CHECK(!boot == (result == UNREADABLE_BOOT_FILE));
    FUZZ_CHECK(launcher.node_names() == before.nodes);
    // Past its checks the runner hands the session over; a start scene
    // that builds no window is found only then.
    const bool started = qgetenv("VELMORA_LAUNCHER_SESSION") == SESSION.toUtf8();
    if (!started) {
        FUZZ_CHECK(_refused_before_start(result));
        FUZZ_CHECK(Observed(launcher) == before);
    } else {
        FUZZ_CHECK(!_refused_before_start(result)
                   || (result == NO_START_SCENE
                       && runtime::Resources::normalized(
                              boot->value(QStringLiteral("game"), QStringLiteral("main_scene")).toString())
                              == WINDOWLESS_SCENE));
        const QSize base = launcher.tree.content_scale().base;
        FUZZ_CHECK(base.width() >= 1 && base.width() <= 16384 && base.height() >= 1 && base.height() <= 16384);
        _check_input(*boot, launcher.app.input_map());
    }

    launcher.clock.tick(1.0 / 60);
    FUZZ_CHECK(launcher.node_names() == before.nodes);
    if (result.isEmpty()) {
        // The game's scene took the window's place.
        FUZZ_CHECK(!launcher.window);
        FUZZ_CHECK(launcher.app.scenes().current_root() != nullptr);
    } else {
        FUZZ_CHECK(launcher.window && launcher.app.scenes().current_root() == launcher.window);
    }
    return 0;
}
