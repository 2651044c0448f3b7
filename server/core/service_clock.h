#pragma once

#include <QtGlobal>

namespace runtime {
class FrameClock;
}

namespace server {

class Storage;

// The time that deadlines shared between servers are set and checked by
// (sign-in states, download links): this server's clock moved onto the
// database's, so that a server whose clock runs ahead or behind neither
// refuses what another one issued nor keeps it alive for longer. On SQLite
// one server owns the database, and this is its own clock.
class ServiceClock {
public:
    ServiceClock(runtime::FrameClock& clock, Storage& storage);

    // Measures how far the database's clock is from this server's; false
    // (the last measure kept) when the database did not answer.
    [[nodiscard]] bool align();
    [[nodiscard]] qint64 now_ms() const;
    qint64 offset_ms() const { return _offset_ms; }

private:
    runtime::FrameClock& _clock;
    Storage& _storage;
    qint64 _offset_ms = 0;
};

} // namespace server
