#pragma once

#include "runtime_export.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace runtime {

class ResourcePack;

// The application's resources: the built-in files compiled into the program
// (Qt resources under ":/"), with resource packs (ZIP files) mounted over
// them. For any path the newest mount that holds it wins.
//
// Paths may be written "qrc:/launcher/version", ":/launcher/version" or
// "launcher/version"; all three name the same resource. A mounted pack's
// files share that one space of paths, so they are written the same way
// ("qrc:/demo/start.vscn" in a game pack's boot file, its scenes and scripts).
class VELMORA_RUNTIME_EXPORT Resources {
public:
    Resources();
    ~Resources();
    Resources(const Resources&) = delete;
    Resources& operator=(const Resources&) = delete;

    static QString normalized(const QString& path);

    // Mounts the pack at `pack_path` over everything mounted so far. Returns
    // "" on success or a sentence saying why the pack cannot be used.
    [[nodiscard]] QString mount(const QString& pack_path);
    // Removes the newest mount of `pack_path`; false when it is not mounted.
    bool unmount(const QString& pack_path);
    QStringList mounted_packs() const;

    bool exists(const QString& path) const;
    [[nodiscard]] std::optional<QByteArray> read(const QString& path) const;
    // The pack that provides `path`, or "" when it comes from the built-in files.
    QString pack_of(const QString& path) const;

    // Size and CRC-32 of a packed resource, from the pack's directory
    // (nothing is read); none for built-in files and missing paths.
    struct PackedInfo {
        qint64 size = 0;
        quint32 crc32 = 0;
    };
    std::optional<PackedInfo> packed_info(const QString& path) const;

private:
    std::vector<std::unique_ptr<ResourcePack>> _packs; // oldest first
};

} // namespace runtime
