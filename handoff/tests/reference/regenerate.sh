#!/usr/bin/env bash
# regenerate.sh
#
# Rebuilds windows_path_reference.rs with Debian's rustc for x86_64-pc-windows-gnu, runs it under
# Wine and rewrites windows_path_pairs.tsv beside it: the answers of Rust's std::path, read as
# Windows paths, for the edge cases and the seeded corpus of generated pairs. The handoff unit
# tests check the library against that file, so CI needs no Rust.
#
# Needs the Debian packages rustc, libstd-rust-dev-windows, gcc-mingw-w64-x86-64 (the linker)
# and wine. It calls /usr/bin/rustc by its full path so that a rustup toolchain earlier on PATH is
# not picked up. Everything it builds lives in a temporary directory, with a Wine prefix of its
# own whose server it stops at the end.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
rustc=/usr/bin/rustc
target=x86_64-pc-windows-gnu
linker=x86_64-w64-mingw32-gcc

for tool in "$rustc" "$(command -v "$linker" || true)" "$(command -v wine || true)"; do
    if [ -z "$tool" ] || [ ! -x "$tool" ]; then
        echo "regenerate.sh: needs $rustc, $linker and wine" \
            "(Debian: rustc libstd-rust-dev-windows gcc-mingw-w64-x86-64 wine)" >&2
        exit 1
    fi
done

work=$(mktemp -d)
export WINEPREFIX="$work/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
cleanup() {
    if [ -d "$WINEPREFIX" ]; then
        wineserver --kill >/dev/null 2>&1 || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

"$rustc" --version
"$rustc" --edition 2021 -O --target "$target" -C linker="$linker" \
    -o "$work/windows_path_reference.exe" "$here/windows_path_reference.rs"

mkdir -p "$WINEPREFIX"
wineboot --init </dev/null >/dev/null 2>&1 || true
wine "$work/windows_path_reference.exe" </dev/null >"$work/pairs.tsv"
mv "$work/pairs.tsv" "$here/windows_path_pairs.tsv"
echo "wrote $here/windows_path_pairs.tsv"
