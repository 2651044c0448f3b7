/*
 * Gathers counters and timings and writes them, together with the gauges passed in, in the
 * Prometheus text format. count_request and the observe methods only add to the members, and text
 * reads them without resetting, so the totals keep rising as long as the object lives. The two
 * static methods ask the system for descriptor figures and give -1 when there is none, a value for
 * which text leaves the gauge out.
 */
#include "core/metrics.h"

#include <QDir>

#include <algorithm>

#include <sys/resource.h>

namespace server {

namespace {

// Keeps 12 significant digits: 0.25 stays "0.25", while a whole number of 13 digits is rounded and
// written with an exponent.
QByteArray _number(double value)
{
    return QByteArray::number(value, 'g', 12);
}

void _header(QByteArray& out, const char* name, const char* type, const char* help)
{
    out += QByteArrayLiteral("# HELP ") + name + ' ' + help + '\n';
    out += QByteArrayLiteral("# TYPE ") + name + ' ' + type + '\n';
}

// `labels` comes ready made, as in kind="tcp"; an empty one leaves out the braces.
void _sample(QByteArray& out, const char* name, const QByteArray& labels, double value)
{
    out += name;
    if (!labels.isEmpty())
        out += '{' + labels + '}';
    out += ' ' + _number(value) + '\n';
}

} // namespace

void Metrics::count_request(const char* route, int status)
{
    // The finished label text is the key, so each pair of route and status has its own counter,
    // such as route="/login",status="200". `route` goes in unescaped and must hold no quote,
    // backslash or line break.
    ++_requests[QByteArrayLiteral("route=\"") + route + QByteArrayLiteral("\",status=\"") + QByteArray::number(status)
                + '"'];
}

void Metrics::observe_message(double seconds)
{
    _messages.observe(seconds);
}

void Metrics::observe_bus_lag(double seconds)
{
    _bus_lag.observe(seconds);
}

void Metrics::Histogram::observe(double seconds)
{
    // Finds the first bound not below `seconds`, so a value equal to a bound falls in that bucket,
    // as "le" requires; BUCKETS must be ascending. With bounds 0.1 and 0.5, 0.1 goes to the first
    // and 0.2 to the second. A value above the last bound enters no bucket and shows only in
    // `count` and `sum`.
    const auto bucket = std::lower_bound(BUCKETS.begin(), BUCKETS.end(), seconds);
    if (bucket != BUCKETS.end())
        ++counts[size_t(bucket - BUCKETS.begin())];
    ++count;
    sum += seconds;
}

void Metrics::Histogram::write(QByteArray& out, const char* name, const char* help) const
{
    _header(out, name, "histogram", help);
    const QByteArray bucket = QByteArray(name) + "_bucket";
    qint64 below = 0;
    for (size_t i = 0; i < BUCKETS.size(); ++i) {
        // Each observation is stored in one bucket, but the format wants running totals: counts 2,
        // 0, 3 are written as 2, 2, 5. The "+Inf" line uses `count`, which also includes values
        // above the last bound.
        below += counts[i];
        _sample(out, bucket.constData(), "le=\"" + _number(BUCKETS[i]) + '"', double(below));
    }
    _sample(out, bucket.constData(), QByteArrayLiteral("le=\"+Inf\""), double(count));
    _sample(out, (QByteArray(name) + "_sum").constData(), {}, sum);
    _sample(out, (QByteArray(name) + "_count").constData(), {}, double(count));
}

QByteArray Metrics::text(const Gauges& g) const
{
    QByteArray out;
    _header(out, "velmora_connections", "gauge", "Open connections by kind.");
    _sample(out, "velmora_connections", QByteArrayLiteral("kind=\"tcp\""), g.tcp_connections);
    _sample(out, "velmora_connections", QByteArrayLiteral("kind=\"social_launcher\""), g.social_launchers);
    _sample(out, "velmora_connections", QByteArrayLiteral("kind=\"social_game\""), g.social_games);
    _sample(out, "velmora_connections", QByteArrayLiteral("kind=\"social_waiting\""), g.social_waiting);

    _header(out, "velmora_http_requests_total", "counter", "HTTP answers by route and status.");
    // Sorting the keys keeps the lines in a steady order from one call to the next.
    QList<QByteArray> labels = _requests.keys();
    std::sort(labels.begin(), labels.end());
    for (const QByteArray& label : std::as_const(labels))
        _sample(out, "velmora_http_requests_total", label, double(_requests.value(label)));

    _messages.write(out, "velmora_social_message_seconds",
                    "Time to handle one message from a social client, database included.");
    _bus_lag.write(out, "velmora_live_bus_lag_seconds",
                   "Time from publishing an event to the other servers until it came back to this one.");

    _header(out, "velmora_database_up", "gauge", "1 while the database connection works, 0 while it is lost.");
    _sample(out, "velmora_database_up", {}, g.database_up ? 1 : 0);
    _header(out, "velmora_database_errors_total", "counter", "Statements the database refused or could not be sent.");
    _sample(out, "velmora_database_errors_total", {}, double(g.database_errors));
    _header(out, "velmora_database_reconnects_total", "counter", "New database connections after a lost one.");
    _sample(out, "velmora_database_reconnects_total", {}, double(g.database_reconnects));

    // A negative figure means unknown, so the metric is left out instead of being reported as -1.
    if (g.descriptors >= 0) {
        _header(out, "velmora_open_descriptors", "gauge", "File descriptors the process holds open.");
        _sample(out, "velmora_open_descriptors", {}, g.descriptors);
    }
    if (g.descriptor_limit >= 0) {
        _header(out, "velmora_descriptor_limit", "gauge", "The most file descriptors the process may hold.");
        _sample(out, "velmora_descriptor_limit", {}, g.descriptor_limit);
    }
    return out;
}

int Metrics::open_descriptors()
{
    // Each entry in this directory is one open descriptor; a system without it gives -1. The
    // System filter is needed because links for sockets and pipes point to no existing file and
    // would otherwise be left out of the count.
    const QDir fds(QStringLiteral("/proc/self/fd"));
    if (!fds.exists())
        return -1;
    // The listing itself holds one descriptor while it reads.
    return std::max(0, int(fds.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size()) - 1);
}

int Metrics::descriptor_limit()
{
    rlimit limit{};
    // Reads the soft limit, the one in force. An unlimited process gives -1, just like a failed
    // call.
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return -1;
    // Clamps before narrowing, since rlim_t can hold values an int cannot.
    return int(std::min<rlim_t>(limit.rlim_cur, rlim_t(std::numeric_limits<int>::max())));
}

} // namespace server
