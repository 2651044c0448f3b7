#pragma once

#include <QByteArray>

namespace test_support {

// A fresh Ed25519 key pair for a test: the private key in PEM, as a server
// is given it, and the 32 raw bytes of the public key, as a launcher is
// built with it.
struct SigningKey {
    QByteArray private_pem;
    QByteArray public_raw;
};

SigningKey new_signing_key();

} // namespace test_support
