#!/usr/bin/env bash
# Fetches libssh2 1.11.1 from Debian's trixie source package (Debian's security patches applied by
# dpkg-source) and builds it as a static, position-independent library with the OpenSSL backend.
#
# The machine's own apt configuration is never touched: the fetch runs on a private apt state
# (its own sources file, lists and cache) passed with -o Dir::... options.
#
# Our own patches (third_party/libssh2/patches, see scripts/apply-libssh2-patches.sh) are applied
# on top, in order. The result is cached outside the source tree, keyed by the Debian revision and a
# hash of the patch set, so a second build is offline and instant and a changed patch set rebuilds.
# The fetched source package is kept too, so such a rebuild needs no network either.
# Prints the install prefix on its last line.
set -euo pipefail

readonly UPSTREAM_VERSION="1.11.1"
readonly SUITE="trixie"
readonly MIRROR="http://deb.debian.org/debian"
cache_root="${TARNWICK_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tarnwick-sftp-deps}"
mkdir -p "$cache_root"
script_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
apply_patches="$script_dir/apply-libssh2-patches.sh"
patch_set=$("$apply_patches" --hash)
refresh="${TARNWICK_REFRESH_LIBSSH2:-0}"

# A finished build of the right upstream version with this very patch set serves offline, whatever
# its Debian revision. Builds with another patch set (or none) sit under other keys and never match.
find_cached() {
  local d
  for d in "$cache_root"/libssh2-"$UPSTREAM_VERSION"-*-p"$patch_set"/prefix; do
    [ -f "$d/lib/libssh2.a" ] && [ -f "$d/.complete" ] && \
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

# Downloads the source package into the work folder through a private apt state.
fetch_source() {
  local apt_state="$cache_root/apt"
  mkdir -p "$apt_state/lists/partial" "$apt_state/cache/archives/partial" \
           "$apt_state/etc/preferences.d" "$apt_state/etc/sources.list.d"
  cat > "$apt_state/etc/sources.list" <<SRC
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $MIRROR $SUITE main
SRC
  local apt_opts=(
    -o "Dir::Etc::SourceList=$apt_state/etc/sources.list"
    -o "Dir::Etc::SourceParts=$apt_state/etc/sources.list.d"
    -o "Dir::Etc::Preferences=$apt_state/etc/preferences"
    -o "Dir::Etc::PreferencesParts=$apt_state/etc/preferences.d"
    -o "Dir::State::Lists=$apt_state/lists"
    -o "Dir::Cache=$apt_state/cache"
    -o "Dir::State::status=/dev/null"
    -o "APT::Sandbox::User=root"
  )
  apt-get -qq "${apt_opts[@]}" update >&2
  (cd "$work" && apt-get -qq "${apt_opts[@]}" --download-only source libssh2 >&2)
}

# The source package as fetched (.dsc, upstream and Debian tarballs) is kept, so a rebuild for a
# changed patch set needs no network.
source_cache="$cache_root/source-$SUITE"
if [ "$refresh" != "1" ] && ls "$source_cache"/libssh2_*.dsc >/dev/null 2>&1; then
  cp "$source_cache"/libssh2_* "$work"/
else
  fetch_source
  rm -rf "$source_cache.new"; mkdir -p "$source_cache.new"
  cp "$work"/libssh2_* "$source_cache.new"/
  rm -rf "$source_cache"; mv "$source_cache.new" "$source_cache"
fi

dsc=$(ls "$work"/libssh2_*.dsc)
debian_version=$(sed -n 's/^Version: //p' "$dsc")
upstream=${debian_version#*:}; upstream=${upstream%-*}
if [ "$upstream" != "$UPSTREAM_VERSION" ]; then
  echo "error: Debian's $SUITE carries libssh2 $debian_version, expected upstream $UPSTREAM_VERSION" >&2
  exit 1
fi
(cd "$work" && dpkg-source -q -x "$dsc" libssh2 >&2)
"$apply_patches" "$work/libssh2"

key="libssh2-${debian_version//[:~]/_}-p$patch_set"
prefix="$cache_root/$key/prefix"
build="$work/build"
cmake -S "$work/libssh2" -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib \
  -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DHIDE_SYMBOLS=ON \
  -DCMAKE_C_FLAGS="-fvisibility=hidden" \
  -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON \
  -DCRYPTO_BACKEND=OpenSSL -DOPENSSL_USE_STATIC_LIBS=ON \
  -DENABLE_ZLIB_COMPRESSION=OFF -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF \
  -DLIBSSH2_NO_DEPRECATED=OFF >&2
cmake --build "$build" -j"$(nproc)" >&2
rm -rf "$cache_root/$key"
cmake --install "$build" >&2
echo "$debian_version" > "$prefix/.debian-version"
echo "$patch_set" > "$prefix/.patch-set"
"$apply_patches" --list | xargs -r -n1 basename > "$prefix/.patches"
touch "$prefix/.complete"
echo "$prefix"
