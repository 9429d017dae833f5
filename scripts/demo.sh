#!/usr/bin/env bash
# The one-command demo. On a fresh Debian 12 machine it installs what is missing, builds the
# command-line program tarnwick-sftp, starts a throwaway OpenSSH server on 127.0.0.1 and runs a
# real session through the program: upload a random file with a progress bar, list the folder,
# download the file back, check both copies byte for byte and show the activity log. The server,
# its keys and every file live in one temporary folder that is removed at the end, also after a
# failure or Ctrl-C.
#
#   scripts/demo.sh                    # a 256 MiB file
#   DEMO_SIZE_MIB=1024 scripts/demo.sh # any whole number of MiB
set -euo pipefail
cd "$(dirname "$0")/.."
readonly source_dir=$(pwd)
readonly size_mib=${DEMO_SIZE_MIB:-256}
readonly sshd=/usr/sbin/sshd
readonly start_attempts=3
readonly banner_wait_tenths=100

if ! [[ $size_mib =~ ^[1-9][0-9]{0,6}$ ]]; then
  echo "DEMO_SIZE_MIB must be a whole number of MiB (1 or more), not '$size_mib'" >&2
  exit 2
fi

bold="" plain=""
if [ -t 1 ]; then bold=$(tput bold 2>/dev/null || true) plain=$(tput sgr0 2>/dev/null || true); fi
step() { printf '\n%s==> %s%s\n' "$bold" "$*" "$plain"; }
note() { printf '    %s\n' "$@"; }
# Shows a command the way a user would type it, one line per "--" command, then runs it.
run() { printf '%s$ %s%s\n' "$bold" "$(shown "$@")" "$plain"; "$@"; }
shown() {
  local out="" word
  for word in "$@"; do
    word=${word//$work/\$DEMO}
    word=${word//$source_dir\/build\/cli\//}
    if [ "$word" = "--" ]; then out+=$'\\\n      '; fi
    out+="$word "
  done
  printf '%s' "${out% }"
}

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

work=$(mktemp -d /tmp/tarnwick-demo.XXXXXX)
sshd_pid=""
cleanup() {
  if [ -n "$sshd_pid" ] && kill -0 "$sshd_pid" 2>/dev/null; then
    kill "$sshd_pid" 2>/dev/null || true
    wait "$sshd_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Runs a noisy step with its output in a log; shows the log's end only when the step fails.
quietly() {
  local log=$1; shift
  if ! "$@" >"$log" 2>&1; then
    echo "failed: $*" >&2
    tail -n 40 "$log" >&2
    exit 1
  fi
}

step "1/7 Installing the Debian packages that are missing"
scripts/install-packages.sh --demo
note "ready"

step "2/7 Building tarnwick-sftp"
note "scripts/build-libssh2.sh && cmake -S . -B build && cmake --build build --target tarnwick-sftp" \
     "(the first build also compiles libssh2 once; that takes a few minutes)"
quietly "$work/libssh2.log" scripts/build-libssh2.sh
quietly "$work/configure.log" cmake -S . -B build
quietly "$work/build.log" cmake --build build --target tarnwick-sftp -j"$(nproc)"
cli=$source_dir/build/cli/tarnwick-sftp
note "built $cli"

step "3/7 Starting a throwaway OpenSSH server on 127.0.0.1"
mkdir -p "$work/server-files" "$work/local"
ssh-keygen -q -t ed25519 -N "" -C "demo host key" -f "$work/host_ed25519"
ssh-keygen -q -t ed25519 -N "" -C "demo login key" -f "$work/id_ed25519"
cp "$work/id_ed25519.pub" "$work/authorized_keys"
# sshd refuses to start without its privilege-separation folder; containers often lack it.
[ -d /run/sshd ] || $sudo mkdir -p /run/sshd

free_port() {
  /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
# True once the server answers with an SSH banner.
answers_ssh() {
  timeout 2 bash -c 'exec 3<>"/dev/tcp/127.0.0.1/$0" && read -r -t 1 banner <&3 &&
                     [[ $banner == SSH-2.0* ]]' "$1" 2>/dev/null
}
port=""
for ((attempt = 1; attempt <= start_attempts; attempt++)); do
  candidate=$(free_port)
  cat >"$work/sshd_config" <<EOF
ListenAddress 127.0.0.1
Port $candidate
HostKey $work/host_ed25519
PidFile $work/sshd.pid
AuthorizedKeysFile $work/authorized_keys
StrictModes no
UsePAM no
PasswordAuthentication no
KbdInteractiveAuthentication no
PubkeyAuthentication yes
PermitRootLogin prohibit-password
Subsystem sftp internal-sftp
PrintMotd no
UseDNS no
EOF
  "$sshd" -D -e -f "$work/sshd_config" -E "$work/sshd.log" &
  sshd_pid=$!
  for ((tenth = 0; tenth < banner_wait_tenths; tenth++)); do
    if answers_ssh "$candidate"; then port=$candidate; break; fi
    kill -0 "$sshd_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$port" ] && break
  kill "$sshd_pid" 2>/dev/null || true
  wait "$sshd_pid" 2>/dev/null || true
  sshd_pid=""
  # Another program may have taken the port in the meantime: try a fresh one.
  grep -q "Address already in use" "$work/sshd.log" 2>/dev/null || break
done
if [ -z "$port" ]; then
  echo "sshd did not start; its log:" >&2
  cat "$work/sshd.log" >&2 || true
  exit 1
fi
user=$(id -un)
note "sshd (pid $sshd_pid) listens on 127.0.0.1:$port; it lets $user log in with a fresh key" \
     "\$DEMO below stands for its temporary folder $work"

login=("$cli" --host 127.0.0.1 --port "$port" --user "$user" --key "$work/id_ed25519"
       --known-hosts "$work/known_hosts")

step "4/7 Connecting: what the server presents"
note "The program checks host keys against ~/.ssh/known_hosts, as ssh does; the demo keeps its" \
     "own file, \$DEMO/known_hosts, and adds the new server to it with --accept-new-host-key."
run "${login[@]}" --accept-new-host-key info
fingerprint=$("${login[@]}" --json info | sed -n 's/.*"fingerprint":"\([0-9a-f:]*\)".*/\1/p')
note "" "From here on that host key is pinned with --fingerprint: a different server would be" \
     "refused before any key or password is offered to it."

step "5/7 One session: upload, list the folder, download the file back, show the log"
note "Making a file of $size_mib MiB of random bytes..."
head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$work/local/random.bin"
note "One run of tarnwick-sftp logs in once and runs the commands separated by '--'. It shows the" \
     "upload's progress, the server folder, the download's progress, then the activity log."
run "${login[@]}" --fingerprint "$fingerprint" \
  upload "$work/local/random.bin" "$work/server-files/random.bin" -- \
  list "$work/server-files" -- \
  download "$work/server-files/random.bin" "$work/local/random-copy.bin" -- \
  log

step "6/7 Checking the copies byte for byte"
(cd "$work" && sha256sum local/random.bin server-files/random.bin local/random-copy.bin)
if cmp -s "$work/local/random.bin" "$work/local/random-copy.bin" &&
   cmp -s "$work/local/random.bin" "$work/server-files/random.bin"; then
  note "all three copies are identical"
else
  echo "the copies differ" >&2
  exit 1
fi

step "7/7 Stopping the server and cleaning up"
kill "$sshd_pid"
wait "$sshd_pid" 2>/dev/null || true
sshd_pid=""
note "server stopped; $work is removed on exit"

step "Done. The same program works with any SSH server and your own settings:"
cat <<EOF
    $cli -i ~/.ssh/id_ed25519 alice@files.example.com list
    TARNWICK_PASSWORD='...' $cli alice@files.example.com \\
        upload report.pdf reports/report.pdf -- list reports
    $cli --help     # every command and option
EOF
