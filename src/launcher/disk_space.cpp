/*
 * Finds the free space on a folder's disk and words the shortage for the player.
 */
#include "disk_space.h"

#include "byte_size.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

namespace disk_space {

qint64 free_bytes(const QString& folder)
{
    QString existing = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    // The folder may not exist yet, so climb to the nearest directory that does; a root is its own
    // parent, which ends the climb.
    while (!QFileInfo(existing).isDir()) {
        const QString parent = QFileInfo(existing).path();
        if (parent == existing)
            return -1;
        existing = parent;
    }
    const QStorageInfo storage(existing);
    return storage.isValid() ? storage.bytesAvailable() : -1;
}

QString not_enough(const QString& folder, qint64 more_needed)
{
    const QString where = QDir::toNativeSeparators(folder);
    // No known shortfall, so no figure is given.
    if (more_needed <= 0)
        return QStringLiteral("Not enough space in %1.").arg(where);
    return QStringLiteral("Not enough space in %1: %2 more are needed.").arg(where, byte_size::text(more_needed));
}

} // namespace disk_space
