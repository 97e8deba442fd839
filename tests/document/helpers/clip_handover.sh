#!/usr/bin/env bash
# A layer copied in one process and pasted in another, under a real X server, keeps its picture, colour
# key, shape and properties: the first process serves the clipboard while the second reads it.
#   clip_handover.sh <vell_clip_helper>
# Exit 77 (skipped) when Xvfb is missing.
set -uo pipefail

helper="$(realpath "$1")"

. "$(dirname "$0")/../../support/e2e_lib.sh"

if [ "${E2E_INNER:-}" != 1 ]; then
    e2e_outer_setup
    e2e_run_inner "$0" "$@"
fi

export QT_QPA_PLATFORM=xcb
coproc PUT { exec timeout 60 "$helper" put; }
pid=$PUT_PID
line=""
read -r -t 30 line <&"${PUT[0]}"
[ "$line" = READY ] || fail "the first process did not put the layer on the clipboard"
timeout 30 "$helper" get
rc=$?
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
pid=""
[ "$rc" -eq 0 ] || fail "the second process did not get the layer whole (status $rc)"
echo "PASS"
