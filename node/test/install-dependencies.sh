#!/usr/bin/env bash
# Installs the package's dependencies (koffi, and the TypeScript compiler for the declaration
# check) into DEST/node_modules from the lock file, for the tests: the source tree stays clean.
set -euo pipefail
dest=$1
here=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$dest"
cp "$here/package.json" "$here/package-lock.json" "$dest/"
cd "$dest"
# Installs again only when the lock file changed.
if [ -f node_modules/.installed-lock.json ] && cmp -s package-lock.json node_modules/.installed-lock.json; then
  exit 0
fi
npm ci --no-audit --no-fund --prefer-offline --loglevel=error
cp package-lock.json node_modules/.installed-lock.json
