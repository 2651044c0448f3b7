/*
 * Defines the version text from the build's VELMORA_LAUNCHER_VERSION macro.
 */
#include "version.h"

namespace version {

const char* const VERSION = VELMORA_LAUNCHER_VERSION;

} // namespace version
