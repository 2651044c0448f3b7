#pragma once

#include <QByteArray>
#include <QString>

namespace server::tickets {

enum class Verdict { Valid, Expired, Invalid };

// HMAC-SHA256 over the file name and the expiry, as lower-case hex.
QString signature(const QByteArray& key, const QString& file, qint64 expires_ms);

// "<base>/files/<file>?expires=<ms>&signature=<hex>"
QString url(const QString& base, const QByteArray& key, const QString& file, qint64 expires_ms);

// "<base>/manifests/<file>?expires=<ms>&signature=<hex>": the link to a
// build's signed manifest. Its signature is over another name than the
// file's, so neither link stands for the other.
QString manifest_url(const QString& base, const QByteArray& key, const QString& file, qint64 expires_ms);
QString manifest_name(const QString& file);

// Checks a link's query values; the signature is compared in constant time.
Verdict check(const QByteArray& key, const QString& file, const QString& expires_text, const QString& signature_text,
              qint64 now_ms);

} // namespace server::tickets
