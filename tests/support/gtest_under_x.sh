#!/usr/bin/env bash
# Runs some tests of a GoogleTest program under a real X server, for what the offscreen platform lacks
# (global keys, the X clipboard).
#   gtest_under_x.sh <test program> <gtest filter>
# Exit 77 (skipped) when Xvfb is missing.
set -uo pipefail

program="$(realpath "$1")"

. "$(dirname "$0")/e2e_lib.sh"

if [ "${E2E_INNER:-}" != 1 ]; then
    e2e_outer_setup
    e2e_run_inner "$0" "$@"
fi

export QT_QPA_PLATFORM=xcb
out="$(timeout 120 "$program" --gtest_filter="$2" 2>&1)"
rc=$?
echo "$out" | tail -20
# A test that skips here would mean the X server was not reached: that is a failure under Xvfb.
echo "$out" | grep -q "\[  SKIPPED \]" && fail "a test skipped under the X server"
[ "$rc" -eq 0 ] || fail "the tests failed (status $rc)"
echo "PASS"
