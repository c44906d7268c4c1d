#!/usr/bin/env bash
# ensure_packages_test.sh: scripts/ensure-packages.sh on the machines it meets, each faked by a
# directory of stand-ins that is the script's whole PATH: `id` (root or not), `dpkg-query` (only
# the package "present" is installed), `apt-get` (records its arguments) and, where the row has
# one, `sudo` (with or without a password). Fails naming the first row that went wrong.
set -euo pipefail

script=$(cd "$(dirname "$0")/.." && pwd)/ensure-packages.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/ensure-packages-test-XXXXXX")
trap 'rm -rf "$work"' EXIT

# make_machine DIR UID SUDO: the stand-ins in DIR; SUDO is none, password or nopassword.
# shellcheck disable=SC2016 # the stand-ins' texts expand their own arguments when they run
make_machine() {
    local dir=$1 uid=$2 sudo=$3
    mkdir -p "$dir"
    printf '#!%s\necho %s\n' "$BASH" "$uid" >"$dir/id"
    printf '#!%s\n[ "${!#}" = present ] && printf installed\n' "$BASH" >"$dir/dpkg-query"
    printf '#!%s\necho "apt-get $*" >>"%s/log"\n' "$BASH" "$dir" >"$dir/apt-get"
    case $sudo in
        password) printf '#!%s\nexit 1\n' "$BASH" >"$dir/sudo" ;;
        nopassword) printf '#!%s\n[ "$1" = -n ] && shift\necho "sudo $1" >>"%s/log"\n"$@"\n' \
                        "$BASH" "$dir" >"$dir/sudo" ;;
    esac
    chmod +x "$dir"/*
}

failures=0
# row NAME UID SUDO STATUS LOG STDERR PACKAGE...: the script, given PACKAGE..., ends with STATUS,
# leaves exactly LOG as what apt-get and sudo recorded (lines joined by "; "), and prints
# STDERR on stderr when STDERR is not "-".
row() {
    local name=$1 uid=$2 sudo=$3 status=$4 log=$5 stderr=$6
    shift 6
    local dir=$work/$name
    make_machine "$dir" "$uid" "$sudo"
    local got=0
    PATH=$dir "$BASH" "$script" "$@" >"$dir/out" 2>"$dir/err" || got=$?
    local got_log=""
    [ -f "$dir/log" ] && got_log=$(paste -sd';' "$dir/log" | sed 's/;/; /g')
    local problems=()
    [ "$got" = "$status" ] || problems+=("exit status $got, expected $status")
    [ "$got_log" = "$log" ] || problems+=("recorded '$got_log', expected '$log'")
    if [ "$stderr" != - ] && [ "$(cat "$dir/err")" != "$stderr" ]; then
        problems+=("stderr '$(cat "$dir/err")', expected '$stderr'")
    fi
    if [ ${#problems[@]} -ne 0 ]; then
        failures=$((failures + 1))
        printf 'FAILED %s: %s\n' "$name" "${problems[*]}"
    else
        printf 'ok %s\n' "$name"
    fi
}

install="apt-get install -y -qq --no-install-recommends"
row all_installed_installs_nothing 1000 none 0 "" "" present
row root_installs_only_the_missing 0 none 0 "apt-get update -qq; $install gone" - present gone
row sudo_without_password_installs 1000 nopassword 0 \
    "sudo true; sudo apt-get; apt-get update -qq; sudo apt-get; $install gone other" - gone other
row sudo_with_password_is_advised 1000 password 1 "" \
    "ensure-packages: missing Debian packages: gone
ensure-packages: installing them needs root; run: sudo apt-get install gone" present gone
row no_sudo_advises_the_root_command 1000 none 1 "" \
    "ensure-packages: missing Debian packages: gone other
ensure-packages: installing them needs root, and there is no sudo here; as root, run: apt-get install gone other" \
    gone other

if [ "$failures" -ne 0 ]; then
    echo "$failures row(s) failed" >&2
    exit 1
fi
