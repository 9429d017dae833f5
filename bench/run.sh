#!/usr/bin/env bash
# Runs the benchmarks (bench/README.md): installs what is missing, builds the driver, then runs
# bench/harness/main.py against one throwaway sshd on 127.0.0.1. Arguments go to the harness:
#   --only sftp,scp,connect,list,profile   --links 0,10,50   --sizes 1M,64M,1G   --reps N
#   --tools tarnwick,sftp,scp,scp-O,curl,asyncssh,paramiko   --out DIR
# BENCH_QUICK=1 makes 3 runs per figure and leaves out the 1 GiB size.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/install-packages.sh python3-paramiko python3-asyncssh gnuplot-nox valgrind linux-perf \
  time curl openssh-client openssh-server

build=${BENCH_BUILD_DIR:-$root/build-bench}
cmake -S "$root" -B "$build" -DTARNWICK_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target tarnwick-bench-driver tarnwick-bench-nodelay >/dev/null

# The harness removes its work folder itself; this is for a harness that was killed outright.
prefix="tarnwick-bench-$$-"
cleanup() {
  local pidfile
  for pidfile in /tmp/"$prefix"*/sshd/sshd.pid; do
    [ -f "$pidfile" ] && kill -- "-$(cat "$pidfile")" 2>/dev/null || true
  done
  rm -rf /tmp/"$prefix"*
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

BENCH_WORK_PREFIX="$prefix" /usr/bin/python3 "$root/bench/harness/main.py" \
  --driver "$build/bench/tarnwick-bench-driver" \
  --nodelay-shim "$build/bench/tarnwick-bench-nodelay.so" "$@"
