#pragma once

#include "runtime/build_manifest.h"

#include <QByteArray>
#include <QString>

// A build's signed manifest as the launcher takes it: fetched from the link
// the download ticket names, its signature checked against the key the
// launcher is built with, and every field held to what an honest server can
// send, before anything of it is used.
namespace manifest {

using runtime::build_manifest::Entry;
using runtime::build_manifest::Manifest;

enum class Problem { none, not_a_manifest, bad_signature, malformed, unsafe_path, other_build };

// The build the ticket named, which the manifest must describe.
struct Build {
    QString channel;
    QString version;
    qint64 size = 0;   // 0: not named
    QByteArray sha256; // "": not named
};

struct Reading {
    Problem problem = Problem::not_a_manifest;
    Manifest manifest; // complete only when problem is none
};

// The name an installed build keeps its manifest under, in its version
// folder; no entry may have it.
inline constexpr char KEPT_NAME[] = ".velmora-build-manifest";

// Far above any real build, low enough that a listing stays small.
inline constexpr int MAX_ENTRIES = 500000;
inline constexpr int MAX_PATH_BYTES = 1024;

// Reads `bytes` as a manifest signed by `public_key` (32 bytes) for `build`.
// The body is looked at only after the signature holds.
[[nodiscard]] Reading read(const QByteArray& bytes, const QByteArray& public_key, const Build& build);

// The key the launcher's build manifests are checked against: the one its
// launcher packs are signed with.
QByteArray public_key();

// The player-facing sentence for a manifest that was not taken.
QString sentence(Problem problem);

} // namespace manifest
