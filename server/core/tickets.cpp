/*
 * Makes and checks links that expire, without storing anything about them: the link carries its
 * expiry and an HMAC over file name and expiry, and check computes that HMAC again with the same
 * key. To check a manifest link, pass manifest_name(file) as the file, since that is the name it
 * was signed under.
 */
#include "core/tickets.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

namespace server::tickets {

namespace {

bool _same(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size())
        return false;
    // Gathers the differences of all bytes instead of stopping at the first, so the time taken
    // doesn't show how many leading characters matched.
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

} // namespace

QString signature(const QByteArray& key, const QString& file, qint64 expires_ms)
{
    // The line break keeps the two parts apart: without it, file "a1" with expiry 2 and file "a"
    // with expiry 12 would sign the same bytes.
    const QByteArray message = file.toUtf8() + '\n' + QByteArray::number(expires_ms);
    return QString::fromLatin1(QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha256).toHex());
}

QString url(const QString& base, const QByteArray& key, const QString& file, qint64 expires_ms)
{
    return QStringLiteral("%1/files/%2?expires=%3&signature=%4")
        .arg(base, file, QString::number(expires_ms), signature(key, file, expires_ms));
}

QString manifest_name(const QString& file)
{
    return QStringLiteral("manifest/") + file;
}

QString manifest_url(const QString& base, const QByteArray& key, const QString& file, qint64 expires_ms)
{
    return QStringLiteral("%1/manifests/%2?expires=%3&signature=%4")
        .arg(base, file, QString::number(expires_ms), signature(key, manifest_name(file), expires_ms));
}

Verdict check(const QByteArray& key, const QString& file, const QString& expires_text, const QString& signature_text,
              qint64 now_ms)
{
    bool ok = false;
    const qint64 expires = expires_text.toLongLong(&ok);
    // The signature is tested before the time, so Expired is only said of a link that was signed
    // with this key.
    if (!ok || !_same(signature(key, file, expires).toLatin1(), signature_text.toLatin1()))
        return Verdict::Invalid;
    // The expiry itself is already too late: a link for 1000 is valid at 999 and expired at 1000.
    return now_ms >= expires ? Verdict::Expired : Verdict::Valid;
}

} // namespace server::tickets
