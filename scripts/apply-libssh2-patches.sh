#!/usr/bin/env bash
# Our patches on libssh2, in one place for every build of it (host and cross targets alike).
#
#   apply-libssh2-patches.sh SOURCE_DIR   applies third_party/libssh2/patches/*.patch in name order
#                                         to an unpacked libssh2 source tree (after dpkg-source -x)
#   apply-libssh2-patches.sh --hash       prints a short hash of the patch set (names and contents)
#                                         and of what the build puts beside libssh2, for cache
#                                         keys: any added, removed or changed patch changes it
#   apply-libssh2-patches.sh --list       prints the patch files in the order they are applied
set -euo pipefail

patch_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/third_party/libssh2/patches"
readonly HASH_LENGTH=16
# What scripts/build-libssh2.sh builds into the prefix besides libssh2 and our patches; a change
# here keeps a prefix built the old way (and still used by older trees) from being taken or
# replaced.
readonly BUILD_RECIPE="zlib"

list_patches() {
  local p
  # The glob sorts by name in the C locale, which the NNNN- prefix turns into the intended order.
  for p in "$patch_dir"/[0-9][0-9][0-9][0-9]-*.patch; do
    [ -f "$p" ] && echo "$p"
  done
  return 0
}

patch_set_hash() {
  local p
  {
    printf 'recipe %s\n' "$BUILD_RECIPE"
    while IFS= read -r p; do
      printf '%s\n' "$(basename "$p")"
      sha256sum < "$p"
    done < <(list_patches)
  } | sha256sum | cut -c1-"$HASH_LENGTH"
}

apply_patches() {
  local src=$1 p
  [ -d "$src" ] || { echo "error: no libssh2 source tree at $src" >&2; exit 1; }
  while IFS= read -r p; do
    echo "applying $(basename "$p")" >&2
    # --forward and no fuzz: a patch that no longer fits the source must fail the build, not
    # land half-way or in the wrong place.
    patch -d "$src" -p1 --forward --batch --fuzz=0 --no-backup-if-mismatch -s < "$p" >&2
  done < <(list_patches)
}

export LC_ALL=C
case "${1:-}" in
  --hash) patch_set_hash ;;
  --list) list_patches ;;
  ""|-*)  echo "usage: $0 SOURCE_DIR | --hash | --list" >&2; exit 2 ;;
  *)      apply_patches "$1" ;;
esac
