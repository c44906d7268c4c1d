#!/usr/bin/env bash
# ensure-packages.sh PACKAGE...
#
# Installs the Debian packages among PACKAGE... that are not installed yet: with apt-get as
# root, or through sudo when that needs no password. Fails otherwise, naming the command to run:
# through sudo where there is one, as root where there is none.
set -euo pipefail

if ! command -v dpkg-query >/dev/null 2>&1; then
    echo "ensure-packages: not a Debian system (no dpkg-query); please install: $*" >&2
    exit 1
fi

missing=()
for package in "$@"; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
    if [ "$status" != "installed" ]; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    as_root=()
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
    as_root=(sudo -n)
else
    echo "ensure-packages: missing Debian packages: ${missing[*]}" >&2
    # The advice is a command that works here: a minimal Debian has no sudo, only root.
    if command -v sudo >/dev/null 2>&1; then
        echo "ensure-packages: installing them needs root; run: sudo apt-get install ${missing[*]}" >&2
    else
        echo "ensure-packages: installing them needs root, and there is no sudo here; as root," \
             "run: apt-get install ${missing[*]}" >&2
    fi
    exit 1
fi

echo "ensure-packages: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
