/*
 * Describes a ZIP archive as a manifest and signs it. list parses the end record, the central
 * directory and each file's local header by hand, which gives the offsets; _hash_entries then
 * unpacks the entries through libzip and fills in their SHA-256. A failure on the way sets `why`
 * and gives no manifest, so a partial listing never leaves list. sign takes a finished manifest
 * and joins its body and signature in one envelope.
 */
#include "core/manifest_maker.h"

#include "runtime/crypto.h"

#include <QFile>
#include <QSet>
#include <QtEndian>

#include <zip.h>

#include <memory>

namespace server::manifest_maker {

namespace {

using runtime::build_manifest::Entry;
using runtime::build_manifest::Manifest;
using runtime::build_manifest::Method;

// Record signatures as little-endian numbers, and the fixed size of each record before its
// variable parts.
constexpr quint32 END_MARK = 0x06054b50;
constexpr quint32 CENTRAL_MARK = 0x02014b50;
constexpr quint32 LOCAL_MARK = 0x04034b50;
constexpr int END_SIZE = 22;
constexpr int CENTRAL_SIZE = 46;
constexpr int LOCAL_SIZE = 30;

// Does no bounds check: the caller must have made sure that four bytes lie at `at`, and two for
// _u16.
quint32 _u32(const QByteArray& b, qsizetype at)
{
    return qFromLittleEndian<quint32>(b.constData() + at);
}

quint16 _u16(const QByteArray& b, qsizetype at)
{
    return qFromLittleEndian<quint16>(b.constData() + at);
}

// The names a launcher extracts: relative, no "..", no ":" or "\".
bool _plain_name(const QString& name)
{
    return !name.isEmpty() && !name.startsWith(u'/') && !name.contains(QLatin1String("..")) && !name.contains(u':')
           && !name.contains(u'\\') && !name.contains(QChar(0));
}

// Needs `path` and `size` already set in each entry, and fills in `sha256`.
bool _hash_entries(const QString& path, Manifest& manifest, QString& why)
{
    int error = 0;
    // zip_discard closes the archive without writing anything back. unique_ptr does not call it
    // for a null pointer, so a failed open needs no cleanup.
    std::unique_ptr<zip_t, decltype(&zip_discard)> archive(
        zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error), &zip_discard);
    if (!archive) {
        why = QStringLiteral("the archive cannot be opened");
        return false;
    }
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (Entry& entry : manifest.entries) {
        // Looks the name up by its raw bytes. A name that was not valid UTF-8 was altered when
        // list decoded it, so it is not found and the archive is refused.
        zip_int64_t index = zip_name_locate(archive.get(), entry.path.toUtf8().constData(), ZIP_FL_ENC_RAW);
        std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(
            index < 0 ? nullptr : zip_fopen_index(archive.get(), zip_uint64_t(index), 0), &zip_fclose);
        if (!file) {
            why = QStringLiteral("the entry %1 cannot be read").arg(entry.path);
            return false;
        }
        runtime::crypto::Sha256 hash;
        qint64 total = 0;
        for (zip_int64_t got; (got = zip_fread(file.get(), block.data(), zip_uint64_t(block.size()))) > 0;) {
            hash.add(block.constData(), got);
            total += got;
        }
        // A read error ends the loop just as the end of the data does, so an entry that breaks off
        // early is caught by its total.
        if (total != entry.size) {
            why = QStringLiteral("the entry %1 does not unpack to its size").arg(entry.path);
            return false;
        }
        entry.sha256 = hash.hex_digest();
    }
    return true;
}

} // namespace

std::optional<Manifest> list(const QString& path, QString& why)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        why = QStringLiteral("the archive cannot be read");
        return std::nullopt;
    }
    const qint64 size = file.size();
    // The end record is 22 bytes plus a comment of at most 65535, so it must begin within the last
    // 65557 bytes.
    const qint64 tail_size = qMin<qint64>(size, END_SIZE + 0xffff);
    if (!file.seek(size - tail_size)) {
        why = QStringLiteral("the archive cannot be read");
        return std::nullopt;
    }
    const QByteArray tail = file.read(tail_size);
    qsizetype end = -1;
    // Searches backwards, and takes a mark only if its comment length reaches exactly to the end
    // of the file, since the same four bytes may also occur inside a comment. In a 100-byte tail
    // without a comment, `at` starts at 78 and 78 + 22 + 0 = 100 matches. A file under 22 bytes
    // starts below zero and finds nothing.
    for (qsizetype at = tail.size() - END_SIZE; at >= 0; --at) {
        if (_u32(tail, at) == END_MARK && at + END_SIZE + _u16(tail, at + 20) == tail.size()) {
            end = at;
            break;
        }
    }
    if (end < 0) {
        why = QStringLiteral("the archive has no end record");
        return std::nullopt;
    }
    const quint16 count = _u16(tail, end + 10);
    const quint32 directory_size = _u32(tail, end + 12);
    const quint32 directory_offset = _u32(tail, end + 16);
    // A field with all bits set means the real value is in a ZIP64 record. The sum is taken in 64
    // bits, so two large 32-bit values cannot wrap past the test.
    if (count == 0xffff || directory_size == 0xffffffff || directory_offset == 0xffffffff
        || qint64(directory_offset) + directory_size > size) {
        why = QStringLiteral("the archive is a ZIP64 archive or its directory lies outside it");
        return std::nullopt;
    }
    if (!file.seek(directory_offset)) {
        why = QStringLiteral("the archive cannot be read");
        return std::nullopt;
    }
    const QByteArray directory = file.read(directory_size);
    Manifest manifest;
    manifest.size = size;
    QSet<QString> names;
    qsizetype at = 0;
    for (int i = 0; i < count; ++i) {
        // Comes before any field is read, so a directory that is cut short or holds fewer records
        // than `count` ends here.
        if (at + CENTRAL_SIZE > directory.size() || _u32(directory, at) != CENTRAL_MARK) {
            why = QStringLiteral("the archive's directory is damaged");
            return std::nullopt;
        }
        const quint16 flags = _u16(directory, at + 8);
        const quint16 method = _u16(directory, at + 10);
        const quint32 stored = _u32(directory, at + 20);
        const quint32 unpacked = _u32(directory, at + 24);
        const qsizetype name_size = _u16(directory, at + 28);
        // Name, extra field and comment follow the fixed part: with lengths 5, 0 and 0 the next
        // record is at `at` + 51.
        const qsizetype next = at + CENTRAL_SIZE + name_size + _u16(directory, at + 30) + _u16(directory, at + 32);
        const quint32 header = _u32(directory, at + 42);
        if (next > directory.size()) {
            why = QStringLiteral("the archive's directory is damaged");
            return std::nullopt;
        }
        const QString name = QString::fromUtf8(directory.mid(at + CENTRAL_SIZE, name_size));
        at = next;
        // Runs before directory entries are skipped, so their names are checked as well; "a" and
        // "a/" count as different names.
        if (!_plain_name(name) || names.contains(name)) {
            why = QStringLiteral("the entry name \"%1\" is unsafe or held twice").arg(name);
            return std::nullopt;
        }
        names.insert(name);
        if (name.endsWith(u'/'))
            continue;
        // Bit 0 of the flags marks encryption; methods 0 and 8 are stored and deflated.
        if ((flags & 1) != 0 || (method != 0 && method != 8) || stored == 0xffffffff || unpacked == 0xffffffff) {
            why = QStringLiteral("the entry %1 is encrypted, ZIP64 or packed in an unknown way").arg(name);
            return std::nullopt;
        }
        // A failed seek leaves `local` empty, which the size test below refuses.
        QByteArray local;
        if (file.seek(header))
            local = file.read(LOCAL_SIZE);
        if (local.size() != LOCAL_SIZE || _u32(local, 0) != LOCAL_MARK) {
            why = QStringLiteral("the local header of %1 is damaged").arg(name);
            return std::nullopt;
        }
        Entry entry;
        entry.path = name;
        entry.size = unpacked;
        entry.header_offset = header;
        // Uses the name and extra lengths of the local header, because its extra field may differ
        // in length from the directory's. With the header at 1000, a 10-byte name and 28 extra
        // bytes, the data starts at 1000 + 30 + 10 + 28 = 1068.
        entry.data_offset = qint64(header) + LOCAL_SIZE + _u16(local, 26) + _u16(local, 28);
        entry.stored_size = stored;
        entry.method = method == 8 ? Method::deflated : Method::stored;
        if (entry.data_offset + entry.stored_size > directory_offset) {
            why = QStringLiteral("the entry %1 runs past the archive's data").arg(name);
            return std::nullopt;
        }
        manifest.entries.append(entry);
    }
    // Opens the archive again by its path, so the file must not change while list runs.
    if (!_hash_entries(path, manifest, why))
        return std::nullopt;
    return manifest;
}

std::optional<QByteArray> sign(const Manifest& manifest, const QByteArray& private_key_pem)
{
    // The signature covers signed_message(body), while the envelope carries `body` itself; both
    // must use these same bytes.
    const QByteArray body = runtime::build_manifest::body_of(manifest);
    const std::optional<QByteArray> signature = runtime::crypto::ed25519_sign(
        runtime::build_manifest::signed_message(body), private_key_pem);
    if (!signature)
        return std::nullopt;
    return runtime::build_manifest::envelope(body, *signature);
}

} // namespace server::manifest_maker
