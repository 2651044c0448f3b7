/*
 * Writes and takes apart the signed build manifest. A publisher's path runs from body_of() through
 * signed_message(), whose result is what gets signed, to envelope(). split() reverses only the
 * last step: it checks the layout and leaves the signature unverified.
 */
#include "build_manifest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace runtime::build_manifest {

namespace {

// Leaves out the terminating null that sizeof counts.
constexpr qsizetype MARK_SIZE = qsizetype(sizeof(MARK) - 1);
constexpr qsizetype SIGNATURE_TEXT_SIZE = 88; // Base64 of 64 bytes

} // namespace

QByteArray body_of(const Manifest& manifest)
{
    QJsonArray entries;
    for (const Entry& entry : manifest.entries) {
        // JSON numbers are doubles here, which hold whole numbers exactly up to 2^53.
        entries.append(QJsonObject{{QStringLiteral("path"), entry.path},
                                   {QStringLiteral("size"), double(entry.size)},
                                   {QStringLiteral("sha256"), QString::fromLatin1(entry.sha256)},
                                   {QStringLiteral("header"), double(entry.header_offset)},
                                   {QStringLiteral("data"), double(entry.data_offset)},
                                   {QStringLiteral("stored"), double(entry.stored_size)},
                                   {QStringLiteral("method"), int(entry.method)}});
    }
    const QJsonObject root{{QStringLiteral("channel"), manifest.channel},
                           {QStringLiteral("version"), manifest.version},
                           {QStringLiteral("file"), manifest.file},
                           {QStringLiteral("size"), double(manifest.size)},
                           {QStringLiteral("sha256"), QString::fromLatin1(manifest.sha256)},
                           {QStringLiteral("entries"), entries}};
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

QByteArray signed_message(const QByteArray& body)
{
    return QByteArray("Velmora build manifest, body follows:\n") + body;
}

QByteArray envelope(const QByteArray& body, const QByteArray& signature)
{
    return QByteArray(MARK, MARK_SIZE) + signature.toBase64() + '\n' + body;
}

std::optional<Parts> split(const QByteArray& bytes)
{
    // 25 bytes of mark, 88 of Base64 and the line feed make 114, so the line feed sits at index
    // 113 and the body starts at 114. The body may be empty.
    const qsizetype head = MARK_SIZE + SIGNATURE_TEXT_SIZE + 1;
    if (bytes.size() < head || bytes.size() > MAX_SIZE || !bytes.startsWith(QByteArray(MARK, MARK_SIZE))
        || bytes.at(head - 1) != '\n')
        return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(bytes.mid(MARK_SIZE, SIGNATURE_TEXT_SIZE),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    // 88 Base64 characters can also decode to 65 or 66 bytes, depending on the "=" padding, so the
    // length needs its own check.
    if (!decoded || decoded.decoded.size() != 64)
        return std::nullopt;
    return Parts{decoded.decoded, bytes.mid(head)};
}

} // namespace runtime::build_manifest
