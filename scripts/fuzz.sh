#!/usr/bin/env bash
# Runs every fuzz target of the asan build on its seed corpus (tests/fuzz/corpus/<target>/) for a
# while, as many at once as there are processors. What a run finds is kept in build/asan/fuzz-findings/
# and fails the script; the seeds themselves are never rewritten.
#   scripts/fuzz.sh [seconds per target, default 20] [target names...]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-20}"
[ $# -gt 0 ] && shift
# VELL_BUILT=asan: the caller has just built it (.ci/run, which runs the suite beside).
[ "${VELL_BUILT:-}" = asan ] || "$here/scripts/build.sh" asan >/dev/null

bin="$here/build/asan/bin"
findings="$here/build/asan/fuzz-findings"
rm -rf "$findings"
mkdir -p "$findings"
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for program in "$bin"/fuzz_*; do targets+=("$(basename "$program" | sed 's/^fuzz_//')"); done
fi
for name in "${targets[@]}"; do
    [ -d "$here/tests/fuzz/corpus/$name" ] || { echo "no seed corpus for fuzz_$name" >&2; exit 1; }
done

export QT_QPA_PLATFORM=offscreen
run_one() {
    local name="$1" out="$findings/$1"
    mkdir -p "$out/new"
    # New inputs go to the scratch folder (the first one named); the seeds are only read.
    if "$bin/fuzz_$name" "$out/new" "$here/tests/fuzz/corpus/$name" -max_total_time="$seconds" \
        -timeout=30 -rss_limit_mb=2560 -artifact_prefix="$out/" -print_final_stats=1 >"$out/log" 2>&1; then
        local runs
        runs="$(grep -ao 'stat::number_of_executed_units: *[0-9]*' "$out/log" | grep -o '[0-9]*$' || true)"
        echo "fuzz_$name: ${runs:-?} runs in ${seconds} s, no finding"
        rm -rf "$out"
    else
        echo "fuzz_$name: FINDING (see $out/log)"
        tail -40 "$out/log"
        return 1
    fi
}
export -f run_one
export bin findings seconds here
printf '%s\n' "${targets[@]}" | xargs -P "$(nproc)" -I{} bash -c 'run_one {}'
