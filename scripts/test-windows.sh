#!/usr/bin/env bash
# test-windows.sh BUILD_DIR [CTEST_ARGS...]
#
# Runs the Windows cross build's tests under Wine, in a private Wine prefix inside the build
# folder, with one wineserver kept for the whole run and stopped at the end.
set -euo pipefail

build_dir=$(realpath "$1")
shift

export WINEPREFIX="$build_dir/wineprefix"
export WINEDEBUG=-all
# No desktop integration or Mono/Gecko installers in a prefix that only runs console tests.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

# One persistent server for every test process: starting one per process would dominate the run.
mkdir -p "$WINEPREFIX"
wineserver --kill >/dev/null 2>&1 || true
wineserver --persistent
stop_server() { wineserver --kill >/dev/null 2>&1 || true; }
trap stop_server EXIT

if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "test-windows: preparing the Wine prefix $WINEPREFIX" >&2
fi
# Start the prefix's background services now, away from any pipe: services started by a test's
# first Wine process would inherit its output pipes and keep them open for the whole session,
# so whoever reads that output would never see its end.
wineboot --init </dev/null >/dev/null 2>&1

ctest --test-dir "$build_dir" --output-on-failure "$@"
