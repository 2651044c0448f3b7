#pragma once

#include "core/config.h"

namespace server::admin {

// Runs the operator's command of `config` against its database. Returns ""
// with what was done in `done`, or a sentence for the operator. A running
// server sees the change at the player's next request, and at the next sync
// of their social connections, which then end with close code 4003.
QString run(const Config& config, QString& done);

} // namespace server::admin
