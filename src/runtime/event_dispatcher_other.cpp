#include "event_dispatcher.h"

namespace runtime {

// Qt's own loop is the one for systems without epoll.
bool install_event_dispatcher()
{
    return false;
}

} // namespace runtime
