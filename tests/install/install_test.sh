#!/usr/bin/env bash
# Installs the library from a build tree into a scratch prefix and builds a tiny host program
# against it twice: with pkg-config and with CMake's find_package.
set -euo pipefail
build_dir=$1
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cmake --install "$build_dir" --prefix "$scratch/prefix" >/dev/null
test -f "$scratch/prefix/include/sftpclient.h"
# The command-line program runs from the prefix (it finds the library through its run path), and
# its manual page is in place.
"$scratch/prefix/bin/tarnwick-sftp" --version >/dev/null
test -f "$scratch/prefix/share/man/man1/tarnwick-sftp.1"
# The message catalogue is beside the library, where the bindings look for it.
test -f "$scratch/prefix/lib/tarnwick-sftp-messages.json"

export PKG_CONFIG_PATH="$scratch/prefix/lib/pkgconfig"
# shellcheck disable=SC2046
cc -o "$scratch/consumer-pc" "$here/consumer.c" $(pkg-config --cflags --libs tarnwick-sftp)
"$scratch/consumer-pc"

cmake -S "$here" -B "$scratch/consumer" -DCMAKE_PREFIX_PATH="$scratch/prefix" >/dev/null
cmake --build "$scratch/consumer" >/dev/null
"$scratch/consumer/consumer"
echo "install test passed"
