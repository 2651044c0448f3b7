/*
 * Checks a pack's signature and builds the texts that signing and checking must agree on. verify()
 * first takes the signature from the fixed-size tail, so a pack without one is turned down before
 * the costly pass over the whole file. It then hashes everything before the comment and checks the
 * signature over signed_message() of that digest.
 */
#include "pack_signature.h"

#include "crypto.h"

#include <QFile>
#include <QtEndian>

namespace runtime::pack_signature {

namespace {

constexpr quint32 END_RECORD_MARK = 0x06054b50;
constexpr qint64 READ_BLOCK = 1 << 20;
constexpr qsizetype MARK_SIZE = qsizetype(sizeof(MARK) - 1);

quint32 _u32(const char* at)
{
    return qFromLittleEndian<quint32>(at);
}

quint16 _u16(const char* at)
{
    return qFromLittleEndian<quint16>(at);
}

// The signature in `tail` (the file's last END_RECORD_SIZE + COMMENT_SIZE
// bytes), when it is laid out as a signed pack's end.
std::optional<QByteArray> _signature_in(const QByteArray& tail)
{
    // The size test comes first because the reads after it need those bytes; a short read from the
    // file ends here too. The tail is 22 + 113 = 135 bytes.
    if (tail.size() != END_RECORD_SIZE + COMMENT_SIZE || _u32(tail.constData()) != END_RECORD_MARK
        || _u16(tail.constData() + 20) != COMMENT_SIZE)
        return std::nullopt;
    const QByteArray comment = tail.mid(END_RECORD_SIZE);
    if (!comment.startsWith(QByteArray(MARK, MARK_SIZE)))
        return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(comment.mid(MARK_SIZE),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    // 88 Base64 characters give 64 bytes only when they end in two padding signs; with one they
    // give 65, with none 66.
    if (!decoded || decoded.decoded.size() != SIGNATURE_SIZE)
        return std::nullopt;
    return decoded.decoded;
}

} // namespace

QByteArray signed_message(const QByteArray& digest)
{
    return QByteArray("Velmora launcher pack, SHA-256 of its signed bytes:\n") + digest;
}

QByteArray comment_for(const QByteArray& signature)
{
    return QByteArray(MARK, MARK_SIZE) + signature.toBase64();
}

std::optional<qsizetype> end_record_offset(const QByteArray& bytes)
{
    // The comment is at most 65535 bytes, so the record starts within that
    // distance of the end; the last one that fits is the archive's own.
    const qsizetype lowest = qMax<qsizetype>(0, bytes.size() - END_RECORD_SIZE - 0xffff);
    // Input shorter than a bare record starts below zero and skips the loop. In a 1000-byte file
    // with a 113-byte comment the record is found at 865, since 865 + 22 + 113 = 1000.
    for (qsizetype at = bytes.size() - END_RECORD_SIZE; at >= lowest; --at) {
        const char* record = bytes.constData() + at;
        if (_u32(record) == END_RECORD_MARK && at + END_RECORD_SIZE + _u16(record + 20) == bytes.size())
            return at;
    }
    return std::nullopt;
}

Verdict verify(const QString& path, const QByteArray& public_key)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Verdict::unreadable;
    const qint64 size = file.size();
    const qint64 tail_size = END_RECORD_SIZE + COMMENT_SIZE;
    if (size < tail_size || !file.seek(size - tail_size))
        return Verdict::unsigned_pack;
    const std::optional<QByteArray> signature = _signature_in(file.read(tail_size));
    if (!signature)
        return Verdict::unsigned_pack;

    if (!file.seek(0))
        return Verdict::unreadable;
    crypto::Sha256 hash;
    QByteArray block(READ_BLOCK, Qt::Uninitialized);
    // The comment holds the signature itself, so it stays out of the hash. The end record is
    // hashed with its comment length, which must therefore already be COMMENT_SIZE when the pack
    // is signed.
    for (qint64 left = size - COMMENT_SIZE; left > 0;) {
        const qint64 got = file.read(block.data(), qMin(left, READ_BLOCK));
        // No progress while bytes are still due means a read error or a file that shrank; without
        // this the loop would not end.
        if (got <= 0)
            return Verdict::unreadable;
        hash.add(block.constData(), got);
        left -= got;
    }
    const QByteArray digest = QByteArray::fromHex(hash.hex_digest());
    return crypto::ed25519_verify(signed_message(digest), *signature, public_key) ? Verdict::valid
                                                                                  : Verdict::bad_signature;
}

} // namespace runtime::pack_signature
