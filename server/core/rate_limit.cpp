/*
 * Decides each visit from two token buckets, the address's own and a shared one, both refilled
 * from the elapsed time just before they are read. A refused visit takes no token.
 */
#include "core/rate_limit.h"

#include <algorithm>

namespace server {

// At least 1, because a bucket that holds less than one token could never allow a visit.
RateLimit::RateLimit(int per_address_per_minute, int total_per_minute)
    : _per_address(std::max(1, per_address_per_minute)), _total(std::max(1, total_per_minute))
{
    _all.tokens = _total;
}

void RateLimit::_refill(Bucket& bucket, double capacity, qint64 now_ms)
{
    // With a capacity of 30, 2000 ms add one token. A clock that steps back adds nothing.
    bucket.tokens = std::min(capacity,
                             bucket.tokens + double(std::max<qint64>(0, now_ms - bucket.at)) * capacity / MINUTE_MS);
    bucket.at = now_ms;
}

bool RateLimit::allow(const QString& address, qint64 now_ms)
{
    _forget_full(now_ms);
    _refill(_all, _total, now_ms);
    auto it = _by_address.find(address);
    if (it == _by_address.end())
        it = _by_address.insert(address, Bucket{_per_address, now_ms, 0, false});
    _refill(*it, _per_address, now_ms);
    if (it->tokens < 1.0)
        return false;
    // With the shared budget spent, a visit still costs the address a token but leaves the shared
    // bucket alone, so that one never goes below zero.
    const bool pressed = _all.tokens < 1.0;
    if (pressed && it->visited && now_ms - it->visited_at < MINUTE_MS)
        return false;
    if (!pressed)
        _all.tokens -= 1.0;
    it->tokens -= 1.0;
    it->visited = true;
    it->visited_at = now_ms;
    return true;
}

// Once a minute: an address whose bucket has filled up again, and that has
// not come for a minute, is like new.
void RateLimit::_forget_full(qint64 now_ms)
{
    if (now_ms - _swept_at < MINUTE_MS)
        return;
    _swept_at = now_ms;
    for (auto it = _by_address.begin(); it != _by_address.end();) {
        _refill(*it, _per_address, now_ms);
        // A full, long unvisited bucket decides just as a newly inserted one would, so erasing it
        // changes no answer.
        const bool like_new = it->tokens >= _per_address && now_ms - it->visited_at >= MINUTE_MS;
        it = like_new ? _by_address.erase(it) : std::next(it);
    }
}

} // namespace server
