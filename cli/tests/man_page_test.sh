#!/usr/bin/env bash
# Renders the manual page with man-db (as "man -l" shows it) and fails on any warning from groff
# or man, or when a section is missing.
set -euo pipefail
page=$1
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
text=$(MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>"$errors")
if [ -s "$errors" ]; then
  cat "$errors" >&2
  exit 1
fi
for section in NAME SYNOPSIS DESCRIPTION OPTIONS COMMANDS "SSH CONFIGURATION" "EXIT STATUS"; do
  grep -q "^$section\$" <<<"$text" || { echo "missing section: $section" >&2; exit 1; }
done
echo "man page renders"
