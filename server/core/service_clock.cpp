/*
 * Estimates the database's clock from this server's by keeping one offset, which align() measures
 * and now_ms() adds.
 */
#include "core/service_clock.h"

#include "core/storage.h"
#include "runtime/frame_clock.h"

namespace server {

ServiceClock::ServiceClock(runtime::FrameClock& clock, Storage& storage) : _clock(clock), _storage(storage) {}

bool ServiceClock::align()
{
    if (!_storage.postgres())
        return true;
    // With before 1000, after 1040 and a database time of 1520, the midpoint is 1020 and the
    // offset becomes 500.
    const qint64 before = _clock.unix_time_ms();
    const std::optional<qint64> database = _storage.database_time_ms();
    const qint64 after = _clock.unix_time_ms();
    if (!database)
        return false;
    // The database read its clock about halfway through the round trip.
    _offset_ms = *database - (before + after) / 2;
    return true;
}

qint64 ServiceClock::now_ms() const
{
    return _clock.unix_time_ms() + _offset_ms;
}

} // namespace server
