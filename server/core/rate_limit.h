#pragma once

#include <QHash>
#include <QString>

namespace server {

// Visits per minute, per address and over all addresses, as token buckets:
// a minute's worth may come at once, then they refill evenly. Addresses
// whose bucket is full again are forgotten.
class RateLimit {
public:
    RateLimit(int per_address_per_minute, int total_per_minute);

    // Takes one visit from `address` at `now_ms` (monotonic); false when
    // over either limit.
    bool allow(const QString& address, qint64 now_ms);

private:
    struct Bucket {
        double tokens = 0;
        qint64 at = 0;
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
