/*
 * Wraps OpenSSL for AES-256-CBC, Ed25519 and SHA-256, and takes random bytes from Qt's system
 * generator. The AES functions share one helper and differ in direction and padding. Failures are
 * reported as no value, false or an empty digest. OpenSSL objects made inside a function are held
 * with their matching free function, so early returns release them, while a Sha256 object keeps
 * its context from construction through the add() calls to the final hex_digest().
 */
#include "crypto.h"

#include <QRandomGenerator>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace runtime::crypto {

namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

std::optional<QByteArray> _aes(const QByteArray& input, const QByteArray& key, const QByteArray& iv, bool encrypt,
                               bool padding)
{
    // OpenSSL gets bare pointers and reads 32 and 16 bytes from them whatever the arrays hold, so
    // the sizes must be checked first.
    if (key.size() != 32 || iv.size() != 16)
        return std::nullopt;
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx)
        return std::nullopt;
    const auto* k = reinterpret_cast<const unsigned char*>(key.constData());
    const auto* v = reinterpret_cast<const unsigned char*>(iv.constData());
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, k, v, encrypt ? 1 : 0) != 1)
        return std::nullopt;
    EVP_CIPHER_CTX_set_padding(ctx.get(), padding ? 1 : 0);
    // One extra block leaves room for the padding: 20 bytes encrypt to 32, and 32 bytes encrypt to
    // 48, since a full block is added when the input is already aligned.
    QByteArray output(input.size() + 16, Qt::Uninitialized);
    int written = 0;
    int tail = 0;
    auto* out = reinterpret_cast<unsigned char*>(output.data());
    if (EVP_CipherUpdate(ctx.get(), out, &written, reinterpret_cast<const unsigned char*>(input.constData()),
                         int(input.size()))
        != 1)
        return std::nullopt;
    // Writes after the bytes already produced. When decrypting with padding on, malformed padding
    // is detected here, and the output gathered so far is dropped.
    if (EVP_CipherFinal_ex(ctx.get(), out + written, &tail) != 1)
        return std::nullopt;
    // Cuts the buffer to what was really written; the rest of it is uninitialised.
    output.truncate(written + tail);
    return output;
}

} // namespace

std::optional<QByteArray> aes256_cbc_encrypt(const QByteArray& plain, const QByteArray& key, const QByteArray& iv)
{
    return _aes(plain, key, iv, true, true);
}

std::optional<QByteArray> aes256_cbc_decrypt(const QByteArray& cipher, const QByteArray& key, const QByteArray& iv)
{
    return _aes(cipher, key, iv, false, true);
}

std::optional<QByteArray> aes256_cbc_decrypt_raw(const QByteArray& cipher, const QByteArray& key, const QByteArray& iv)
{
    if (cipher.size() % 16 != 0)
        return std::nullopt;
    return _aes(cipher, key, iv, false, false);
}

bool ed25519_verify(const QByteArray& message, const QByteArray& signature, const QByteArray& public_key)
{
    if (signature.size() != 64 || public_key.size() != 32)
        return false;
    // The key is the bare 32 bytes, with no PEM or DER wrapping.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char*>(public_key.constData()),
                                    size_t(public_key.size())),
        &EVP_PKEY_free);
    if (!key)
        return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // No digest is named because Ed25519 does its own hashing; for the same reason the message is
    // passed whole in a single call.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // Compared with 1 because OpenSSL reports a mismatch as 0 and other errors possibly as
    // negative values, which would count as true.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                            size_t(signature.size()), reinterpret_cast<const unsigned char*>(message.constData()),
                            size_t(message.size()))
           == 1;
}

std::optional<QByteArray> ed25519_sign(const QByteArray& message, const QByteArray& private_key_pem)
{
    // The BIO reads straight from the caller's array without copying it, so private_key_pem must
    // stay alive until the key is parsed.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(private_key_pem.constData(), int(private_key_pem.size())), &BIO_free);
    if (!bio)
        return std::nullopt;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
    // A PEM text may hold another kind of private key, such as RSA, which parses well but is
    // refused here.
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
        return std::nullopt;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    QByteArray signature(64, Qt::Uninitialized);
    // Goes in as the room available and comes back as the bytes written, hence the comparison with
    // 64 below.
    size_t length = size_t(signature.size());
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1
        || EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                          reinterpret_cast<const unsigned char*>(message.constData()), size_t(message.size()))
               != 1
        || length != 64)
        return std::nullopt;
    return signature;
}

QByteArray random_bytes(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), count / 4);
    // The fill above works in whole 4-byte words, and this loop supplies the remainder: for a
    // count of 10, two words cover bytes 0 to 7 and the loop fills 8 and 9.
    for (int i = count - count % 4; i < count; ++i)
        bytes[i] = char(QRandomGenerator::system()->bounded(256));
    return bytes;
}

Sha256::Sha256() : _context(EVP_MD_CTX_new())
{
    // If no context could be allocated, add() does nothing and hex_digest() returns an empty
    // array, so callers see the failure only at the end.
    if (_context)
        EVP_DigestInit_ex(_context, EVP_sha256(), nullptr);
}

Sha256::~Sha256()
{
    EVP_MD_CTX_free(_context);
}

void Sha256::add(const char* data, qsizetype size)
{
    if (_context && size > 0)
        EVP_DigestUpdate(_context, data, size_t(size));
}

QByteArray Sha256::hex_digest()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // On success the length is 32, which gives 64 hexadecimal characters.
    if (!_context || EVP_DigestFinal_ex(_context, digest, &length) != 1)
        return {};
    return QByteArray(reinterpret_cast<const char*>(digest), length).toHex();
}

} // namespace runtime::crypto
