#!/usr/bin/env bash
# Fails, naming the files, when a C or C++ file of src/, cli/, tests/, fuzz/ or bench/ is not as
# clang-format (with .clang-format) writes it, or a Python file of the tree is not as black writes
# it (Debian's black, with the options below). --fix rewrites them instead.
#
#   scripts/check-format.sh [--fix]
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t files < <(git ls-files -- 'src/*.cpp' 'src/*.h' 'src/*.c' 'cli/*.cpp' 'cli/*.h' \
  'tests/*.cpp' 'tests/*.h' 'tests/*.c' 'fuzz/*.cpp' 'fuzz/*.h' 'fuzz/*.c' \
  'bench/*.cpp' 'bench/*.h' 'bench/*.c')
# Single quotes stay as they are: the Python is written with them, and black would only churn them.
black_options=(--skip-string-normalization --line-length 100)
mapfile -t python_files < <(git ls-files -- '*.py')
if [ "${1:-}" = "--fix" ]; then
  clang-format -i "${files[@]}"
  black --quiet "${black_options[@]}" "${python_files[@]}"
  exit 0
fi
unformatted=()
for f in "${files[@]}"; do
  clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || unformatted+=("$f")
done
while IFS= read -r line; do
  case "$line" in "would reformat "*) unformatted+=("${line#would reformat }") ;; esac
done < <(black "${black_options[@]}" --check "${python_files[@]}" 2>&1 || true)
if [ "${#unformatted[@]}" -gt 0 ]; then
  echo "not formatted (scripts/check-format.sh --fix rewrites them):" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  exit 1
fi
echo "format: ${#files[@]} files as clang-format writes them, ${#python_files[@]} as black does"
