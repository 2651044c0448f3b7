#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer, the
# standard library's and Qt's assertions on, in its own folder
# (build-sanitize/), and runs the suite there:
#   bash scripts/sanitize.sh                  # the whole suite
#   bash scripts/sanitize.sh -R test_state    # arguments go to ctest
# A sanitizer report from any process of the run (a test, or a program a test
# started) fails it, even where the test itself passed.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${VELMORA_SANITIZE_BUILD_DIR:-$ROOT/build-sanitize}"

# The benchmarks are left out: nothing in the suite runs them. Warnings do not
# stop this build: the instrumentation misleads GCC's flow-based warnings
# (-Warray-bounds on paths a size check has already ruled out), and the
# ordinary build is the one held to no warnings.
VELMORA_BUILD_DIR="$BUILD" \
VELMORA_CMAKE_OPTIONS="${VELMORA_CMAKE_OPTIONS:-} -DVELMORA_SANITIZE=ON -DVELMORA_BUILD_BENCH=OFF -DVELMORA_WERROR=OFF" \
  "$ROOT/scripts/setup.sh"
cmake --build "$BUILD" --parallel "${VELMORA_JOBS:-$(nproc)}"

reports="$BUILD/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
# intercept_tls_get_addr=0: the compiler's leak checker works out where a
# loaded library's thread-local block lies from a header that older C
# libraries put in front of it. Debian 12's C library puts none there, so a
# block that lands 16 bytes past a page boundary (a matter of where earlier
# allocations happened to go) makes it read the allocator's own bookkeeping as
# that range and crash at the process's exit ("LeakSanitizer has encountered a
# fatal error / Tracer caught signal 11"), in a different launcher start each
# run. Without the interception those blocks are not searched for pointers;
# that can only report more leaks, never hide one.
export ASAN_OPTIONS="log_path=$reports/asan:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:detect_invalid_pointer_pairs=1:intercept_tls_get_addr=0"
export UBSAN_OPTIONS="log_path=$reports/ubsan:print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$ROOT/scripts/sanitize/lsan.supp:print_suppressions=0"
export QT_QPA_PLATFORM=offscreen

status=0
(cd "$BUILD" && ctest --output-on-failure --parallel "$(nproc)" --timeout 900 "$@") || status=$?

shopt -s nullglob
found=("$reports"/*)
if ((${#found[@]})); then
  for report in "${found[@]}"; do
    echo "=== sanitizer report: $report"
    cat "$report"
  done
  echo "FAILED: ${#found[@]} sanitizer report(s) (above)" >&2
  exit 1
fi
exit $status
