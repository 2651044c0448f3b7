// Linked into each server test: the test's application, and so the server it
// runs in-process, uses the event loop velmora-server installs. Made before
// main() makes the QCoreApplication.
#include "runtime/event_dispatcher.h"

namespace {

[[maybe_unused]] const bool installed = runtime::install_event_dispatcher();

} // namespace
