#pragma once

namespace runtime {

// Makes the main thread's event loop one whose cost per pass does not grow
// with the number of open descriptors (epoll on Linux), for programs that hold
// many connections: the server and its load clients. Call it before the
// QCoreApplication is made; threads started later keep Qt's own loop, since
// none of ours watches more than a few descriptors. Elsewhere, or with
// VELMORA_EVENT_DISPATCHER=qt in the environment (to compare the two, or to
// fall back), Qt's own loop stays. Returns whether it was installed.
bool install_event_dispatcher();

} // namespace runtime
