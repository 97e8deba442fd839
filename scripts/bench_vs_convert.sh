#!/usr/bin/env bash
# Times the whole-file runs of bench_effects (load a 4096 x 4096 24-bit BMP, work, save) beside
# ImageMagick's convert doing the like on the same file, in one run on one machine, and prints the
# ratio of the two (mean of three runs each).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/build.sh" default >/dev/null

convert_bin=/usr/bin/convert
[ -x "$convert_bin" ] || convert_bin="$(command -v convert || true)"
if [ -z "$convert_bin" ]; then
    echo "ImageMagick's convert is missing (scripts/setup.sh installs it)" >&2
    exit 1
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export VELL_BENCH_IMAGE="$work/in.bmp"

# name in bench_effects | convert arguments
runs=(
    "BM_FileLoadSave|"
    "BM_FileRotate33|-rotate 33"
    "BM_FileBlur|-blur 1x1"
    "BM_FileEmboss|-emboss 1"
    "BM_FileMosaic|-scale 25% -scale 400%"
    "BM_FileResizeQuarter|-resize 25%"
)

csv="$("$here/build/default/bin/bench_effects" --benchmark_filter='BM_File' --benchmark_format=csv 2>/dev/null)"

mean_ms() {
    local t0 t1
    t0=$(date +%s%N)
    for _ in 1 2 3; do
        # shellcheck disable=SC2086
        "$convert_bin" "$work/in.bmp" $1 "$work/out.bmp"
    done
    t1=$(date +%s%N)
    echo $(((t1 - t0) / 3000000))
}

printf '%-22s %10s %10s %8s\n' "run" "vell ms" "convert ms" "ratio"
for entry in "${runs[@]}"; do
    name="${entry%%|*}"
    args="${entry#*|}"
    # real_time of the benchmark row (its mean over three iterations), in ms.
    ours=$(echo "$csv" | awk -F, -v n="\"$name/iterations:3/real_time\"" '$1 == n { printf "%.0f", $3 }')
    theirs=$(mean_ms "$args")
    ratio=$(awk -v a="$ours" -v b="$theirs" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }')
    printf '%-22s %10s %10s %8s\n' "$name" "$ours" "$theirs" "$ratio"
done
