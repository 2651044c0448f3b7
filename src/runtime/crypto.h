#pragma once

#include "runtime_export.h"

#include <QByteArray>

#include <optional>

struct evp_md_ctx_st;

namespace runtime::crypto {

// Incremental SHA-256 on OpenSSL, which uses the processor's SHA instructions
// where it has them: a game download of several gigabytes is checked a few
// blocks per frame, and each block must cost little of the frame.
class VELMORA_RUNTIME_EXPORT Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void add(const char* data, qsizetype size);
    void add(const QByteArray& data) { add(data.constData(), data.size()); }
    // The digest of everything added, as lower-case hexadecimal. Ends the hash.
    QByteArray hex_digest();

private:
    evp_md_ctx_st* _context;
};

// AES-256-CBC with PKCS#7 padding. `key` is 32 bytes, `iv` 16 bytes; a wrong
// size, a wrong key or damaged data gives no value.
[[nodiscard]] VELMORA_RUNTIME_EXPORT std::optional<QByteArray>
aes256_cbc_encrypt(const QByteArray& plain, const QByteArray& key, const QByteArray& iv);
[[nodiscard]] VELMORA_RUNTIME_EXPORT std::optional<QByteArray>
aes256_cbc_decrypt(const QByteArray& cipher, const QByteArray& key, const QByteArray& iv);
// AES-256-CBC without padding removal: the raw decrypted blocks, for callers
// that check the padding themselves. `cipher` must be a multiple of 16 bytes.
[[nodiscard]] VELMORA_RUNTIME_EXPORT std::optional<QByteArray>
aes256_cbc_decrypt_raw(const QByteArray& cipher, const QByteArray& key, const QByteArray& iv);

// Whether `signature` (64 bytes) is a valid Ed25519 signature of `message`
// by `public_key` (32 bytes).
[[nodiscard]] VELMORA_RUNTIME_EXPORT bool ed25519_verify(const QByteArray& message, const QByteArray& signature,
                                                         const QByteArray& public_key);

// The Ed25519 signature (64 bytes) of `message` by the private key in
// `private_key_pem` (PEM); none when that is not an Ed25519 private key.
[[nodiscard]] VELMORA_RUNTIME_EXPORT std::optional<QByteArray> ed25519_sign(const QByteArray& message,
                                                                            const QByteArray& private_key_pem);

// `count` bytes from the system's cryptographically secure generator.
VELMORA_RUNTIME_EXPORT QByteArray random_bytes(int count);

} // namespace runtime::crypto
