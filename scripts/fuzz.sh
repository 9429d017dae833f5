#!/usr/bin/env bash
# Builds the libFuzzer targets under fuzz/ with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz/, then runs every target at once for N seconds on a
# fresh copy of its seed corpus (fuzz/corpus/<target>/). Exits non-zero when any target finds a
# crash, a sanitizer report or a broken property; the input is kept under
# build-fuzz/artifacts/<target>/ and the way to replay it is printed.
#
#   scripts/fuzz.sh [--seconds N]     N seconds per target (default 60, or $FUZZ_SECONDS)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build="$root/build-fuzz"

seconds="${FUZZ_SECONDS:-60}"
while [ "$#" -gt 0 ]; do
  case "$1" in
    --seconds) seconds="${2:-}"; shift 2 ;;
    --seconds=*) seconds="${1#--seconds=}"; shift ;;
    -h|--help) sed -n '2,8s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) echo "unknown argument: $1 (usage: scripts/fuzz.sh [--seconds N])" >&2; exit 2 ;;
  esac
done
# libFuzzer reads -max_total_time=0 as "no limit", so at least one second is required.
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
  echo "--seconds needs a whole number of at least 1, got '$seconds'" >&2
  exit 2
fi

# target, longest input, dictionary
targets=(
  "config_fuzz 4096 config.dict"
  "json_escape_fuzz 4096 json.dict"
  "json_array_fuzz 4096 json.dict"
)
readonly PER_INPUT_TIMEOUT_S=10
readonly RSS_LIMIT_MB=2048

scripts/install-packages.sh
CC=clang CXX=clang++ cmake -S "$root/fuzz" -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)"

export ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

pids=()
stop_runs() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap stop_runs INT TERM

mkdir -p "$build/logs"
for entry in "${targets[@]}"; do
  read -r name max_len dict <<<"$entry"
  work="$build/corpus/$name"
  artifacts="$build/artifacts/$name"
  rm -rf "$work" "$artifacts"
  mkdir -p "$work" "$artifacts"
  cp "$root/fuzz/corpus/$name"/* "$work"/
  echo "=== $name: ${seconds}s"
  "$build/$name" -max_total_time="$seconds" -max_len="$max_len" -timeout="$PER_INPUT_TIMEOUT_S" \
    -rss_limit_mb="$RSS_LIMIT_MB" -dict="$root/fuzz/dict/$dict" -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$work" >"$build/logs/$name.log" 2>&1 &
  pids+=("$!")
done

failed_count=0
for i in "${!targets[@]}"; do
  read -r name _ <<<"${targets[$i]}"
  log="$build/logs/$name.log"
  if wait "${pids[$i]}" && [ -z "$(ls -A "$build/artifacts/$name")" ]; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
    cov=$(sed -n 's/.*DONE *cov: \([0-9]*\) ft: \([0-9]*\).*/\1 edges, \2 features/p' "$log")
    echo "$name: passed, ${runs:-?} runs, ${rate:-?} exec/s, coverage ${cov:-?}"
  else
    failed_count=$((failed_count + 1))
    echo "$name: FAILED (log: $log)"
    tail -n 60 "$log"
    for artifact in "$build/artifacts/$name"/*; do
      [ -e "$artifact" ] && echo "replay: $build/$name $artifact"
    done
  fi
done
echo "fuzz: $(( ${#targets[@]} - failed_count )) passed, $failed_count failed"
[ "$failed_count" -eq 0 ]
