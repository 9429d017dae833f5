#!/usr/bin/env bash
# Builds the libFuzzer targets under fuzz/ with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz/, against a libssh2 built with the same instrumentation
# (scripts/build-libssh2.sh --sanitize fuzzer,address,undefined), then runs each target for N
# seconds on a fresh copy of its seeds: the committed ones in fuzz/corpus/<target>/, and private
# keys that ssh-keygen makes here. Targets run in batches of as many as there are cores. Exits
# non-zero when any target finds a crash, a leak, a sanitizer report or a broken property; the
# input is kept under build-fuzz/artifacts/<target>/ and the way to replay it is printed.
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
    -h|--help) sed -n '2,10s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) echo "unknown argument: $1 (usage: scripts/fuzz.sh [--seconds N])" >&2; exit 2 ;;
  esac
done
# libFuzzer reads -max_total_time=0 as "no limit", so at least one second is required.
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
  echo "--seconds needs a whole number of at least 1, got '$seconds'" >&2
  exit 2
fi

# target, longest input, dictionary (- for none)
targets=(
  "config_fuzz 4096 config.dict"
  "json_escape_fuzz 4096 json.dict"
  "json_array_fuzz 4096 json.dict"
  "known_hosts_fuzz 20000 -"
  "private_key_fuzz 8192 -"
  "public_key_fuzz 4096 -"
  "agent_reply_fuzz 16384 -"
  "sftp_reply_fuzz 65536 -"
  "scp_header_fuzz 4096 -"
  "ssh_config_fuzz 4096 ssh_config.dict"
)
readonly PER_INPUT_TIMEOUT_S=10
readonly RSS_LIMIT_MB=2048
# The passphrase private_key_fuzz tries; one bcrypt round keeps the encrypted seeds quick.
readonly KEY_PASSPHRASE="tarnwick-fuzz"
readonly KEY_ROUNDS=1
# The smallest RSA key ssh-keygen makes: each run signs with it.
readonly RSA_BITS=1024

scripts/install-packages.sh
scripts/build-libssh2.sh --sanitize fuzzer,address,undefined >/dev/null
CC=clang CXX=clang++ cmake -S "$root/fuzz" -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)"

# Private keys of every type and format libssh2 reads, plain and encrypted, one that lost a
# character of its base64 body and one with bcrypt rounds of 0. Made afresh, so that no private
# key is kept in the tree.
make_key_seeds() {
  local dir=$1 type format pass file bits
  for type in ed25519 ecdsa rsa; do
    bits=()
    [ "$type" = rsa ] && bits=(-b "$RSA_BITS")
    # RFC4716 is ssh-keygen's name for the OpenSSH format of a private key.
    for format in RFC4716 PEM PKCS8; do
      [ "$type" = ed25519 ] && [ "$format" != RFC4716 ] && continue  # OpenSSH format only
      for pass in "" "$KEY_PASSPHRASE"; do
        file="$dir/$type-$format${pass:+-encrypted}"
        ssh-keygen -q -t "$type" "${bits[@]}" -m "$format" -a "$KEY_ROUNDS" -N "$pass" \
          -C "$type@fuzz" -f "$file" </dev/null
        rm -f "$file.pub"
      done
    done
  done
  sed '3s/.//' "$dir/ed25519-RFC4716" > "$dir/ed25519-lost-character"
  # The encrypted key again with bcrypt rounds of 0.
  python3 - "$dir/ed25519-RFC4716-encrypted" "$dir/ed25519-zero-rounds" <<'PY'
import base64, struct, sys
lines = open(sys.argv[1]).read().split("\n")
body = bytearray(base64.b64decode("".join(lines[1:-2])))
at = len(b"openssh-key-v1\0")
for _ in range(2):  # cipher and KDF names
    at += 4 + struct.unpack(">I", body[at:at + 4])[0]
salt = struct.unpack(">I", body[at + 4:at + 8])[0]
body[at + 8 + salt:at + 12 + salt] = bytes(4)
text = base64.b64encode(bytes(body)).decode()
wrapped = [text[i:i + 70] for i in range(0, len(text), 70)]
open(sys.argv[2], "w").write("\n".join([lines[0]] + wrapped + lines[-2:]))
PY
}

export ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

pids=()
stop_runs() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap stop_runs INT TERM

start_run() {
  local name=$1 max_len=$2 dict=$3 work artifacts
  work="$build/corpus/$name"
  artifacts="$build/artifacts/$name"
  rm -rf "$work" "$artifacts"
  mkdir -p "$work" "$artifacts"
  if [ -d "$root/fuzz/corpus/$name" ]; then cp "$root/fuzz/corpus/$name"/* "$work"/; fi
  if [ "$name" = private_key_fuzz ]; then make_key_seeds "$work"; fi
  local dict_arg=()
  [ "$dict" != - ] && dict_arg=(-dict="$root/fuzz/dict/$dict")
  echo "=== $name: ${seconds}s"
  "$build/$name" -max_total_time="$seconds" -max_len="$max_len" -timeout="$PER_INPUT_TIMEOUT_S" \
    -rss_limit_mb="$RSS_LIMIT_MB" "${dict_arg[@]}" -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$work" >"$build/logs/$name.log" 2>&1 &
  pids+=("$!")
}

failed_count=0
report_run() {
  local name=$1 pid=$2 log="$build/logs/$1.log" runs rate cov artifact
  if wait "$pid" && [ -z "$(ls -A "$build/artifacts/$name")" ]; then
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
}

# One batch at a time, one target per core, so each gets a core for its N seconds.
mkdir -p "$build/logs"
batch_size=$(nproc)
for ((first = 0; first < ${#targets[@]}; first += batch_size)); do
  pids=()
  batch=("${targets[@]:first:batch_size}")
  for entry in "${batch[@]}"; do
    read -r name max_len dict <<<"$entry"
    start_run "$name" "$max_len" "$dict"
  done
  for i in "${!batch[@]}"; do
    read -r name _ <<<"${batch[$i]}"
    report_run "$name" "${pids[$i]}"
  done
done
echo "fuzz: $(( ${#targets[@]} - failed_count )) passed, $failed_count failed"
[ "$failed_count" -eq 0 ]
