#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <array>

namespace server {

// What the server tells its operator's monitoring: counters and latency
// histograms kept as things happen, and gauges read when asked, written in
// the Prometheus text exposition format (version 0.0.4).
class Metrics {
public:
    // Upper bounds of the latency buckets, in seconds.
    static constexpr std::array<double, 14> BUCKETS = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                       0.1,    0.25,  0.5,    1.0,   2.5,  5.0,   10.0};
    static constexpr const char* CONTENT_TYPE = "text/plain; version=0.0.4; charset=utf-8";

    // One HTTP answer; `route` is one of the server's own addresses (a fixed
    // set, whatever the requests ask for).
    void count_request(const char* route, int status);
    // The handling of one message a social client sent, database included.
    void observe_message(double seconds);
    // From publishing an event until this server received it back.
    void observe_bus_lag(double seconds);

    // What is read at each scrape.
    struct Gauges {
        int tcp_connections = 0; // every open connection of the public listener
        int social_launchers = 0;
        int social_games = 0;
        int social_waiting = 0; // open, no hello yet
        bool database_up = false;
        qint64 database_errors = 0;
        qint64 database_reconnects = 0;
        int descriptors = -1; // -1: unknown
        int descriptor_limit = -1;
    };
    [[nodiscard]] QByteArray text(const Gauges& gauges) const;

    // The process's open descriptors and their limit; -1 when unknown.
    static int open_descriptors();
    static int descriptor_limit();

private:
    struct Histogram {
        std::array<qint64, BUCKETS.size()> counts{}; // by bucket, not yet summed
        qint64 count = 0;
        double sum = 0;

        void observe(double seconds);
        void write(QByteArray& out, const char* name, const char* help) const;
    };

    QHash<QByteArray, qint64> _requests; // by `route` and `status` label pair
    Histogram _messages;
    Histogram _bus_lag;
};

} // namespace server
