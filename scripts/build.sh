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
options=(-DVELL_DEBUG_INFO="${VELL_DEBUG_INFO:-full}")
# VELL_BENCH_IN=<preset>: the benchmark programs are built in that preset's build and in no other (.ci/run
# builds them unoptimised in the asan build, where they only have to compile and link); unset, each preset
# builds as it says (CMakePresets.json gives each its VELL_BUILD_BENCH, applied at every configure), so a
# build folder CI configured otherwise builds its benchmarks again.
# VELL_BENCH_APART=ON: they are built only by the `benchmarks` target (.ci/run); given at every configure,
# so that a later build without it builds them again.
options+=(-DVELL_BENCH_APART="${VELL_BENCH_APART:-OFF}")
if [ -n "${VELL_BENCH_IN:-}" ]; then
    if [ "$preset" = "$VELL_BENCH_IN" ]; then options+=(-DVELL_BUILD_BENCH=ON); else options+=(-DVELL_BUILD_BENCH=OFF); fi
fi
cmake --preset "$preset" "${options[@]}" >/dev/null
cmake --build --preset "$preset" -- -k 0
