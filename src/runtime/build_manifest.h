#pragma once

#include "runtime_export.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// The signed list of what a ZIP or pack build holds, which the server
// publishes next to the build: each file entry's path, size and SHA-256, and
// where its bytes lie in the archive, so a launcher can check installed files
// and fetch single entries by range.
//
// On the wire it is MARK, the Base64 of a 64-byte Ed25519 signature, a line
// feed, then the body: compact JSON. The signature is over
// signed_message(body), whose fixed prefix keeps it from being valid as a
// launcher pack signature made with the same key, or the other way round.
namespace runtime::build_manifest {

inline constexpr char MARK[] = "velmora-build-manifest-1:";
// Far above any real build's listing, low enough to hold in memory.
inline constexpr qsizetype MAX_SIZE = 64 << 20;

enum class Method { stored = 0, deflated = 8 };

struct Entry {
    QString path;             // relative, "/"-separated, never a folder
    qint64 size = 0;          // unpacked
    QByteArray sha256;        // of the unpacked bytes, lower-case hex
    qint64 header_offset = 0; // the entry's local header in the archive
    qint64 data_offset = 0;   // its first stored byte, after that header
    qint64 stored_size = 0;   // bytes in the archive
    Method method = Method::stored;
};

struct Manifest {
    QString channel;
    QString version;
    QString file;      // the archive's file name on the server
    qint64 size = 0;   // of the archive
    QByteArray sha256; // of the archive, lower-case hex
    QList<Entry> entries;
};

// The body as compact JSON.
VELMORA_RUNTIME_EXPORT QByteArray body_of(const Manifest& manifest);
VELMORA_RUNTIME_EXPORT QByteArray signed_message(const QByteArray& body);
VELMORA_RUNTIME_EXPORT QByteArray envelope(const QByteArray& body, const QByteArray& signature);

struct Parts {
    QByteArray signature;
    QByteArray body;
};
// The signature and the body of `bytes`, when laid out as an envelope.
[[nodiscard]] VELMORA_RUNTIME_EXPORT std::optional<Parts> split(const QByteArray& bytes);

} // namespace runtime::build_manifest
