#pragma once

#include <QString>

namespace runtime {
class FrameClock;
}

namespace server {

class SocialHub;
class Storage;

// The demo's cast: a few friends in different presence states (one with an
// open room) and a pending friend request, given to every player who signs
// in to a demo server.
namespace demo_seed {

void add_cast(Storage& storage, SocialHub& hub, runtime::FrameClock& clock);
void befriend_cast(Storage& storage, SocialHub& hub, runtime::FrameClock& clock, const QString& player_id);

} // namespace demo_seed
} // namespace server
