#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only when one is missing.
# Runs apt-get through sudo when not root. Safe to run again: it does nothing when all are there.
#
#   scripts/install-packages.sh [--demo] [PACKAGE...]
#
# --demo: only what scripts/demo.sh uses (a build of the library and the program, and a local sshd).
# Further PACKAGEs are added to either set.
set -euo pipefail

# The library and the command-line program, and the demo's throwaway server.
demo_packages=(
  build-essential cmake pkg-config dpkg-dev ca-certificates
  libssl-dev libjsmn-dev nlohmann-json3-dev
  openssh-server openssh-client python3
)
# Everything the tests, the fuzzers, the bindings and the cross builds add.
test_packages=(
  googletest libgtest-dev
  python3-asyncssh
  proftpd-core proftpd-mod-crypto dropbear-bin openssl
  man-db groff-base
  python3-pytest python3-setuptools python3-wheel python3-build python3-venv python3-wheel-whl
  python3-mypy
  clang libclang-rt-14-dev clang-format black
  g++-aarch64-linux-gnu qemu-user g++-mingw-w64-x86-64-posix wine64
)
packages=("${demo_packages[@]}")
if [ "${1:-}" = "--demo" ]; then
  shift
else
  packages+=("${test_packages[@]}")
  # The Node package's tests need node and npm. A machine with a node of its own (NodeSource's,
  # which brings npm) keeps it: Debian's npm would replace it with Debian's node.
  if ! command -v node >/dev/null || ! command -v npm >/dev/null; then packages+=(nodejs npm); fi
fi
if [ "$#" -gt 0 ]; then packages+=("$@"); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ "${#missing[@]}" -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
