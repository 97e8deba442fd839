#!/usr/bin/env bash
# The editor's connection to the display cut (xdotool windowkill) where the rescue of unsaved work used to
# go wrong, under a real X server and window manager, one editor allowed:
# - Adjust Colors open with its preview of a brightened picture shown: the copy is the picture as the user
#   has it (negated), not what the dialog was trying;
# - Qt's warnings switched off through its logging rules: the copy is still written and named;
# - after every loss the editor's work folder, with its undo files, is gone;
# - a plain start while the lost editor writes the copies of two large pictures becomes the running editor
#   (a window), and every copy is still written.
#   e2e_display_rescue.sh <Vell> <output folder>
# Exit 77 (skipped) when Xvfb, xdotool, openbox, xprop, python3 or ImageMagick's convert and import are
# missing.
set -uo pipefail

vell="$(realpath "$1")"
out="$2"

. "$(dirname "$0")/../../support/e2e_lib.sh"

if [ "${E2E_INNER:-}" != 1 ]; then
    e2e_outer_setup openbox xprop convert import python3
    mkdir -p "$out" "$XDG_CONFIG_HOME/QUARROW"
    # A chosen backup folder keeps the first-start notice away; the copies go to the autosave folder.
    printf '[Common]\nAllowMultiInst=0\nBackupFolder=%s\nAutoSaveFolder=%s\n' "$scratch/backup" \
        "$scratch/copies" >"$XDG_CONFIG_HOME/QUARROW/Vell.conf"
    e2e_run_inner "$0" "$@"
fi

data="$XDG_DATA_HOME/Orvandel/Vellumar"
mkdir -p "$data"
# Adjust Colors' one preset, chosen from the keyboard: the picture brightened.
printf '[Brighter]\nBrightness=160\n' >"$data/ColorSet.ini"

openbox >/dev/null 2>&1 & wm=$!
trap 'kill -KILL ${pid:-} ${next:-} $wm 2>/dev/null' EXIT
eventually 30 wm_ready || fail "the window manager did not start"

convert -size 40x30 xc:'#204060' -type TrueColor "PNG24:$HOME/flat.png" || fail "no picture"
convert "$HOME/flat.png" -negate "BMP3:$HOME/flat.negated.bmp" || fail "no negated picture"
negated_colour="DFBF9F"

ended() { ! kill -0 "$pid" 2>/dev/null; }
# How many pixels of two 24-bit BMPs differ (pictures past ImageMagick's limits too).
differing_pixels() { # bmp bmp
    python3 - "$1" "$2" <<'PY'
import struct, sys
def rows(path):
    data = open(path, "rb").read()
    offset, = struct.unpack_from("<I", data, 10)
    width, height = struct.unpack_from("<ii", data, 18)
    bits, = struct.unpack_from("<H", data, 28)
    if bits != 24:
        print(f"{path} has {bits} bits a pixel")
        sys.exit()
    stride = (width * 3 + 3) // 4 * 4
    found = [data[offset + y * stride:offset + y * stride + width * 3] for y in range(abs(height))]
    return (width, abs(height)), found[::-1] if height > 0 else found
size_a, a = rows(sys.argv[1])
size_b, b = rows(sys.argv[2])
if size_a != size_b:
    print(f"sizes {size_a} and {size_b}")
    sys.exit()
print(sum(1 for ra, rb in zip(a, b) if ra != rb for i in range(0, len(ra), 3) if ra[i:i + 3] != rb[i:i + 3]))
PY
}
only_main_window() { [ "$(windows_of_pid)" = "$id" ]; }

# start <what> <environment assignment or -> <files...>: the editor on the files, its window active.
start() {
    local what="$1" env="$2"
    shift 2
    if [ "$env" = - ]; then
        "$vell" "$@" 2>"$HOME/cut.err" & pid=$!
    else
        env "$env" "$vell" "$@" 2>"$HOME/cut.err" & pid=$!
    fi
    id="$(window_of "$pid" 60)"
    [ -n "$id" ] || { cat "$HOME/cut.err"; fail "the main window did not appear ($what)"; }
    xdotool windowactivate --sync "$id" 2>/dev/null
    eventually 20 activated "$id" || fail "the main window did not become active ($what)"
}

# How many pixels of the colour given window $id shows.
shown_pixels() { # colour
    import -silent -window "$id" "$HOME/shot.png" 2>/dev/null || { echo 0; return; }
    convert "$HOME/shot.png" -format %c histogram:info:- 2>/dev/null |
        awk -v c="#$1" 'toupper($0) ~ c { n += $1 } END { print n + 0 }'
}
# Whether process $1 used the processor less than a tenth of the time over half a second.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null; }
idle() {
    local before after
    before="$(cpu_ticks "$1")" || return 1
    sleep 0.5
    after="$(cpu_ticks "$1")" || return 1
    [ -n "$before" ] && [ -n "$after" ] && [ $((after - before)) -lt $(($(getconf CLK_TCK) / 20)) ]
}
shows_at_least() { [ "$(shown_pixels "$1")" -ge "$2" ]; }
shows_at_most() { [ "$(shown_pixels "$1")" -le "$2" ]; }

# cut <what> <expected picture>...: the display connection cut; the editor ends with status 1, says so,
# names one copy of each file given (file=expected picture), each equal to what is expected, and leaves
# no work folder.
cut() {
    local what="$1" pair file expected copy differ status=0
    shift
    local folder
    folder="$data/$(printf 'work_%X' "$pid")"
    [ -d "$folder" ] || fail "the editor has no work folder $folder ($what)"
    xdotool windowkill "$id"
    eventually 120 ended || fail "the editor cut off from its display did not end ($what)"
    wait "$pid" || status=$?
    pid=""
    [ "$status" = 1 ] || { cat "$HOME/cut.err"; fail "the editor ended with status $status instead of 1 ($what)"; }
    grep -qxF "The editor lost its connection to the display: the editor ends." "$HOME/cut.err" ||
        { cat "$HOME/cut.err"; fail "the lost connection was not said ($what)"; }
    for pair in "$@"; do
        file="${pair%%=*}"
        expected="${pair#*=}"
        copy="$(sed -n "s|^Unsaved changes of $file were written to ||p" "$HOME/cut.err")"
        [ -n "$copy" ] && [ -s "$copy" ] || { cat "$HOME/cut.err"; fail "no copy of $file was named ($what)"; }
        printf 'Load,a,"%s"\r\nSave,a,"%s"\r\n' "$copy" "$HOME/copy.bmp" >"$HOME/open.txt"
        rm -f "$HOME/copy.bmp"
        "$vell" "-c$HOME/open.txt" >/dev/null 2>&1 && [ -s "$HOME/copy.bmp" ] ||
            fail "the copy $copy of $file could not be opened ($what)"
        differ="$(differing_pixels "$HOME/copy.bmp" "$expected")"
        [ "$differ" = 0 ] || fail "the copy of $file differs from the work as the user has it in $differ pixels ($what)"
        rm -f "$copy"
    done
    [ ! -e "$folder" ] || { ls -la "$folder"; fail "the work folder $folder was left behind ($what)"; }
    echo "$what: ended with status 1, every copy written and equal to the work, no work folder left"
}

# Which of the editor's two ways of meeting the loss comes first depends on timing: each case is tried
# three times.
for round in 1 2 3; do
    # ---- Adjust Colors' preview shown ----
    start "Adjust Colors open ($round)" - "$HOME/flat.png"
    menu_item i n
    eventually 30 only_main_window || fail "the Image menu did not close"
    eventually 30 shows_at_least "$negated_colour" 400 || fail "the negated picture was not shown"
    menu_item i a
    adjust() { xdotool search --all --onlyvisible --pid "$pid" --name "^Adjust Colors$" 2>/dev/null | head -1; }
    eventually 30 eval '[ -n "$(adjust)" ]' || fail "the Adjust Colors dialog did not show"
    # The preset box (Alt+P), its one preset taken with the arrow key.
    xdotool windowfocus --sync "$(adjust)" key alt+p
    xdotool key Down
    eventually 30 shows_at_most "$negated_colour" 40 || fail "the preview of the brightened picture was not shown"
    cut "Adjust Colors open, its preview shown ($round)" "$HOME/flat.png=$HOME/flat.negated.bmp"

    # ---- Qt's warnings switched off ----
    for rules in '*.warning=false' 'default.warning=false'; do
        start "QT_LOGGING_RULES=$rules ($round)" "QT_LOGGING_RULES=$rules" "$HOME/flat.png"
        menu_item i n
        eventually 30 only_main_window || fail "the Image menu did not close ($rules)"
        eventually 30 shows_at_least "$negated_colour" 400 || fail "the negated picture was not shown ($rules)"
        cut "QT_LOGGING_RULES=$rules ($round)" "$HOME/flat.png=$HOME/flat.negated.bmp"
    done
done

# ---- a plain start while the copies of two large pictures are written ----
# Noise, which deflates slowly: the copies take their time. Each with its negated picture.
python3 - "$HOME" <<'PY' || fail "no large pictures"
import os, struct, sys
w, h = 6000, 6000
row = w * 3
head = b"BM" + struct.pack("<IHHI", 54 + row * h, 0, 0, 54)
head += struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, row * h, 2835, 2835, 0, 0)
for n in (1, 2):
    pixels = os.urandom(row * h)
    with open(os.path.join(sys.argv[1], f"big{n}.bmp"), "wb") as f:
        f.write(head + pixels)
    with open(os.path.join(sys.argv[1], f"big{n}.negated.bmp"), "wb") as f:
        f.write(head + pixels.translate(bytes(range(255, -1, -1))))
PY
start "two large pictures" - "$HOME/big1.bmp" "$HOME/big2.bmp"
# Keys typed while the pictures load would wait for the loop: the editor is left to finish first.
eventually 180 idle "$pid" || fail "the editor did not finish loading the large pictures"
for n in 1 2; do
    menu_item w "$n"
    menu_item a n
done
# This menu opens once both commands have run.
menu_item w 1
eventually 120 only_main_window || fail "the Window menu did not close (large pictures)"
lost_said() { grep -qF "The editor lost its connection to the display" "$HOME/cut.err"; }
(
    # As soon as the loss is said: the copies are still to be written.
    eventually 120 lost_said || exit 1
    "$vell" 2>"$HOME/next.err" & echo $! >"$HOME/next.pid"
    wait $!
    echo $? >"$HOME/next.status"
) &
cut "two large pictures, a plain start meanwhile" "$HOME/big1.bmp=$HOME/big1.negated.bmp" \
    "$HOME/big2.bmp=$HOME/big2.negated.bmp"
eventually 60 eval '[ -s "$HOME/next.pid" ]' || fail "the plain start was not made"
next="$(cat "$HOME/next.pid")"
next_window="$(window_of "$next" 60)"
if [ -z "$next_window" ]; then
    eventually 60 eval '[ -s "$HOME/next.status" ]'
    fail "the plain start during the rescue showed no window (status $(cat "$HOME/next.status" 2>/dev/null), said: $(cat "$HOME/next.err"))"
fi
kill -TERM "$next"
eventually 60 eval '! kill -0 "$next" 2>/dev/null' || fail "the plain start did not end on SIGTERM"
next=""
echo "a plain start during the rescue became the running editor"
echo "all checks passed"
