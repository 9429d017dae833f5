#!/usr/bin/env bash
# Fetches libssh2 1.11.1 from Debian's trixie source package (Debian's security patches applied by
# dpkg-source) and builds it as a static, position-independent library with the OpenSSL backend
# and zlib compression. zlib comes from Debian's trixie source package too, built static and
# position-independent for the same target and installed into the same prefix (lib/libz.a), so
# the library that links both still needs nothing beyond libc at run time.
#
#   scripts/build-libssh2.sh [TARGET] [--sanitize LIST]
#     TARGET: linux-arm64 | windows-x64; none for this machine
#     LIST:   sanitizers for a native build, as TARNWICK_SANITIZE takes them (address,undefined or
#             thread); "fuzzer" in it adds -fsanitize=fuzzer-no-link and builds with clang, for the
#             fuzz targets (fuzzer,address,undefined)
#
# A sanitizer build uses the flags cmake/Sanitizers.cmake gives our own code, so a fault inside
# libssh2 is reported like one of ours. It is cached under a name of its own that carries the list
# (libssh2-san-address-undefined-...), as a cross build's carries its target; OpenSSL's libcrypto
# stays the uninstrumented system one, and zlib is built uninstrumented for every variant.
#
# A cross target is built with cmake/toolchains/TARGET.cmake against the static libcrypto of
# scripts/build-openssl.sh TARGET. The machine's own apt configuration is never touched
# (scripts/lib/debian-source.sh).
#
# Our own patches (third_party/libssh2/patches, see scripts/apply-libssh2-patches.sh) are applied
# on top, in order. The result is cached outside the source tree, keyed by the Debian revision and a
# hash of the patch set, so a second build is offline and instant and a changed patch set rebuilds.
# The fetched source package is kept too, so such a rebuild needs no network either.
# Prints the install prefix on its last line.
set -euo pipefail

readonly UPSTREAM_VERSION="1.11.1"
readonly SUITE="trixie"
target=""
sanitize=""
while [ "$#" -gt 0 ]; do
  case "$1" in
    --sanitize) sanitize="${2:-}"; shift 2 ;;
    --sanitize=*) sanitize="${1#--sanitize=}"; shift ;;
    -*) echo "unknown argument: $1 (usage: scripts/build-libssh2.sh [TARGET] [--sanitize LIST])" >&2
        exit 2 ;;
    *) target=$1; shift ;;
  esac
done
if [ -n "$sanitize" ] && [ -n "$target" ]; then
  echo "error: sanitizer builds are for this machine only, not for '$target'" >&2
  exit 2
fi
cache_root="${TARNWICK_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tarnwick-sftp-deps}"
mkdir -p "$cache_root"
script_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
apply_patches="$script_dir/apply-libssh2-patches.sh"
patch_set=$("$apply_patches" --hash)
refresh="${TARNWICK_REFRESH_LIBSSH2:-0}"
# The native build keeps its unprefixed cache name. The sanitizer list is sorted, so both spellings
# of one set share a build (cmake/Libssh2Prefix.cmake names it the same way).
san_key=$(tr ',' '\n' <<<"$sanitize" | sed '/^$/d' | LC_ALL=C sort -u | paste -sd- -)
name="libssh2${target:+-$target}${san_key:+-san-$san_key}"

# A finished build of the right upstream version with this very patch set serves offline, whatever
# its Debian revision. Builds with another patch set (or none) sit under other keys and never match.
find_cached() {
  local d
  for d in "$cache_root"/"$name"-"$UPSTREAM_VERSION"-*-p"$patch_set"/prefix; do
    [ -f "$d/lib/libssh2.a" ] && [ -f "$d/lib/libz.a" ] && [ -f "$d/.complete" ] && \
      [ "$(cat "$d/.patch-set" 2>/dev/null)" = "$patch_set" ] && { echo "$d"; return 0; }
  done
  return 1
}

if [ "$refresh" != "1" ] && prefix=$(find_cached); then
  echo "$prefix"
  exit 0
fi

# One build at a time per cache: a second caller waits and then finds the first one's result.
exec 8>"$cache_root/.build.lock"
flock 8
if [ "$refresh" != "1" ] && prefix=$(find_cached); then
  echo "$prefix"
  exit 0
fi

work="$cache_root/src.$$"
rm -rf "$work"; mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

cross_args=()
if [ -n "$target" ]; then
  toolchain="$script_dir/../cmake/toolchains/$target.cmake"
  [ -f "$toolchain" ] || { echo "error: no toolchain file for target '$target'" >&2; exit 2; }
  openssl_prefix=$("$script_dir/build-openssl.sh" "$target" | tail -n1)
  cross_args=(-DCMAKE_TOOLCHAIN_FILE="$toolchain" -DOPENSSL_ROOT_DIR="$openssl_prefix")
fi

source "$script_dir/lib/debian-source.sh"

# zlib, static and position-independent, with the target's toolchain (third_party/zlib builds
# its core from the source package), installed into a stage for libssh2 to find.
zlib_stage="$work/zlib-stage"
build_zlib() {
  debian_source_fetch "$SUITE" zlib "$work"
  cmake -S "$script_dir/../third_party/zlib" -B "$work/zlib-build" -DCMAKE_BUILD_TYPE=Release \
    -DZLIB_SOURCE_DIR="$work/zlib" -DCMAKE_INSTALL_PREFIX="$zlib_stage" \
    ${target:+-DCMAKE_TOOLCHAIN_FILE="$toolchain"} >&2
  cmake --build "$work/zlib-build" -j"${TARNWICK_JOBS:-$(nproc)}" >&2
  cmake --install "$work/zlib-build" >&2
}
build_zlib

debian_source_fetch "$SUITE" libssh2 "$work"
upstream=${debian_version#*:}; upstream=${upstream%-*}
if [ "$upstream" != "$UPSTREAM_VERSION" ]; then
  echo "error: Debian's $SUITE carries libssh2 $debian_version, expected upstream $UPSTREAM_VERSION" >&2
  exit 1
fi
"$apply_patches" "$work/libssh2"

variant_args=(-DCMAKE_C_FLAGS="-fvisibility=hidden")
if [ -n "$sanitize" ]; then
  # "fuzzer" links libFuzzer's main; a library only takes its coverage hooks.
  san_flags="-fsanitize=${sanitize//fuzzer/fuzzer-no-link}"
  compiler=()
  [[ ",$sanitize," == *,fuzzer,* ]] && compiler=(-DCMAKE_C_COMPILER=clang)
  # As cmake/Sanitizers.cmake has them for our code; release flags without -O3 let its -O1 stand.
  san_flags+=" -fno-omit-frame-pointer -fno-sanitize-recover=all -O1 -g1"
  variant_args=(-DCMAKE_C_FLAGS="-fvisibility=hidden $san_flags" -DCMAKE_C_FLAGS_RELEASE="-DNDEBUG"
                "${compiler[@]}")
fi

key="$name-${debian_version//[:~]/_}-p$patch_set"
prefix="$cache_root/$key/prefix"
build="$work/build"
cmake -S "$work/libssh2" -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib \
  -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DHIDE_SYMBOLS=ON \
  "${variant_args[@]}" \
  -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON \
  -DCRYPTO_BACKEND=OpenSSL -DOPENSSL_USE_STATIC_LIBS=ON \
  -DENABLE_ZLIB_COMPRESSION=ON -DZLIB_LIBRARY="$zlib_stage/lib/libz.a" \
  -DZLIB_INCLUDE_DIR="$zlib_stage/include" -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF \
  -DLIBSSH2_NO_DEPRECATED=OFF "${cross_args[@]}" >&2
cmake --build "$build" -j"${TARNWICK_JOBS:-$(nproc)}" >&2
rm -rf "$cache_root/$key"
cmake --install "$build" >&2
cp "$zlib_stage/lib/libz.a" "$prefix/lib/"
cp "$zlib_stage/include/zlib.h" "$zlib_stage/include/zconf.h" "$prefix/include/"
if [[ ",$sanitize," == *,fuzzer,* ]]; then
  # The fuzz targets compile libssh2's static parsers (sftp.c, scp.c, ...) into themselves.
  mkdir -p "$prefix/source"
  cp -r "$work/libssh2/src" "$work/libssh2/include" "$prefix/source/"
  cp "$build/src/libssh2_config.h" "$prefix/source/src/"
fi
echo "$debian_version" > "$prefix/.debian-version"
echo "$patch_set" > "$prefix/.patch-set"
"$apply_patches" --list | xargs -r -n1 basename > "$prefix/.patches"
touch "$prefix/.complete"
echo "$prefix"
