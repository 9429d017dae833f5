#!/usr/bin/env bash
# Builds the library and the C test host (tests/cross/cross_host.c) for one target into
# build-TARGET/, with the dependencies that target needs (cached in the dependency cache, so a
# second run only rebuilds what changed).
#
#   scripts/build-target.sh TARGET     TARGET: linux-x86_64 | linux-arm64 | windows-x64
#
# linux-x86_64 is this machine's own build (Debian's libcrypto); the others are cross builds with
# cmake/toolchains/TARGET.cmake, OpenSSL's libcrypto from scripts/build-openssl.sh and libssh2
# from scripts/build-libssh2.sh TARGET. The cross tests in the native suite
# (tests/cross/cross_target_test.cpp) run what this builds.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
target=${1:?usage: build-target.sh linux-x86_64|linux-arm64|windows-x64}
jobs=${TARNWICK_JOBS:-$(nproc)}
export TARNWICK_JOBS=$jobs

args=(-DCMAKE_BUILD_TYPE=Release -DTARNWICK_BUILD_TESTS=OFF -DTARNWICK_BUILD_HOSTS=OFF
      -DTARNWICK_BUILD_CROSS_HOST=ON)
case "$target" in
  linux-x86_64)
    args+=(-DTARNWICK_LIBSSH2_PREFIX="$(scripts/build-libssh2.sh | tail -n1)") ;;
  linux-arm64|windows-x64)
    args+=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/$target.cmake"
           -DTARNWICK_OPENSSL_PREFIX="$(scripts/build-openssl.sh "$target" | tail -n1)"
           -DTARNWICK_LIBSSH2_PREFIX="$(scripts/build-libssh2.sh "$target" | tail -n1)") ;;
  *) echo "error: unknown target '$target' (linux-x86_64, linux-arm64, windows-x64)" >&2; exit 2 ;;
esac

cmake -S "$root" -B "$root/build-$target" "${args[@]}" >/dev/null
cmake --build "$root/build-$target" -j"$jobs"
