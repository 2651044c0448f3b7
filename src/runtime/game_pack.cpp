#include "game_pack.h"

#include "app.h"
#include "crypto.h"
#include "modules.h"
#include "resources.h"
#include "state_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <memory>

namespace runtime {

namespace {

const QString MODULE_NAME = QStringLiteral("game");

// Game modules loaded by this process, by the folder they were extracted to.
// Kept loaded: the game's objects run their code for the rest of the process.
QHash<QString, std::shared_ptr<Module>>& _loaded()
{
    static QHash<QString, std::shared_ptr<Module>> modules;
    return modules;
}

QString _modules_folder()
{
    return user_data_dir() + QStringLiteral("/game_modules");
}

// Modules of earlier packs are removed; one loaded by this process is kept.
void _remove_other_modules(const QString& keep)
{
    const QDir folder(_modules_folder());
    for (const QString& name : folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (name != keep && !_loaded().contains(name))
            QDir(folder.filePath(name)).removeRecursively();
    }
}

// "<crc32>-<size>" of the pack's module, from the pack's directory: names
// the module's folder, and tells a module loaded before from a new one.
QString _module_key(const Resources& resources, const QString& pack)
{
    const std::optional<Resources::PackedInfo> info = resources.packed_info(game_module_entry());
    if (!info || resources.pack_of(game_module_entry()) != pack)
        return {};
    return QStringLiteral("%1-%2").arg(info->crc32, 8, 16, QLatin1Char('0')).arg(info->size);
}

// The system loader opens files, not pack entries: the module is copied out
// once, into a folder named by its key.
QString _extract(const Resources& resources, const QString& key, QString* error)
{
    const QString path = _modules_folder() + QLatin1Char('/') + key + QLatin1Char('/') + module_file_name(MODULE_NAME);
    const std::optional<Resources::PackedInfo> info = resources.packed_info(game_module_entry());
    if (QFileInfo(path).size() == info->size)
        return path;
    // Reading the whole entry checks it against its CRC-32.
    const std::optional<QByteArray> binary = resources.read(game_module_entry());
    if (!binary || !write_atomically(path, *binary)) {
        *error = QStringLiteral("The game pack's module could not be written.");
        return {};
    }
    _remove_other_modules(key);
    return path;
}

// Whether the file at `path` has the SHA-256 `digest` (hex).
bool _has_digest(const QString& path, const QByteArray& digest)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    crypto::Sha256 hash;
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (qint64 got; (got = file.read(block.data(), block.size())) > 0;)
        hash.add(block.constData(), got);
    return hash.hex_digest() == digest;
}

std::shared_ptr<Module> _load(const Resources& resources, const QString& pack, const QByteArray& module_sha256,
                              QString* error)
{
    const QString key = _module_key(resources, pack);
    if (key.isEmpty()) {
        *error = QStringLiteral("The game pack holds no module for this platform.");
        return nullptr;
    }
    // The pack's own entry is checked even when its module is loaded already:
    // a pack changed since would otherwise pass as the one checked before.
    if (!module_sha256.isEmpty()) {
        const std::optional<QByteArray> binary = resources.read(game_module_entry());
        crypto::Sha256 hash;
        if (binary)
            hash.add(*binary);
        if (!binary || hash.hex_digest() != module_sha256) {
            *error = QString::fromUtf8(MODULE_MISMATCH);
            return nullptr;
        }
    }
    if (std::shared_ptr<Module> loaded = _loaded().value(key))
        return loaded;
    const QString path = _extract(resources, key, error);
    if (path.isEmpty())
        return nullptr;
    // The copy on disk is what the loader runs: it is the one checked, since
    // a copy kept from an earlier start is taken again by its size alone.
    if (!module_sha256.isEmpty() && !_has_digest(path, module_sha256)) {
        QFile::remove(path);
        *error = QString::fromUtf8(MODULE_MISMATCH);
        return nullptr;
    }
    std::shared_ptr<Module> module = Module::load(path, error);
    if (module)
        _loaded().insert(key, module);
    return module;
}

} // namespace

QString game_module_entry()
{
    return QStringLiteral("modules/") + module_platform() + QLatin1Char('/') + module_file_name(MODULE_NAME);
}

QString mount_game_pack(App& app, const QString& path, const QByteArray& module_sha256)
{
    Resources& resources = app.resources();
    // A pack path is mounted once, on top: an earlier mount of the same path
    // (an earlier run, or the file before a reinstall) would otherwise still
    // answer for what the new file lacks.
    while (resources.unmount(path)) {
    }
    const QString mounted = resources.mount(path);
    if (!mounted.isEmpty())
        return mounted;
    QString error;
    const std::shared_ptr<Module> module = _load(resources, path, module_sha256, &error);
    if (!module) {
        resources.unmount(path);
        return error;
    }
    module->register_scenes(app);
    return {};
}

} // namespace runtime
