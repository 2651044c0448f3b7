#pragma once

#include "manifest.h"

#include <QByteArray>
#include <QList>

#include <optional>

// Single entries of a ZIP build fetched by HTTP range: which bytes of the
// archive to ask for, and the entry's file from those bytes, taken only when
// it is exactly what the signed manifest lists.
namespace entry_fetch {

// The "Range" header value asking for the stored bytes of `entries`, in
// archive order, with spans that touch or overlap joined into one.
QByteArray range_header(const QList<manifest::Entry>& entries);

// The file of `entry` from its stored bytes (`stored`, as the archive holds
// them at the entry's data offset): inflated when deflated, and given only
// when it has the listed size and SHA-256. Inflation stops one byte past the
// listed size, so a stream that would unpack to more costs no more memory.
[[nodiscard]] std::optional<QByteArray> unpack(const QByteArray& stored, const manifest::Entry& entry);

} // namespace entry_fetch
