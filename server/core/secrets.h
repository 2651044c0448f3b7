#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>

namespace server::secrets {

// The key that signs download links. VELMORA_SIGNING_KEY (hex, at least 32
// bytes) wins; otherwise the key file in the data folder, created with mode
// 0600 and 32 random bytes on first use. Empty with `error` set on failure.
QByteArray signing_key(const QString& data_dir, const QProcessEnvironment& env, QString& error);

// Reads a hex key file, or creates it with `bytes` random bytes, owner-only.
QByteArray load_or_create_key(const QString& path, int bytes, QString& error);

} // namespace server::secrets
