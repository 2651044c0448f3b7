#pragma once

namespace version {

// The launcher's own version text. Each launcher module build carries its
// own value (an update overlay holds a newer one).
extern const char* const VERSION;

} // namespace version
