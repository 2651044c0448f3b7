/*
 * Builds ZIP packs with libzip and signs them with OpenSSL. A list of entries is checked in full
 * before the archive is opened, then goes through libzip to disk; an overlay puts its version and
 * module in front of the caller's resources and takes the same path. Signing comes last, because
 * it works on the bytes of the finished file and stores the signature in the ZIP comment. Failures
 * travel back as a sentence, and an empty string means success.
 */
#include "pack_builder.h"

#include "boot/boot.h"
#include "runtime/crypto.h"
#include "runtime/modules.h"
#include "runtime/pack_signature.h"
#include "runtime/state_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QtEndian>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <optional>

#include <zip.h>

namespace pack_builder {

namespace {

// Modules are stored, not deflated: the boot reads them at every start of
// an overlay, and a few megabytes more on disk cost less than inflating them.
bool _store_uncompressed(const QString& path)
{
    return path == boot::module_entry();
}

// A non-empty `source_file` wins over `data`, so an entry with neither becomes an empty file.
// Files on disk are read in zip_close, so they must stay in place until then.
QString _add_entry(zip_t* archive, const Entry& entry)
{
    zip_source_t* source = nullptr;
    if (!entry.source_file.isEmpty()) {
        if (!QFileInfo(entry.source_file).isFile())
            return QStringLiteral("The file %1 does not exist.").arg(entry.source_file);
        source = zip_source_file(archive, QFile::encodeName(entry.source_file).constData(), 0, -1);
    } else {
        // libzip copies nothing: the bytes must live until zip_close, which
        // the caller's entries guarantee.
        source = zip_source_buffer(archive, entry.data.constData(), zip_uint64_t(entry.data.size()), 0);
    }
    if (!source)
        return QStringLiteral("The file %1 could not be read.").arg(entry.path);
    const zip_int64_t index = zip_file_add(archive, entry.path.toUtf8().constData(), source,
                                           ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
    // The archive takes over the source when zip_file_add succeeds; on failure it still belongs to
    // this function and has to be freed here.
    if (index < 0) {
        zip_source_free(source);
        return QStringLiteral("The file %1 could not be added to the pack.").arg(entry.path);
    }
    if (_store_uncompressed(entry.path))
        zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_STORE, 0);
    return {};
}

} // namespace

bool valid_resource_path(const QString& path)
{
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')) || path.contains(QLatin1Char('\\'))
        || path.contains(QLatin1Char(':')))
        return false;
    // Splitting keeps empty parts, so "a//b" gives "a", "" and "b" and is refused, as is "a/" with
    // its empty last part. A name that merely contains dots, such as "a..b", passes.
    for (const QString& part : path.split(QLatin1Char('/'))) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    }
    return true;
}

QString write_pack(const QString& output, const QList<Entry>& entries)
{
    // Paths are compared exactly, so two that differ in case count as different resources. Without
    // this check ZIP_FL_OVERWRITE would let a later entry silently take the place of an earlier
    // one.
    QSet<QString> seen;
    for (const Entry& entry : entries) {
        if (!valid_resource_path(entry.path))
            return QStringLiteral("The resource path \"%1\" is not allowed in a pack.").arg(entry.path);
        if (seen.contains(entry.path))
            return QStringLiteral("The resource %1 is given twice.").arg(entry.path);
        seen.insert(entry.path);
    }
    const QString folder = QFileInfo(output).absolutePath();
    if (!QDir().mkpath(folder))
        return QStringLiteral("The folder %1 could not be created.").arg(folder);

    // libzip writes to a temporary file beside the output and renames it into
    // place in zip_close, so a failed build leaves any previous pack whole.
    int code = 0;
    zip_t* archive = zip_open(QFile::encodeName(output).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive)
        return QStringLiteral("The pack %1 could not be created.").arg(output);
    for (const Entry& entry : entries) {
        const QString error = _add_entry(archive, entry);
        if (!error.isEmpty()) {
            zip_discard(archive);
            return error;
        }
    }
    if (zip_close(archive) != 0) {
        // The message belongs to the archive, so it is copied before zip_discard frees it. A
        // failed zip_close leaves the archive allocated, hence the discard.
        const QString reason = QString::fromUtf8(zip_strerror(archive));
        zip_discard(archive);
        return QStringLiteral("The pack %1 could not be written: %2.").arg(output, reason);
    }
    return {};
}

QString write_overlay(const QString& output, const Overlay& overlay)
{
    QString version = overlay.version.trimmed();
    if (overlay.check_module) {
        QString error;
        const std::unique_ptr<runtime::Module> module = runtime::Module::load(overlay.module_file, &error);
        if (!module)
            return error;
        // An empty requested version takes the module's own; otherwise the two must match exactly,
        // so "1.2" is refused for a module that says "1.2.0".
        if (version.isEmpty())
            version = module->version();
        else if (version != module->version())
            return QStringLiteral("The module's version is %1, not %2.").arg(module->version(), version);
    } else if (!QFileInfo(overlay.module_file).isFile()) {
        return QStringLiteral("The module %1 does not exist.").arg(overlay.module_file);
    }
    // Trimming has removed line breaks at the ends of a given version, so this catches one inside
    // it. It also covers a module that reports no version, and an empty version when the module is
    // not loaded.
    if (version.isEmpty() || version.contains(QLatin1Char('\n')))
        return QStringLiteral("The overlay needs a version.");

    QList<Entry> entries;
    entries << Entry{QLatin1String(boot::VERSION_RESOURCE), version.toUtf8() + '\n', {}};
    entries << Entry{boot::module_entry(), {}, overlay.module_file};
    // write_pack would refuse these two paths as duplicates anyway; checking here gives a message
    // that names the real cause. Duplicates among the resources themselves are left to write_pack.
    for (const Entry& resource : overlay.resources) {
        if (resource.path == QLatin1String(boot::VERSION_RESOURCE) || resource.path == boot::module_entry())
            return QStringLiteral("The resource %1 is written by the pack builder itself.").arg(resource.path);
        entries << resource;
    }
    if (const QString error = write_pack(output, entries); !error.isEmpty())
        return error;
    if (overlay.signing_key.isEmpty())
        return {};
    if (const QString error = sign_pack(output, overlay.signing_key); !error.isEmpty()) {
        // An unsigned pack left under the asked-for name would pass for a signed one.
        QFile::remove(output);
        return error;
    }
    return {};
}

namespace {

using PrivateKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

PrivateKey _read_private_key(const QString& file, QString* error)
{
    PrivateKey key(nullptr, &EVP_PKEY_free);
    QFile pem(file);
    if (!pem.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("The signing key %1 could not be read.").arg(file);
        return key;
    }
    const QByteArray text = pem.readAll();
    // The memory BIO reads straight from `text` without copying it, so `text` has to outlive
    // `bio`.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(text.constData(), int(text.size())), &BIO_free);
    if (bio)
        key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    // A PEM file may hold another kind of key, such as RSA, which parses without error; the type
    // check turns it away and the reset makes the caller see a null key.
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
        *error = QStringLiteral("The signing key %1 is not an Ed25519 private key in PEM form.").arg(file);
        key.reset();
    }
    return key;
}

// Signs in one call, as Ed25519 requires; it takes no separate digest, so the digest arguments are
// null. `length` goes in as the buffer's size and comes back as the bytes written, and a result of
// another size counts as a failure.
std::optional<QByteArray> _sign(EVP_PKEY* key, const QByteArray& message)
{
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    QByteArray signature(runtime::pack_signature::SIGNATURE_SIZE, Qt::Uninitialized);
    size_t length = size_t(signature.size());
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key) != 1
        || EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                          reinterpret_cast<const unsigned char*>(message.constData()), size_t(message.size()))
               != 1
        || length != size_t(signature.size()))
        return std::nullopt;
    return signature;
}

} // namespace

// The key pair is made in memory, and `public_key_hex` is set once the private key is on disk, so
// it stays untouched on failure.
QString new_signing_key(const QString& private_key_file, QString* public_key_hex)
{
    if (QFileInfo::exists(private_key_file))
        return QStringLiteral("%1 exists already; a key is never replaced.").arg(private_key_file);
    const PrivateKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free);
    QByteArray public_key(32, Qt::Uninitialized);
    size_t public_length = size_t(public_key.size());
    std::unique_ptr<BIO, decltype(&BIO_free)> pem(BIO_new(BIO_s_mem()), &BIO_free);
    if (!key || !pem
        || EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(public_key.data()), &public_length)
               != 1
        || public_length != 32
        || PEM_write_bio_PrivateKey(pem.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return QStringLiteral("A new signing key could not be made.");
    char* text = nullptr;
    // `text` points into memory owned by `pem`; the QByteArray below takes its own copy while
    // `pem` is still alive.
    const long length = BIO_get_mem_data(pem.get(), &text);
    if (!runtime::write_atomically(private_key_file, QByteArray(text, qsizetype(length)),
                                   QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return QStringLiteral("The signing key could not be written to %1.").arg(private_key_file);
    *public_key_hex = QString::fromLatin1(public_key.toHex());
    return {};
}

QString sign_pack(const QString& pack, const QString& private_key_file)
{
    namespace signature = runtime::pack_signature;
    QString error;
    const PrivateKey key = _read_private_key(private_key_file, &error);
    if (!key)
        return error;
    QFile file(pack);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("The pack %1 could not be read.").arg(pack);
    const QByteArray bytes = file.readAll();
    file.close();
    const std::optional<qsizetype> end = signature::end_record_offset(bytes);
    if (!end)
        return QStringLiteral("The pack %1 is not a ZIP file.").arg(pack);

    // The comment length is part of what is signed, so it is set first.
    QByteArray signed_bytes = bytes.left(*end + signature::END_RECORD_SIZE);
    // The comment length is a little-endian 16-bit field at byte 20 of the end record. Cutting
    // right after the record dropped any earlier comment, so signing a pack again covers the same
    // bytes as the first time.
    qToLittleEndian<quint16>(quint16(signature::COMMENT_SIZE), signed_bytes.data() + *end + 20);
    runtime::crypto::Sha256 hash;
    hash.add(signed_bytes);
    const std::optional<QByteArray> signed_by = _sign(
        key.get(), signature::signed_message(QByteArray::fromHex(hash.hex_digest())));
    if (!signed_by)
        return QStringLiteral("The pack %1 could not be signed.").arg(pack);
    if (!runtime::write_atomically(pack, signed_bytes + signature::comment_for(*signed_by)))
        return QStringLiteral("The signed pack %1 could not be written.").arg(pack);
    return {};
}

} // namespace pack_builder
