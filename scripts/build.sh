#!/usr/bin/env bash
# Configures and builds one preset (default: "default"). Used by run.sh and test.sh.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
preset="${1:-default}"
cd "$here"
# ccache keyed on paths relative to the checkout, so a clone elsewhere reuses the cache.
export CCACHE_BASEDIR="$here"
export CCACHE_NOHASHDIR=1
# Hashes from the compiler's own dependency list instead of preprocessing each file a second time: a cold
# build (CI starts with an empty cache) saves that pass on every file.
export CCACHE_DEPEND=true
# Precompiled headers (cmake/VellBuild.cmake) are cached too: the compiler's own checks keep them valid.
export CCACHE_SLOPPINESS=pch_defines,time_macros
# VELL_DEBUG_INFO=lines: line tables only, for a build made to be tested (.ci/run); default full.
cmake --preset "$preset" -DVELL_DEBUG_INFO="${VELL_DEBUG_INFO:-full}" >/dev/null
cmake --build --preset "$preset" -- -k 0
