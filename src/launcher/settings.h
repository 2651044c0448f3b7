#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

// The player's launcher preferences: one section `launcher` of a state file,
// each key with its default. Read once on first use (and again when `path`
// changes); every change is saved at once.
namespace settings {

// "launcher_settings.cfg" in the user data folder.
QString default_path();
// Key → default value.
const QVariantMap& defaults();

// The settings file in use; default_path() while empty. Nothing in the
// launcher changes it; hosts and tests may.
extern QString path;

// The stored value of `key`, or its default; an invalid QVariant for a key
// without a default that is not stored.
QVariant get_value(const QString& key);
// Stores `value` and saves the whole file before returning. A failed save is
// not reported: the value stays in effect in memory.
void set_value(const QString& key, const QVariant& value);

} // namespace settings
