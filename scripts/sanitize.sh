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
export ASAN_OPTIONS="log_path=$reports/asan:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:detect_invalid_pointer_pairs=1"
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
