#!/usr/bin/env bash
# Times a 4096 x 4096 24-bit BMP saved as PNG (load the BMP, write the PNG: bench_png_save's
# BM_PngSaveBmp, as the single-frame save writes it) beside `vips copy in.bmp out.png` on the same file,
# on the same processors, and prints both times (the best of RUNS runs each, in ms), both file sizes and
# whether our file holds the BMP's pixels. Two pictures made by ImageMagick with fixed seeds: a
# photograph-like plasma and a flat pixel-art one (posterised plasma scaled up 16 times).
#   scripts/bench_png_vs_vips.sh [cpu-list]     e.g. 0-3 (taskset); default: every processor
# RUNS (default 5) sets the runs; BENCH_BUILD=0 skips the build (bench_png_save must be built).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cpus="${1:-}"
runs="${RUNS:-5}"
if [ "${BENCH_BUILD:-1}" != 0 ]; then
    cmake --build "$here/build/default" -j3 --target bench_png_save >/dev/null
fi
bench="$here/build/default/bin/bench_png_save"
convert_bin=/usr/bin/convert
for tool in "$convert_bin" /usr/bin/vips; do
    [ -x "$tool" ] || { echo "$tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done
pin=()
[ -n "$cpus" ] && pin=(taskset -c "$cpus")

work="${BENCH_WORK:-$(mktemp -d)}"
[ -n "${BENCH_WORK:-}" ] || trap 'rm -rf "$work"' EXIT
mkdir -p "$work"
[ -f "$work/plasma.bmp" ] ||
    "$convert_bin" -seed 42 -size 4096x4096 plasma:fractal -type TrueColor "BMP3:$work/plasma.bmp"
[ -f "$work/pixel.bmp" ] ||
    "$convert_bin" -seed 7 -size 256x256 plasma:fractal -posterize 4 -scale 1600% -type TrueColor \
        "BMP3:$work/pixel.bmp"

# Best wall time of $runs runs of a command, in ms.
best_ms() {
    local best=0 t0 t1 ms
    for _ in $(seq "$runs"); do
        t0=$(date +%s%N)
        "$@" >/dev/null 2>&1
        t1=$(date +%s%N)
        ms=$(((t1 - t0) / 1000000))
        if [ "$best" = 0 ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
    done
    echo "$best"
}

same_pixels() {
    /usr/bin/python3 -c "
import sys
from PIL import Image
a = Image.open(sys.argv[1]).convert('RGB').tobytes()
b = Image.open(sys.argv[2]).convert('RGB').tobytes()
print('same' if a == b else 'DIFFERENT')" "$1" "$2"
}

printf '%-8s %9s %9s %6s %12s %12s %7s %s\n' picture "vell ms" "vips ms" ratio "vell bytes" "vips bytes" size% pixels
for pic in plasma pixel; do
    in="$work/$pic.bmp"
    ours="$work/$pic.vell.png"
    theirs="$work/$pic.vips.png"
    # Google Benchmark's own timing: the minimum of the repetitions' real times.
    csv="$(VELL_BENCH_PNG_IMAGE="$in" VELL_BENCH_PNG_OUT="$ours" "${pin[@]}" "$bench" \
        --benchmark_filter='BM_PngSaveBmp/threads:0/' --benchmark_repetitions="$runs" \
        --benchmark_min_time=0.01 --benchmark_format=csv 2>/dev/null)"
    vell_ms=$(echo "$csv" | awk -F, '$1 ~ /threads:0/ && $1 !~ /_(mean|median|stddev|cv)/ {
        if (best == "" || $3 + 0 < best) best = $3 + 0 } END { printf "%.0f", best }')
    vips_ms=$(best_ms "${pin[@]}" /usr/bin/vips copy "$in" "$theirs")
    vell_bytes=$(stat -c %s "$ours")
    vips_bytes=$(stat -c %s "$theirs")
    ratio=$(awk -v a="$vell_ms" -v b="$vips_ms" 'BEGIN { printf "%.2f", a / b }')
    pct=$(awk -v a="$vell_bytes" -v b="$vips_bytes" 'BEGIN { printf "%.1f", 100 * a / b }')
    printf '%-8s %9s %9s %6s %12s %12s %7s %s\n' "$pic" "$vell_ms" "$vips_ms" "$ratio" "$vell_bytes" \
        "$vips_bytes" "$pct" "$(same_pixels "$in" "$ours")"
done
