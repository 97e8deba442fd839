#!/usr/bin/env bash
# Times BMPs saved as PNG (load the BMP, write the PNG: bench_png_save's BM_PngSaveBmp, as the
# single-frame save writes it) beside `vips copy in.bmp out.png` on the same file, on the same
# processors, one right after the other, and prints both times (the best of RUNS runs each, in ms), their
# ratio, both file sizes and whether our file holds the BMP's pixels. Pictures made by ImageMagick with
# fixed seeds, at 4096 and 8192 pixels square:
#   blur   a blurred plasma: smooth, like a rendered background
#   photo  a plasma: smooth fields with grain, like a photograph
#   pixel  flat pixel art: a posterised plasma scaled up 16 times
#   rgba   (8000 x 8000 only) the blurred plasma with a radial alpha, written with its alpha
#   scripts/bench_png_vs_vips.sh [cpu-list]     e.g. 0,1 (taskset); default: every processor
# RUNS (default 5) sets the runs; ROWS picks rows (default: "blur-4096 photo-4096 pixel-4096 blur-8192
# photo-8192 pixel-8192 rgba-8000"); BENCH_BUILD=0 skips the build (bench_png_save must be built);
# BENCH_WORK keeps the pictures in that folder for the next run. The machine should be otherwise idle:
# other load slows the two unevenly.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cpus="${1:-}"
runs="${RUNS:-5}"
rows="${ROWS:-blur-4096 photo-4096 pixel-4096 blur-8192 photo-8192 pixel-8192 rgba-8000}"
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
mkdir -p "$work/magick"
# The system's ImageMagick policy caps the pixel cache below what an 8192-pixel picture and its blurred
# copy take (convert then fails, having written the picture without its blur); this one lifts the caps
# for these runs.
cat >"$work/magick/policy.xml" <<'EOF'
<policymap>
  <policy domain="resource" name="memory" value="4GiB"/>
  <policy domain="resource" name="map" value="8GiB"/>
  <policy domain="resource" name="disk" value="16GiB"/>
  <policy domain="resource" name="area" value="1GP"/>
</policymap>
EOF
magick() { MAGICK_CONFIGURE_PATH="$work/magick" "$convert_bin" "$@"; }

# The BMP of a row (picture-size), made once.
make_picture() {
    local pic=${1%-*} size=${1#*-} out="$work/$1.bmp"
    [ -f "$out" ] && return
    case "$pic" in
    blur) magick -seed 42 -size "${size}x$size" plasma:fractal -blur 0x1 -type TrueColor "BMP3:$out.tmp" ;;
    photo) magick -seed 42 -size "${size}x$size" plasma:fractal -type TrueColor "BMP3:$out.tmp" ;;
    pixel)
        magick -seed 7 -size "$((size / 16))x$((size / 16))" plasma:fractal -posterize 4 -scale 1600% \
            -type TrueColor "BMP3:$out.tmp"
        ;;
    rgba)
        magick -seed 42 -size "${size}x$size" plasma:fractal -blur 0x1 \
            \( -size "${size}x$size" radial-gradient:white-black \) -alpha off -compose CopyOpacity -composite \
            -type TrueColorAlpha "BMP:$out.tmp"
        ;;
    *) echo "unknown picture $pic" >&2; exit 1 ;;
    esac
    mv "$out.tmp" "$out"
}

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

# Whether the PNG holds the BMP's pixels (alpha too, where the BMP has it).
same_pixels() {
    /usr/bin/python3 -c "
import sys
from PIL import Image
Image.MAX_IMAGE_PIXELS = None
a = Image.open(sys.argv[1])
mode = 'RGBA' if 'A' in a.mode else 'RGB'
b = Image.open(sys.argv[2])
print('same' if a.convert(mode).tobytes() == b.convert(mode).tobytes() else 'DIFFERENT')" "$1" "$2"
}

printf '%-11s %9s %9s %6s %12s %12s %7s %s\n' picture "vell ms" "vips ms" ratio "vell bytes" "vips bytes" size% pixels
for row in $rows; do
    make_picture "$row"
    in="$work/$row.bmp"
    ours="$work/$row.vell.png"
    theirs="$work/$row.vips.png"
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
    printf '%-11s %9s %9s %6s %12s %12s %7s %s\n' "$row" "$vell_ms" "$vips_ms" "$ratio" "$vell_bytes" \
        "$vips_bytes" "$pct" "$(same_pixels "$in" "$ours")"
    rm -f "$ours" "$theirs"
done
