#!/usr/bin/env bash
# Measures the processor time VellWindow spends while nothing happens, under Xvfb: once with one
# 64 x 64 image open, once with a 4-frame 64 x 64 GIF playing in the preview. Prints the share of one
# processor over the measured span (utime + stime of /proc/<pid>/stat). Not a test: the figures
# depend on the machine and its load.
#   scripts/idle_cpu.sh [seconds]   (default 20; the build in build/default is used as it is)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-20}"
bin="$here/build/default/bin/VellWindow"

if [ -z "${VELL_IDLE_INNER:-}" ]; then
    for tool in xvfb-run xdotool convert; do
        command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
    done
    [ -x "$bin" ] || { echo "build VellWindow first (scripts/build.sh)" >&2; exit 1; }
    export VELL_IDLE_INNER=1
    # -noreset: the server would otherwise reset when the first window ends, and turn the second away.
    exec xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "$0" "$seconds"
fi

work="$(mktemp -d)"
pid=""
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
convert -size 64x64 xc:red "$work/still.png"
convert -delay 10 -size 64x64 xc:red xc:lime xc:blue xc:yellow -loop 0 "$work/anim.gif"

ticks_of() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
hz="$(getconf CLK_TCK)"

measure() {
    local label="$1" file="$2"
    local home="$work/home-$label"
    mkdir -p "$home/config/QUARROW" "$home/data" "$home/runtime"
    chmod 700 "$home/runtime"
    # A backup folder chosen already: no first-start notice waits for an answer.
    printf '[Common]\nAllowMultiInst=1\nBackupFolder=%s\n' "$home/backup" >"$home/config/QUARROW/Vell.conf"
    HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/runtime" \
        "$bin" "$file" >/dev/null 2>&1 &
    pid=$!
    local window=""
    for _ in $(seq 1 100); do
        window="$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -1 || true)"
        [ -n "$window" ] && break
        sleep 0.1
    done
    [ -n "$window" ] || { echo "$label: no window" >&2; return 1; }
    # The application is active (the player plays only then); the pointer rests off every window.
    xdotool windowfocus "$window" 2>/dev/null || true
    xdotool mousemove 1270 1015
    sleep 3
    local before after
    before="$(ticks_of "$pid")"
    sleep "$seconds"
    after="$(ticks_of "$pid")"
    awk -v t="$((after - before))" -v hz="$hz" -v s="$seconds" -v l="$label" \
        'BEGIN { printf "%-10s %4d ticks in %d s = %.2f %% of one processor\n", l, t, s, 100 * t / (hz * s) }'
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    pid=""
}

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
measure still "$work/still.png"
measure playing "$work/anim.gif"
