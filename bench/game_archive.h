#pragma once

#include <QString>
#include <QtGlobal>

namespace bench {

// A 64-bit mixing function (splitmix64's finaliser): spreads a counter into
// well-distributed bits for generated sizes and content.
quint64 mix(quint64 x);

// Writes, unless `path` exists already, a ZIP archive laid out like a game
// build: the program "bin/game", `small_files` assets of 1-40 KiB in folders
// of 64 under "data/", and one entry "data/world.pak" of `large_entry`
// bytes. Half of the content is incompressible, half text-like, deflated at
// level 1. False when it could not be written.
bool make_game_archive(const QString& path, int small_files, qint64 large_entry);

} // namespace bench
