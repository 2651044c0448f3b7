/*
 * Picks the largest unit of 1024 the count reaches, so the tests run from gigabytes down.
 */
#include "byte_size.h"

namespace byte_size {

QString text(qint64 bytes)
{
    if (bytes >= (qint64(1) << 30))
        return QStringLiteral("%1 GB").arg(double(bytes) / double(qint64(1) << 30), 0, 'f', 2);
    if (bytes >= (qint64(1) << 20))
        return QStringLiteral("%1 MB").arg(double(bytes) / double(qint64(1) << 20), 0, 'f', 1);
    // Whole division drops the remainder: 2047 bytes give "1 KB".
    if (bytes >= 1024)
        return QStringLiteral("%1 KB").arg(bytes / 1024);
    return QStringLiteral("%1 B").arg(bytes);
}

} // namespace byte_size
