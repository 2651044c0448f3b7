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
// "1.2.3-45" → "1.2.3(45)"; any other text unchanged.
QString display_version(const QString& version);
// "1.2.3(45)" → "1.2.3-45"; any other text trimmed.
QString release_version(const QString& build);

} // namespace package
