/*
 * Makes a throwaway Ed25519 pair through OpenSSL, whose objects are freed by smart pointers. A
 * failed key generation, PEM write or public key read ends the process through qFatal, so no
 * caller has to check the result.
 */
#include "support/signing_key.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <QtGlobal>

#include <memory>

namespace test_support {

SigningKey new_signing_key()
{
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"),
                                                            &EVP_PKEY_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    // No cipher or passphrase is given, so the PEM comes out unencrypted.
    if (!key || !bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        qFatal("could not make a test signing key");
    // Points into the BIO's own buffer, so the bytes must be copied out before the BIO is freed.
    char* pem = nullptr;
    const long pem_size = BIO_get_mem_data(bio.get(), &pem);
    SigningKey out;
    out.private_pem = QByteArray(pem, pem_size);
    out.public_raw = QByteArray(32, '\0');
    // Goes in as the buffer's size and comes back as the number of bytes written.
    size_t length = 32;
    if (EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(out.public_raw.data()), &length) != 1
        || length != 32)
        qFatal("could not read the test signing key's public half");
    return out;
}

} // namespace test_support
