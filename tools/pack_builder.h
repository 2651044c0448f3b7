#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Writing resource packs (ZIP files), and update overlays: a pack holding
// `launcher/version`, the launcher module at boot::module_entry() and the
// resources it replaces.
namespace pack_builder {

// One file of a pack: its resource path and either its bytes or the file on
// disk to copy them from.
struct Entry {
    QString path;
    QByteArray data;
    QString source_file;
};

// Writes a pack holding `entries` at `output`, replacing any file there (the
// old file stays whole until the new one is complete). Returns "" or a
// sentence.
QString write_pack(const QString& output, const QList<Entry>& entries);

// Whether `path` may name a file inside a pack: relative, no "." or ".."
// parts, no back slashes.
bool valid_resource_path(const QString& path);

struct Overlay {
    // The overlay's version; when empty it is taken from the module.
    QString version;
    // The built launcher module.
    QString module_file;
    // Load the module and refuse one that the runtime would not load
    // (another platform or interface version) or whose version differs.
    bool check_module = true;
    // Further resources: resource path and the file it comes from.
    QList<Entry> resources;
    // PEM file of the Ed25519 private key the pack is signed with; an empty
    // path writes an unsigned pack, which no launcher installs.
    QString signing_key;
};

// Writes the overlay pack `overlay` at `output`. Returns "" or a sentence.
QString write_overlay(const QString& output, const Overlay& overlay);

// Signs the pack (any ZIP file) at `pack` with the Ed25519 private key in
// the PEM file `private_key_file`, replacing an archive comment it may have
// with the signature (see runtime/pack_signature.h). The pack is replaced
// whole or not at all. Returns "" or a sentence.
QString sign_pack(const QString& pack, const QString& private_key_file);

// Generates a new Ed25519 key pair: the private key goes into the PEM file
// `private_key_file` (readable by its owner only, never replacing a file),
// and `public_key_hex` receives the public key as 64 hexadecimal digits, the
// form of the build setting. Returns "" or a sentence.
QString new_signing_key(const QString& private_key_file, QString* public_key_hex);

} // namespace pack_builder
