#pragma once

#include "runtime_export.h"

#include <QString>

namespace runtime {

class App;

// A game pack: a resource pack (ZIP) that carries a game's module binary for
// the platform at game_module_entry(), its resources (scenes, scripts,
// pictures) and its launcher boot file.
//
// A pack is code. Its module is checked as every module is (built for this
// platform and this runtime interface) before anything of it runs.
VELMORA_RUNTIME_EXPORT QString game_module_entry();

// Mounts the pack at `path` over the application's resources (an earlier
// mount of the same path is removed first) and loads its module, which
// registers its factories and behaviours. The module is
// loaded once per process: mounting a pack whose module was loaded before
// registers the loaded one again. With `module_sha256` (lower-case hex, from
// the build's signed manifest) the module's bytes on disk must have that
// digest before the system loader sees them, else nothing is loaded and the
// answer is MODULE_MISMATCH. Returns "" or a sentence; after a failure
// nothing of the pack stays mounted.
[[nodiscard]] VELMORA_RUNTIME_EXPORT QString mount_game_pack(App& app, const QString& path,
                                                             const QByteArray& module_sha256 = {});

inline constexpr char MODULE_MISMATCH[] =
    "The game's code does not match its signed build manifest, so it was not started. Download the game again.";

} // namespace runtime
