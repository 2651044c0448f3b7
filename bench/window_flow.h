#pragma once

#include <QString>

namespace bench {

// Writes the big game build of the flow benchmark to `path` (unless it is
// there already) and prints its size. 0 when it is there.
int make_flow_build(const QString& path);

// The whole delivery of a big build with the window shown: the reference
// server offers the archive at `archive` as the Early Access build, the
// signed-in launcher window (in this process, its frame clock driven at 60
// frames a second of real time) rests idle for `idle_seconds`, downloads,
// verifies and installs it, then rests idle for as long again. Prints the
// frame figures by phase and the idle cost before and after the flow, each
// next to its peer of the same run. With VELMORA_BENCH_TRACE set, every
// frame over 16.7 ms is also printed with its phase and its start on
// CLOCK_MONOTONIC, to be found in a `perf record -k CLOCK_MONOTONIC`.
int run_flow(const QString& archive, double idle_seconds);

} // namespace bench
