#!/usr/bin/env bash
# Builds and runs every test on a fresh Debian 12 machine: installs what is missing, builds libssh2
# (cached after the first run), then runs the suite three ways (a plain build, the whole suite again
# under AddressSanitizer + UndefinedBehaviorSanitizer, the concurrency tests under ThreadSanitizer)
# and each fuzz target for a minute, then builds the arm64 Linux and Windows targets and runs their
# cross tests (scripts/cross-test.sh). The tests start every server they need on 127.0.0.1.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)

scripts/install-packages.sh
scripts/check-format.sh
scripts/build-libssh2.sh >/dev/null
# The sanitizer passes link a libssh2 built with their own sanitizers, so they see into it too.
scripts/build-libssh2.sh --sanitize address,undefined >/dev/null
scripts/build-libssh2.sh --sanitize thread >/dev/null

# build_and_test DIR SANITIZERS TARGET CTEST-ARGS...
build_and_test() {
  local dir=$1 sanitize=$2 target=$3; shift 3
  echo "=== $dir (sanitizers: ${sanitize:-none}) ==="
  cmake -S "$root" -B "$root/$dir" -DTARNWICK_SANITIZE="$sanitize" -DTARNWICK_BUILD_TESTS=ON \
    -DTARNWICK_BUILD_BENCH=ON >/dev/null
  cmake --build "$root/$dir" -j"$jobs" --target "$target"
  (cd "$root/$dir" && ctest --output-on-failure -j"$jobs" "$@")
}

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

build_and_test build "" all -LE cross
build_and_test build-asan "address,undefined" all -LE cross
build_and_test build-tsan "thread" tarnwick_concurrency_tests -L concurrency

echo "=== fuzz targets (about a minute each, ASan+UBSan) ==="
scripts/fuzz.sh --seconds "${FUZZ_SECONDS:-60}"

echo "=== cross targets: arm64 Linux under qemu-user, Windows under wine ==="
scripts/cross-test.sh build
echo "all test runs passed"
