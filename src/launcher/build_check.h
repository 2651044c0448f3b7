#pragma once

#include "manifest.h"

#include <QByteArray>
#include <QList>
#include <QString>

// The signed manifest an installed build keeps, and the checks of its files
// against it before they run.
//
// The manifest is kept in the version folder under manifest::KEPT_NAME, which
// no manifest may list as an entry, so nothing extracted can stand in for it.
// The channel and version it must describe are those of the folder it lies
// in (games root / channel / version), so a manifest copied from another
// build does not pass.
namespace build_check {

// Keeps `bytes` (an envelope that manifest::read took) in `version_folder`.
[[nodiscard]] bool keep(const QString& version_folder, const QByteArray& bytes);

struct Kept {
    enum class State { none, valid, refused };
    State state = State::none;
    manifest::Manifest manifest; // when valid
    QString sentence;            // when refused
};

// The manifest kept in `version_folder`, checked against `public_key`: none
// when the build has none (it runs as before), refused when one is there but
// does not hold.
[[nodiscard]] Kept kept(const QString& version_folder, const QByteArray& public_key);

// The entries of `manifest` whose file in `folder` is missing, of another
// size or of other bytes, in the manifest's order. Reads every listed file
// whole: call it off the window's thread for a large build.
QList<manifest::Entry> damaged(const QString& folder, const manifest::Manifest& manifest);

// The entry of `path` in `manifest`, or none.
const manifest::Entry* entry_of(const manifest::Manifest& manifest, const QString& path);

} // namespace build_check
