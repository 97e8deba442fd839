#!/usr/bin/env bash
# Drawing as a new user would, under a real X server: a new image from the File menu, a pen stroke and a
# filled rectangle drawn with the mouse, the rectangle undone from the Edit menu (then redone and undone
# with Ctrl+Y and Ctrl+Z), the image saved as PNG
# through the Save As dialog, the editor quit, and the file reopened: the file holds the stroke without the
# rectangle, and the reopened window shows exactly the file's pixels.
#   e2e_draw.sh <Vell> <output folder>
# Exit 77 (skipped) when Xvfb, xdotool or ImageMagick are missing.
set -uo pipefail

vell="$(realpath "$1")"
out="$2"

. "$(dirname "$0")/../../support/e2e_lib.sh"

if [ "${E2E_INNER:-}" != 1 ]; then
    e2e_outer_setup import convert compare
    mkdir -p "$out" "$XDG_CONFIG_HOME/QUARROW"
    printf '[Common]\nBackupFolder=%s\nDefWidth=64\nDefHeight=48\nDefBit=24\n' "$scratch/backup" \
        > "$XDG_CONFIG_HOME/QUARROW/Vell.conf"
    e2e_run_inner "$0" "$@"
fi

windows() { xdotool search --onlyvisible --name "^Vellumar ver\." 2>/dev/null; }
wait_window() {
    for _ in $(seq 150); do
        id="$(windows | head -1)"
        [ -n "$id" ] && return 0
        sleep 0.2
    done
    return 1
}
# The top-left "X+Y" of each white block of the given size on a screenshot.
blocks_of() { # file, colour, size
    convert "$1" -fill black +opaque "$2" -fill white -opaque "$2" \
        -define connected-components:verbose=true -connected-components 4 null: 2>/dev/null |
        awk -v size="$3" '$NF ~ /255,255,255|gray\(255\)/ && $2 ~ "^"size"\\+" { sub("^"size"\\+", "", $2); print $2 }'
}
# The tool bar's buttons, placed as the window lays them out at 1200 x 720 (the tool bar on the left).
pen_button="16 248"
fill_rect_button="16 345"

"$vell" & pid=$!
wait_window || fail "the main window did not appear"
xdotool windowmove --sync "$id" 0 0 windowsize --sync "$id" 1200 720
sleep 1
xdotool windowfocus --sync "$id" key alt+f
sleep 0.4
xdotool key n
sleep 1
# The new-image dialog opens on the remembered 64 x 48 at 24 bits; OK takes it.
xdotool key Return
sleep 1
import -window root "$out/draw_new.png" || fail "no screenshot"
at="$(blocks_of "$out/draw_new.png" '#FFFFFF' 64x48 | head -1)"
[ -n "$at" ] || fail "the new 64 x 48 image is not on screen"
IFS=+ read -r ix iy <<<"$at"
echo "new image at $ix,$iy"

# A pen stroke along row 10 from x 5 to 40.
xdotool mousemove $pen_button click 1
sleep 0.3
xdotool mousemove $((ix + 5)) $((iy + 10)) mousedown 1
for x in 10 15 20 25 30 35 40; do
    xdotool mousemove $((ix + x)) $((iy + 10))
    sleep 0.05
done
xdotool mouseup 1
sleep 0.3
# A filled rectangle from (10, 25) to (30, 40).
xdotool mousemove $fill_rect_button click 1
sleep 0.3
xdotool mousemove $((ix + 10)) $((iy + 25)) mousedown 1 mousemove $((ix + 20)) $((iy + 32))
sleep 0.05
xdotool mousemove $((ix + 30)) $((iy + 40))
sleep 0.05
xdotool mouseup 1
sleep 0.3
xdotool mousemove 600 400
sleep 0.3
import -window root "$out/draw_both.png"
pixel() { convert "$1" -format "%[pixel:p{$2,$3}]" info:; }
stroke="$(pixel "$out/draw_both.png" $((ix + 20)) $((iy + 10)))"
rect="$(pixel "$out/draw_both.png" $((ix + 20)) $((iy + 30)))"
white="$(pixel "$out/draw_both.png" $((ix + 50)) $((iy + 30)))"
echo "stroke $stroke, rectangle $rect, ground $white"
[ "$stroke" != "$white" ] || fail "the stroke is not on screen"
[ "$rect" != "$white" ] || fail "the filled rectangle is not on screen"

# Undo the rectangle from the Edit menu.
xdotool windowfocus --sync "$id" key alt+e
sleep 0.4
xdotool key u
sleep 0.5
import -window root "$out/draw_undone.png"
[ "$(pixel "$out/draw_undone.png" $((ix + 20)) $((iy + 30)))" = "$white" ] || fail "undo left the rectangle"
[ "$(pixel "$out/draw_undone.png" $((ix + 20)) $((iy + 10)))" = "$stroke" ] || fail "undo took the stroke too"

# The keys: Ctrl+Y brings the rectangle back, Ctrl+Z takes it away again.
xdotool windowfocus --sync "$id" key ctrl+y
sleep 0.5
import -window root "$out/draw_redone.png"
[ "$(pixel "$out/draw_redone.png" $((ix + 20)) $((iy + 30)))" = "$rect" ] || fail "Ctrl+Y did not redo"
xdotool key ctrl+z
sleep 0.5
import -window root "$out/draw_undone2.png"
[ "$(pixel "$out/draw_undone2.png" $((ix + 20)) $((iy + 30)))" = "$white" ] || fail "Ctrl+Z did not undo"

# Save As through the dialog, typing the name, then the type's options.
xdotool key alt+f
sleep 0.4
xdotool key a
sleep 1.5
xdotool type --delay 20 "$HOME/drawn.png"
xdotool key Return
# The PNG options follow the name; OK keeps them.
sleep 1.5
import -window root "$out/draw_png_options.png"
xdotool key Return
for _ in $(seq 50); do
    [ -s "$HOME/drawn.png" ] && break
    sleep 0.2
done
[ -s "$HOME/drawn.png" ] || fail "the image was not saved"
quit_through_menu editor

# The file: the stroke without the rectangle.
[ "$(convert "$HOME/drawn.png" -format '%w x %h' info:)" = "64 x 48" ] || fail "the saved image has another size"
for x in 5 20 40; do
    [ "$(pixel "$HOME/drawn.png" $x 10)" != "$(pixel "$HOME/drawn.png" 50 30)" ] || fail "the file lacks the stroke at $x"
done
[ "$(pixel "$HOME/drawn.png" 20 30)" = "$(pixel "$HOME/drawn.png" 50 30)" ] || fail "the file holds the undone rectangle"

# Reopened, the window shows exactly the file's pixels.
"$vell" "$HOME/drawn.png" & pid=$!
wait_window || fail "the main window did not appear for the reopened file"
sleep 1.5
import -window "$id" "$out/draw_reopened.png"
found="$(compare -metric AE -subimage-search "$out/draw_reopened.png" "$HOME/drawn.png" null: 2>&1 | head -1)"
echo "reopened: $found"
case "$found" in
0\ @*) ;;
*) fail "the reopened image is not shown pixel for pixel ($found)" ;;
esac
quit_through_menu editor
echo "all checks passed"
