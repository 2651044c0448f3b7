#pragma once

// Medians for the benchmark programs: the middle of the values measured, or
// the mean of the two middle ones for an even count.

#include <QElapsedTimer>

#include <algorithm>
#include <vector>

namespace bench {

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0.0 : (n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0);
}

// Runs `fn` `rounds` times and gives the median time of one run in µs.
template <typename Fn> double median_us(int rounds, Fn fn)
{
    std::vector<double> times;
    times.reserve(rounds);
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        fn();
        times.push_back(double(timer.nsecsElapsed()) / 1000.0);
    }
    return median(times);
}

} // namespace bench
