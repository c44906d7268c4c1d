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
wineserver --kill >/dev/null 2>&1 && wineserver --wait >/dev/null 2>&1 || true
wineserver --persistent
# The server keeps its socket in the temporary directory, in a directory named after the
# prefix's device and inode; it goes with the server, so that the run leaves nothing there.
server_dir=$(stat -c '%d %i' "$WINEPREFIX" | awk '{ printf "server-%x-%x", $1, $2 }')
stop_server() {
    wineserver --kill >/dev/null 2>&1 && wineserver --wait >/dev/null 2>&1 || true
    local dir
    for dir in "${TMPDIR:-/tmp}"/wine-*/"$server_dir"; do
        if [ -d "$dir" ]; then
            rm -rf "$dir"
            rmdir "$(dirname "$dir")" 2>/dev/null || true
        fi
    done
}
trap stop_server EXIT

if [ ! -d "$WINEPREFIX/drive_c" ]; then
    echo "test-windows: preparing the Wine prefix $WINEPREFIX" >&2
fi
# Start the prefix's background services now, away from any pipe: services started by a test's
# first Wine process would inherit its output pipes and keep them open for the whole session,
# so whoever reads that output would never see its end. A first initialisation sometimes
# reports failure while it finishes in the background, so what counts is that a Windows
# program then runs.
wine_starts() {
    wineboot --init </dev/null >/dev/null 2>&1 || true
    wine cmd /c exit 0 </dev/null >/dev/null 2>&1
}
for attempt in 1 2 3; do
    wine_starts && break
    if [ "$attempt" -eq 3 ]; then
        echo "test-windows: Wine does not start programs in $WINEPREFIX" >&2
        exit 1
    fi
    sleep 2
done

# The Windows programs' temporary directory is the prefix's own (Wine sets TEMP and TMP from its
# registry, not from TMPDIR): a run must leave nothing new there.
windows_temp=$(winepath -u "$(wine cmd /c 'echo %TEMP%' </dev/null 2>/dev/null | tr -d '\r')")
temp_entries() { find "$windows_temp" -mindepth 1 -maxdepth 1 -printf '%f\n' | sort; }
temp_before=$(temp_entries)

# The same time-out and JUnit file as the test presets: a hang ends as a failure, not as the CI
# job's own.
status=0
ctest --test-dir "$build_dir" --output-on-failure --timeout 900 \
    --output-junit "$build_dir/ctest-junit.xml" "$@" || status=$?

left=$(comm -13 <(printf '%s\n' "$temp_before") <(temp_entries) | sed '/^$/d')
if [ -n "$left" ]; then
    echo "test-windows: the run left $(wc -l <<<"$left") entries in $windows_temp:" >&2
    sed 's/^/    /' <<<"$left" >&2
    [ "$status" -ne 0 ] || status=1
fi
exit "$status"
