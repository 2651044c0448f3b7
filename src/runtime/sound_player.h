#pragma once

#include "runtime_window_export.h"

class QObject;

namespace runtime {

// Sound players come from the runtime's sound library (Qt Multimedia and the
// audio stack below it), loaded at the first call instead of with the
// window: a start plays no sound before the player does something, and
// loading that stack is a good share of what a start would load otherwise.
//
// A player is a QSoundEffect at `volume` (linear, 0..1; kept when a file
// finishes loading), a child of `parent`, driven through its meta-object:
// the properties `source` (QUrl) and `status` (its Status enum), the slots
// `play()` and `stop()`. Null when the library cannot be loaded (said once
// in the log); callers then stay silent.
VELMORA_RUNTIME_WINDOW_EXPORT QObject* make_sound_player(QObject* parent, float volume);

} // namespace runtime
