#!/usr/bin/env bash
# Sets up, builds and runs every test.
#   scripts/test.sh [default|asan] [ctest arguments...]
# "asan" builds the sanitizer preset and runs the same tests under AddressSanitizer and
# UndefinedBehaviorSanitizer; a test stops at the first report and fails.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
preset=default
if [ $# -gt 0 ] && { [ "$1" = default ] || [ "$1" = asan ]; }; then
    preset="$1"
    shift
fi
# VELL_BUILT=<preset>: the caller has just set up and built it (.ci/run, which fuzzes beside the suite,
# where a second configure of the same folder must not run).
if [ "${VELL_BUILT:-}" != "$preset" ]; then
    "$here/scripts/setup.sh"
    "$here/scripts/build.sh" "$preset"
fi

# Tests never touch the real user's settings or data folders.
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
export XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data" XDG_RUNTIME_DIR="$scratch/run"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM=offscreen

cd "$here"
ctest --preset "$preset" -j "$(nproc)" "$@"
