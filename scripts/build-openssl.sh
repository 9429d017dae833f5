#!/usr/bin/env bash
# Builds OpenSSL's libcrypto for a cross target from Debian bookworm's source package (the 3.0
# series the native build links from libssl-dev, with Debian's patches) as a static library:
# no shared objects, no libssl, no apps, tests or documentation, nothing loaded at run time.
#
#   scripts/build-openssl.sh TARGET      TARGET: linux-arm64 | windows-x64
#
# The result is cached outside the source tree, keyed by target and Debian revision, so a second
# build is offline and instant. Prints the install prefix on its last line.
set -euo pipefail
cd "$(dirname "$0")/.."

readonly SUITE="bookworm"
readonly SERIES="3.0."
target=${1:?usage: build-openssl.sh TARGET}
case "$target" in
  linux-arm64) os_target=linux-aarch64; cross=aarch64-linux-gnu-; cc=gcc ;;
  windows-x64) os_target=mingw64; cross=x86_64-w64-mingw32-; cc=gcc-posix ;;
  *) echo "error: no OpenSSL cross build for target '$target'" >&2; exit 2 ;;
esac
cache_root="${TARNWICK_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tarnwick-sftp-deps}"
mkdir -p "$cache_root"

find_cached() {
  local d
  for d in "$cache_root"/openssl-"$target"-"$SERIES"*/prefix; do
    [ -f "$d/lib/libcrypto.a" ] && [ -f "$d/.complete" ] && { echo "$d"; return 0; }
  done
  return 1
}
refresh="${TARNWICK_REFRESH_OPENSSL:-0}"
if [ "$refresh" != "1" ] && prefix=$(find_cached); then
  echo "$prefix"
  exit 0
fi
# One build at a time per cache: a second caller waits and then finds the first one's result.
exec 9>"$cache_root/.openssl-build.lock"
flock 9
if [ "$refresh" != "1" ] && prefix=$(find_cached); then
  echo "$prefix"
  exit 0
fi

source scripts/lib/debian-source.sh
work="$cache_root/openssl-src.$$"
rm -rf "$work"; mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
debian_source_fetch "$SUITE" openssl "$work"
upstream=${debian_version#*:}; upstream=${upstream%-*}
if [[ "$upstream" != "$SERIES"* ]]; then
  echo "error: Debian's $SUITE carries openssl $debian_version, expected $SERIES*" >&2
  exit 1
fi

key="openssl-$target-${debian_version//[:~]/_}"
prefix="$cache_root/$key/prefix"
# Everything libssh2 does not use, or that would load code at run time, is left out; -fPIC because
# the archive ends up inside a shared library.
UNUSED_FEATURES=(no-shared no-module no-dso no-engine no-tests no-ui-console no-legacy no-comp
                 no-ssl3 no-cms no-ts no-ocsp no-srp no-ct no-idea no-mdc2 no-rc2 no-rc5
                 no-camellia no-seed no-whirlpool no-sm2 no-sm3 no-sm4 no-aria)
(cd "$work/openssl" && CC="$cc" ./Configure "$os_target" --cross-compile-prefix="$cross" \
   --prefix="$prefix" --libdir=lib -fPIC "${UNUSED_FEATURES[@]}" >&2)
make -C "$work/openssl" -s -j"${TARNWICK_JOBS:-$(nproc)}" build_generated >&2
make -C "$work/openssl" -s -j"${TARNWICK_JOBS:-$(nproc)}" libcrypto.a >&2
rm -rf "$cache_root/$key"
mkdir -p "$prefix/lib" "$prefix/include"
cp "$work/openssl/libcrypto.a" "$prefix/lib/"
cp -r "$work/openssl/include/openssl" "$prefix/include/"
echo "$debian_version" > "$prefix/.debian-version"
touch "$prefix/.complete"
echo "$prefix"
