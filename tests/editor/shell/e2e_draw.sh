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
at_size() { [ "$(geometry "$id")" = "0,0 1200x720 " ]; }
eventually 20 at_size || fail "the window did not take its place: $(geometry "$id")"

# A window of the editor with the given title, waited for and given the keyboard; fails when none came.
dialog() { # title pattern
    local found=""
    dialog_shown() { found="$(xdotool search --all --onlyvisible --pid "$pid" --name "$1" 2>/dev/null | head -1)"; [ -n "$found" ]; }
    eventually 30 dialog_shown "$1" || fail "no window titled $1 came"
    xdotool windowfocus --sync "$found"
}
dialog_gone() { [ -z "$(xdotool search --all --onlyvisible --pid "$pid" --name "$1" 2>/dev/null)" ]; }
pixel() { convert "$1" -format "%[pixel:p{$2,$3}]" info:; }
# Screenshots of the whole screen into $1 until the check passes on it: what a window paints comes when it
# comes, later on a loaded machine.
shot_until() { # file, check command...
    local file="$1"
    shift
    shot_check() { import -window root "$file" 2>/dev/null && "$@"; }
    eventually 30 shot_check "$@"
}

menu_item f n
# The new-image dialog opens on the remembered 64 x 48 at 24 bits; OK takes it.
dialog "^New$"
xdotool key Return
eventually 20 dialog_gone "^New$" || fail "the New dialog stayed"
new_image_shown() { at="$(blocks_of "$out/draw_new.png" '#FFFFFF' 64x48 | head -1)"; [ -n "$at" ]; }
shot_until "$out/draw_new.png" new_image_shown || fail "the new 64 x 48 image is not on screen"
IFS=+ read -r ix iy <<<"$at"
echo "new image at $ix,$iy"
# Its ground, beside where the stroke and the rectangle go.
white="$(pixel "$out/draw_new.png" $((ix + 50)) $((iy + 30)))"

# A pen stroke along row 10 from x 5 to 40. The window takes the clicks and moves in the order they come.
xdotool mousemove $pen_button click 1
xdotool mousemove $((ix + 5)) $((iy + 10)) mousedown 1
for x in 10 15 20 25 30 35 40; do
    xdotool mousemove $((ix + x)) $((iy + 10))
    sleep 0.05
done
xdotool mouseup 1
# A filled rectangle from (10, 25) to (30, 40).
xdotool mousemove $fill_rect_button click 1
xdotool mousemove $((ix + 10)) $((iy + 25)) mousedown 1 mousemove $((ix + 20)) $((iy + 32))
sleep 0.05
xdotool mousemove $((ix + 30)) $((iy + 40))
sleep 0.05
xdotool mouseup 1
xdotool mousemove 600 400
both_drawn() {
    stroke="$(pixel "$out/draw_both.png" $((ix + 20)) $((iy + 10)))"
    rect="$(pixel "$out/draw_both.png" $((ix + 20)) $((iy + 30)))"
    [ "$stroke" != "$white" ] && [ "$rect" != "$white" ]
}
shot_until "$out/draw_both.png" both_drawn ||
    fail "the stroke ($stroke) and the filled rectangle ($rect) are not both on screen over $white"
echo "stroke $stroke, rectangle $rect, ground $white"

# A screenshot in which the rectangle's place shows the given colour and the stroke is still there.
shows_rect() { # file, colour
    [ "$(pixel "$1" $((ix + 20)) $((iy + 30)))" = "$2" ] && [ "$(pixel "$1" $((ix + 20)) $((iy + 10)))" = "$stroke" ]
}
# Undo the rectangle from the Edit menu.
menu_item e u
shot_until "$out/draw_undone.png" shows_rect "$out/draw_undone.png" "$white" || fail "undo did not take the rectangle alone"

# The keys: Ctrl+Y brings the rectangle back, Ctrl+Z takes it away again.
xdotool windowfocus --sync "$id" key ctrl+y
shot_until "$out/draw_redone.png" shows_rect "$out/draw_redone.png" "$rect" || fail "Ctrl+Y did not redo"
xdotool windowfocus --sync "$id" key ctrl+z
shot_until "$out/draw_undone2.png" shows_rect "$out/draw_undone2.png" "$white" || fail "Ctrl+Z did not undo"

# Save As through the dialog, typing the name; the type's options, where they follow, are taken as offered.
menu_item f a
dialog "^Save As$"
xdotool type --delay 20 "$HOME/drawn.png"
xdotool key Return
eventually 20 dialog_gone "^Save As$" || fail "the Save As dialog stayed"
saved_or_asked() {
    [ -s "$HOME/drawn.png" ] && return 0
    local asked
    asked="$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | grep -vx "$id" | head -1)"
    if [ -n "$asked" ]; then
        import -window root "$out/draw_png_options.png" 2>/dev/null
        xdotool windowfocus --sync "$asked" key Return
    fi
    return 1
}
eventually 30 saved_or_asked || fail "the image was not saved"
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
found=""
# The picture's white ground is one piece around the stroke, as large as the picture: where it is, the
# window shows the file's pixels, all of them.
shown_exactly() {
    import -window "$id" "$out/draw_reopened.png" 2>/dev/null || return 1
    local at
    at="$(blocks_of "$out/draw_reopened.png" '#FFFFFF' 64x48 | head -1)"
    [ -n "$at" ] || return 1
    IFS=+ read -r rx ry <<<"$at"
    found="$(convert "$out/draw_reopened.png" -crop "64x48+$rx+$ry" +repage png24:- |
        compare -metric AE - "$HOME/drawn.png" null: 2>&1) at $rx,$ry"
    [ "${found%% *}" = 0 ]
}
eventually 30 shown_exactly || fail "the reopened image is not shown pixel for pixel (${found:-no picture found})"
echo "reopened: $found"
quit_through_menu editor
echo "all checks passed"
