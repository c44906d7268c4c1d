#!/usr/bin/env bash
# check-format.sh [--fix]
#
# Checks every tracked C++ source against the repository's .clang-format with clang-format 14
# (the version CI has; another version formats some constructs differently). With --fix, formats
# the files in place instead.
set -euo pipefail
cd "$(dirname "$0")/.."

formatter=clang-format-14
if ! command -v "$formatter" >/dev/null 2>&1; then
    echo "check-format: $formatter is not installed (Debian package clang-format-14)" >&2
    exit 1
fi

mapfile -t sources < <(git ls-files '*.cpp' '*.hpp')
if [ "${1:-}" = "--fix" ]; then
    "$formatter" -i "${sources[@]}"
else
    "$formatter" --dry-run -Werror "${sources[@]}"
    echo "check-format: ${#sources[@]} files formatted as .clang-format says"
fi
