#pragma once

#include <QList>
#include <QString>

// Version texts of game builds and launchers: comparison and the two forms,
// release "1.2.3-45" and display "1.2.3(45)".
namespace package {

// The three leading numbers of a version text ("v" allowed before them), or
// an empty list when the text is no version.
QList<qint64> _parts(const QString& text);
// Whether version text `a` is newer than `b`.
bool newer(const QString& a, const QString& b);
// The one rule of the launcher's own update, which the start-up that mounts
// an overlay and the check that offers one both follow, so that nothing is
// offered that would not run: a launcher of version `candidate` takes the
// place of one of version `running` only when `candidate` is a version text
// with no white space or control character in it, newer than `running`, and
// newer than `set_aside` (the last update that failed to start twice) when
// there is one. A version set aside never comes back; a later one does.
bool replaces_launcher(const QString& candidate, const QString& running, const QString& set_aside = {});
// "1.2.3-45" → "1.2.3(45)"; any other text unchanged.
QString display_version(const QString& version);
// "1.2.3(45)" → "1.2.3-45"; any other text trimmed.
QString release_version(const QString& build);

} // namespace package
