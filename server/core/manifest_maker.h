#pragma once

#include "runtime/build_manifest.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace server::manifest_maker {

// The listing of the ZIP at `path`: every file entry with its unpacked
// SHA-256 and where its bytes lie. None (with `why` set) for an archive the
// listing cannot describe exactly: ZIP64, encrypted entries, methods other
// than stored and deflated, names a launcher would refuse, a name held twice.
// A build without a listing is offered as before, without one.
[[nodiscard]] std::optional<runtime::build_manifest::Manifest> list(const QString& path, QString& why);

// The signed envelope of `manifest` by the Ed25519 key in `private_key_pem`.
[[nodiscard]] std::optional<QByteArray> sign(const runtime::build_manifest::Manifest& manifest,
                                             const QByteArray& private_key_pem);

} // namespace server::manifest_maker
