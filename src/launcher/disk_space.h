#pragma once

#include <QString>

#include <functional>

// How much a folder's disk can still take, and the sentence that tells the
// player when it cannot take a download or a build.
namespace disk_space {

// Bytes an unprivileged writer can still put on the disk that holds
// `folder` (or its nearest existing parent); -1 when the system cannot tell.
qint64 free_bytes(const QString& folder);

// The question services ask: replaced in tests by a disk of any size.
using FreeSpace = std::function<qint64(const QString& folder)>;

// "Not enough space in <folder>: <needed> more are needed." — or, when how
// much is not known, without the second part.
QString not_enough(const QString& folder, qint64 more_needed);

} // namespace disk_space
