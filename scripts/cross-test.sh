#!/usr/bin/env bash
# Builds the library for every target (scripts/build-target.sh) and runs the cross tests of the
# native build in BUILD_DIR (default build/): the C host under wine and qemu-user against a local
# sshd, and each build's export and dependency checks. A target whose toolchain or emulator is
# missing is skipped with a line saying what to install (scripts/install-packages.sh has them all).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}

have() { command -v "$1" >/dev/null 2>&1 || [ -x "$1" ]; }
for target in linux-x86_64 linux-arm64 windows-x64; do
  case "$target" in
    linux-arm64) tools=(aarch64-linux-gnu-g++ qemu-aarch64) ;;
    windows-x64) tools=(x86_64-w64-mingw32-g++-posix /usr/lib/wine/wine64) ;;
    *) tools=() ;;
  esac
  missing=()
  for tool in "${tools[@]}"; do have "$tool" || missing+=("$tool"); done
  if [ "${#missing[@]}" -gt 0 ]; then
    echo "=== $target: SKIPPED, missing ${missing[*]} (scripts/install-packages.sh installs them) ==="
    rm -rf "build-$target/tests/cross"  # so its tests skip rather than run an old build
    continue
  fi
  echo "=== $target: building ==="
  scripts/build-target.sh "$target"
done
# The native build's packages take the libraries just built for the other platforms.
cmake --build "$build_dir" --target tarnwick_python_package tarnwick_node_package >/dev/null
echo "=== cross tests ==="
(cd "$build_dir" && ctest --output-on-failure -L cross)
