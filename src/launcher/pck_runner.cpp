#include "pck_runner.h"

#include "build_check.h"
#include "installer.h"

#include "runtime/app.h"
#include "runtime/app_settings.h"
#include "runtime/game_pack.h"
#include "runtime/input_map.h"
#include "runtime/nodes.h"
#include "runtime/resources.h"
#include "runtime/state_file.h"
#include "runtime/tree.h"

#include <QFileInfo>

namespace pck_runner {

namespace {

using runtime::ContentScale;

const QString GAME = QStringLiteral("game");
const QString AUTOLOAD = QStringLiteral("autoload");
const QString SETTINGS = QStringLiteral("settings");
const QString DISPLAY = QStringLiteral("display");
const QString INPUT = QStringLiteral("input");

bool _is_number(const QVariant& value)
{
    return value.typeId() == QMetaType::LongLong || value.typeId() == QMetaType::Double;
}

// A base size that is not a positive whole number would leave nothing to
// scale from: it counts as missing.
int _size(const QVariant& value, int fallback)
{
    if (!_is_number(value))
        return fallback;
    const double number = value.toDouble();
    if (!(number >= 1.0) || number > 16384.0)
        return fallback;
    return int(number);
}

ContentScale::Stretch _stretch(const QString& text)
{
    if (text == QLatin1String("canvas_items"))
        return ContentScale::Stretch::CanvasItems;
    if (text == QLatin1String("viewport"))
        return ContentScale::Stretch::Viewport;
    return ContentScale::Stretch::Disabled;
}

ContentScale::Aspect _aspect(const QString& text)
{
    if (text == QLatin1String("keep"))
        return ContentScale::Aspect::Keep;
    if (text == QLatin1String("keep_width"))
        return ContentScale::Aspect::KeepWidth;
    if (text == QLatin1String("keep_height"))
        return ContentScale::Aspect::KeepHeight;
    return ContentScale::Aspect::Expand;
}

QString _text(const runtime::StateFile& boot, const QString& section, const QString& key, const QString& fallback = {})
{
    return boot.value(section, key, fallback).toString();
}

QStringList _missing_nodes(const runtime::StateFile& boot, const runtime::Tree& root)
{
    QStringList missing;
    for (const QString& name : boot.keys_in_order(AUTOLOAD)) {
        if (!root.find_child(name))
            missing << name;
    }
    return missing;
}

void _apply_settings(const runtime::StateFile& boot, runtime::AppSettings& settings)
{
    settings.set_value(runtime::AppSettings::VERSION, _text(boot, GAME, QStringLiteral("version")));
    for (const QString& path : boot.keys_in_order(SETTINGS))
        settings.set_value(path, boot.value(SETTINGS, path));
}

void _apply_display(const runtime::StateFile& boot, runtime::Tree& root)
{
    ContentScale scale;
    scale.base = QSize(_size(boot.value(DISPLAY, QStringLiteral("width")), DEFAULT_WIDTH),
                       _size(boot.value(DISPLAY, QStringLiteral("height")), DEFAULT_HEIGHT));
    scale.stretch = _stretch(_text(boot, DISPLAY, QStringLiteral("stretch"), QStringLiteral("canvas_items")));
    scale.aspect = _aspect(_text(boot, DISPLAY, QStringLiteral("aspect"), QStringLiteral("expand")));
    root.set_content_scale(scale);
}

void _apply_input(const runtime::StateFile& boot, runtime::InputMap& input)
{
    for (const QString& action : boot.keys_in_order(INPUT)) {
        const QVariant value = boot.value(INPUT, action);
        const QVariantMap record = value.typeId() == QMetaType::QVariantMap ? value.toMap() : QVariantMap();
        const QVariant deadzone = record.value(QStringLiteral("deadzone"));
        input.erase_action(action);
        input.add_action(action, _is_number(deadzone) ? deadzone.toDouble() : DEFAULT_DEADZONE);
        const QVariant events = record.value(QStringLiteral("events"));
        if (events.typeId() != QMetaType::QVariantList)
            continue;
        for (const QVariant& element : events.toList()) {
            if (const std::optional<runtime::InputEvent> event = runtime::InputEvent::from_variant(element))
                input.add_event(action, *event);
        }
    }
}

// The scene takes the old node's name and place; the old node goes at the
// end of the frame. A scene that cannot be loaded leaves the node as it is.
void _replace_by_scene(runtime::Tree& root, QObject* old_node, const QString& name, const QString& path)
{
    const std::shared_ptr<const runtime::SceneFile> scene = root.app().loader().load_scene(path);
    QObject* instance = scene ? scene->instance(root.app()) : nullptr;
    if (!instance)
        return;
    const int index = root.index_of(old_node);
    instance->setObjectName(name);
    root.remove_child(old_node);
    root.free_at_end_of_frame(old_node);
    root.add_child(instance);
    root.move_child(instance, index);
}

// Empty when every script could be loaded, else the sentence.
QString _apply_autoload(const runtime::StateFile& boot, runtime::Tree& root)
{
    runtime::Loader& loader = root.app().loader();
    for (const QString& name : boot.keys_in_order(AUTOLOAD)) {
        QString path = _text(boot, AUTOLOAD, name);
        if (path.startsWith(QLatin1Char('*')))
            path.remove(0, 1);
        QObject* node = root.find_child(name);
        if (runtime::Loader::is_scene_path(path)) {
            _replace_by_scene(root, node, name, path);
            continue;
        }
        const std::shared_ptr<const runtime::Script> script = loader.load_script_fresh(path);
        // Only a node that can carry a script can be given one.
        auto* scriptable = qobject_cast<runtime::Node*>(node);
        if (!script || !scriptable)
            return QStringLiteral("The game script %1 could not be loaded.").arg(path);
        loader.take_over_path(path, script);
        adopt(root, scriptable, script);
    }
    return {};
}

} // namespace

QString run(runtime::Tree& tree, const QString& pack, const QString& session, const QString& player_name,
            const QByteArray& manifest_key)
{
    runtime::App& app = tree.app();
    if (!QFileInfo(pack).isFile())
        return QStringLiteral("The game is missing. Download it again.");
    // With a signed manifest the game's code runs only as it was published.
    const build_check::Kept kept = build_check::kept(QFileInfo(pack).absolutePath(), manifest_key);
    if (kept.state == build_check::Kept::State::refused)
        return kept.sentence;
    QByteArray module_sha256;
    if (kept.state == build_check::Kept::State::valid) {
        const manifest::Entry* module = build_check::entry_of(kept.manifest, runtime::game_module_entry());
        if (!module)
            return QString::fromUtf8(runtime::MODULE_MISMATCH);
        module_sha256 = module->sha256;
    }
    if (const QString error = runtime::mount_game_pack(app, pack, module_sha256); !error.isEmpty())
        return error == QLatin1String(runtime::MODULE_MISMATCH) ? error
                                                                : QStringLiteral("The game data could not be opened.");

    // The boot file must be the pack's own: one left by an earlier mount
    // would make another game's settings this game's.
    const runtime::Resources& resources = app.resources();
    if (resources.pack_of(QLatin1String(BOOT)) != pack)
        return QStringLiteral("This game build cannot run from the launcher (no launcher boot file).");
    // A state file, and read as one: one past the state files' size is not
    // read at all (its entry's size is in the pack's directory).
    const std::optional<runtime::Resources::PackedInfo> entry = resources.packed_info(QLatin1String(BOOT));
    const std::optional<QByteArray> bytes = entry && entry->size <= runtime::StateFile::MAX_FILE_BYTES
                                                ? resources.read(QLatin1String(BOOT))
                                                : std::nullopt;
    const std::optional<runtime::StateFile> boot = bytes ? runtime::StateFile::parse(*bytes) : std::nullopt;
    if (!boot)
        return QStringLiteral("This game build cannot run from the launcher (its launcher boot file cannot be read).");

    // A start scene that exists but cannot be built would leave the window
    // empty once the launcher's scene is gone.
    const QString no_start_scene = QStringLiteral("This game build has no start scene.");
    const QString main_scene = _text(*boot, GAME, QStringLiteral("main_scene"));
    const std::shared_ptr<const runtime::SceneFile> start_scene = main_scene.isEmpty() || !resources.exists(main_scene)
                                                                      ? nullptr
                                                                      : app.loader().load_scene(main_scene);
    if (!start_scene)
        return no_start_scene;

    const QStringList missing = _missing_nodes(*boot, tree);
    if (!missing.isEmpty())
        return QStringLiteral("This game version needs a newer launcher app (missing %1). Update the launcher "
                              "from the store or the Velmora Discord.")
            .arg(missing.join(QStringLiteral(", ")));

    qputenv("VELMORA_LAUNCHER_SESSION", session.toUtf8());
    qputenv("VELMORA_LAUNCHER_NAME", player_name.toUtf8());
    _apply_settings(*boot, app.settings());
    _apply_display(*boot, tree);
    _apply_input(*boot, app.input_map());
    const QString script_failure = _apply_autoload(*boot, tree);
    if (!script_failure.isEmpty())
        return script_failure;

    // Built now, with the game's settings in place, so that a start scene
    // that makes no window is refused while the player can still be told;
    // found at the end of the frame it would leave the launcher on screen
    // with nothing started.
    std::unique_ptr<QObject> start(start_scene->instance(app));
    if (!start || !start->isWidgetType())
        return no_start_scene;
    if (!tree.change_scene_to_built(main_scene, std::move(start)))
        return QStringLiteral("The game could not start.");
    return {};
}

void adopt(runtime::Tree& root, runtime::Node* node, const std::shared_ptr<const runtime::Script>& script)
{
    const int index = root.index_of(node);
    root.remove_child(node);
    {
        // The template, a fresh instance, holds what a new node of the script starts with.
        const std::unique_ptr<runtime::Node> fresh = script->instance();
        node->set_script(script);
        for (auto it = script->variables().cbegin(); it != script->variables().cend(); ++it) {
            const QByteArray property = it.key().toUtf8();
            node->setProperty(property.constData(), fresh->property(property.constData()));
        }
    }
    node->request_ready();
    root.add_child(node);
    if (index >= 0)
        root.move_child(node, index);
}

void add_global_nodes(runtime::Tree& root)
{
    for (const QString& name : GLOBAL_NODES) {
        if (root.find_child(name))
            continue;
        auto* node = new runtime::Node();
        node->setObjectName(name);
        root.add_child(node);
    }
}

QString installed_pack(const QString& channel)
{
    if (installer::entry(channel).value(QStringLiteral("kind")).toString() != QLatin1String("pck"))
        return {};
    return installer::program(channel);
}

} // namespace pck_runner
