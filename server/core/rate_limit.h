#pragma once

#include <QHash>
#include <QString>

namespace server {

// Visits per minute, per address and over all addresses, as token buckets:
// a minute's worth may come at once, then they refill evenly.
//
// The per-address limit always holds. The limit over all addresses only
// slows visitors down: once it is spent, every address may still make one
// visit a minute, so a flood from a few addresses (which renews the spent
// budget every few seconds) cannot turn everyone else away, and what the
// flood writes is bounded by the addresses it comes from.
//
// Addresses whose bucket is full again and that made no visit for a minute
// are forgotten.
class RateLimit {
public:
    static constexpr qint64 MINUTE_MS = 60 * 1000;

    RateLimit(int per_address_per_minute, int total_per_minute);

    // Takes one visit from `address` at `now_ms` (monotonic); false when
    // refused.
    [[nodiscard]] bool allow(const QString& address, qint64 now_ms);

private:
    struct Bucket {
        double tokens = 0;
        qint64 at = 0;
        qint64 visited_at = 0;
        bool visited = false;
    };
    static void _refill(Bucket& bucket, double capacity, qint64 now_ms);
    void _forget_full(qint64 now_ms);

    double _per_address;
    double _total;
    Bucket _all;
    QHash<QString, Bucket> _by_address;
    qint64 _swept_at = 0;
};

} // namespace server
