#!/usr/bin/env bash
# A long command over every frame under a real X server and window manager: All Frames > Image Size of a
# 6-frame 30 x 30 GIF to 9000 x 9000, Smooth, chosen through the menu and its dialog as a user would.
# Escape pressed on the keyboard while it works stops it with the document as it was (File > Exit then
# ends the editor without asking to save); SIGTERM while one frame's layer is being resized ends the
# editor within seconds, by the signal, with a copy of the unsaved work written and named; the display
# connection cut then (xdotool windowkill) stops the resize too, and the copy holds the work before it.
#   e2e_long_command.sh <Vell> <output folder>
# Exit 77 (skipped) when Xvfb, xdotool, openbox or ImageMagick's convert, identify and compare are missing.
set -uo pipefail

vell="$(realpath "$1")"
out="$2"

. "$(dirname "$0")/../../support/e2e_lib.sh"

if [ "${E2E_INNER:-}" != 1 ]; then
    e2e_outer_setup openbox xprop convert identify compare
    mkdir -p "$out" "$XDG_CONFIG_HOME/QUARROW"
    # A chosen backup folder keeps the first-start notice away; the dialog keeps the aspect and smooths.
    printf '[Common]\nAllowMultiInst=0\nBackupFolder=%s\nResampleKeepAspectRatio=1\nResampleAntialiasing=1\n' \
        "$scratch/backup" >"$XDG_CONFIG_HOME/QUARROW/Vell.conf"
    e2e_run_inner "$0" "$@"
fi

openbox >/dev/null 2>&1 & wm=$!
trap 'kill -KILL ${pid:-} $wm 2>/dev/null' EXIT
eventually 30 wm_ready || fail "the window manager did not start"

frames=()
for n in 1 2 3 4 5 6; do
    convert -size 30x30 "gradient:#E0107A-#10E0B0" -fill none -stroke black -draw "circle 15,15 $((n + 3)),15" \
        -fill white -draw "rectangle 0,0 4,4" "$HOME/f$n.png" || fail "no frame $n"
    frames+=("$HOME/f$n.png")
done
convert -delay 10 "${frames[@]}" -transparent white "$HOME/anim.gif" || fail "no animation"

ended() { ! kill -0 "$pid" 2>/dev/null; }
# The command has begun its work: the thread that reads Escape for it runs.
working() { grep -qx vell-keywatch /proc/"$pid"/task/*/comm 2>/dev/null; }
# The resize is inside a frame's layers: the editor holds far more than the small document.
resizing() { [ "$(awk '/^VmRSS:/ { print $2 }' /proc/"$pid"/status 2>/dev/null || echo 0)" -gt 400000 ]; }
dialog_shown() { [ -n "$(xdotool search --all --onlyvisible --pid "$pid" --name "^Image Size$" 2>/dev/null)" ]; }

# All Frames > Image Size, 9000 pixels wide (the height follows), through the keyboard.
start_resize() {
    menu_item a m
    eventually 30 dialog_shown || fail "the Image Size dialog did not show"
    xdotool key ctrl+a type 9000
    xdotool key Return
    eventually 30 working || fail "the resize did not begin"
}

# ---- Escape stops it; the document is as it was ----
"$vell" "$HOME/anim.gif" 2>"$HOME/escape.err" & pid=$!
id="$(window_of "$pid")"
[ -n "$id" ] || fail "the main window did not appear"
xdotool windowactivate --sync "$id" 2>/dev/null
eventually 20 is_active "$id" || fail "the main window did not become active"
start_resize
xdotool key Escape
eventually 60 eval '! working' || fail "Escape did not stop the resize"
# Nothing changed: Exit asks nothing and the editor ends well.
quit_through_menu "editor after the stopped resize"
echo "Escape stopped the resize; the document stayed unchanged"

# ---- SIGTERM while a layer is resized: the editor ends within seconds with the copy ----
# resize_with_unsaved_work <standard error file> <what>: the editor opens the animation, negates every frame
# (unsaved work) and begins the resize.
resize_with_unsaved_work() {
    "$vell" "$HOME/anim.gif" 2>"$1" & pid=$!
    id="$(window_of "$pid")"
    [ -n "$id" ] || fail "the main window did not appear ($2)"
    xdotool windowactivate --sync "$id" 2>/dev/null
    eventually 20 is_active "$id" || fail "the main window did not become active ($2)"
    menu_item a n
    start_resize
    eventually 60 resizing || fail "the resize did not reach the frames' layers ($2)"
}
# ends_within_limit <what>: the editor ends within its limit (scaled for a sanitizer build).
limit=$((10 * e2e_scale))
ends_within_limit() {
    local deadline=$((SECONDS + limit))
    until ended || [ "$SECONDS" -ge "$deadline" ]; do sleep 0.1; done
    ended || fail "$1 did not end the editor within $limit s"
}

resize_with_unsaved_work "$HOME/term.err" "SIGTERM"
kill -TERM "$pid"
start=$SECONDS
ends_within_limit "SIGTERM during the resize"
status=0
wait "$pid" || status=$?
pid=""
[ "$status" = 143 ] || fail "the editor ended with status $status instead of by the signal (143)"
cat "$HOME/term.err"
copy="$(sed -n 's/^Unsaved changes of .* were written to //p' "$HOME/term.err" | head -1)"
[ -n "$copy" ] && [ -s "$copy" ] || fail "no copy of the unsaved work was named"
echo "SIGTERM during the resize: ended after $((SECONDS - start)) s with the copy $copy"

# ---- the display connection cut while a layer is resized ----
# The resize stops as for Escape and is undone: the copy holds the document as it was before it, the six
# negated 30 x 30 frames, and the editor ends with status 1 within seconds.
resize_with_unsaved_work "$HOME/cut.err" "display cut"
xdotool windowkill "$id"
start=$SECONDS
ends_within_limit "the display cut during the resize"
took=$((SECONDS - start))
status=0
wait "$pid" || status=$?
pid=""
cat "$HOME/cut.err"
[ "$status" = 1 ] || fail "the editor cut off during the resize ended with status $status instead of 1"
copy="$(sed -n 's/^Unsaved changes of .* were written to //p' "$HOME/cut.err" | head -1)"
[ -n "$copy" ] && [ -s "$copy" ] || fail "no copy of the unsaved work was named (display cut)"
# Opened again: six frames of 30 x 30, each the negated frame of the animation.
printf 'Load,a,"%s"\r\nSave,a,"%s"\r\n' "$copy" "$HOME/copy.gif" >"$HOME/open.txt"
"$vell" "-c$HOME/open.txt" >/dev/null 2>&1 && [ -s "$HOME/copy.gif" ] || fail "the copy $copy could not be opened"
[ "$(identify -format '%wx%h\n' "$HOME/copy.gif" | sort -u)" = 30x30 ] ||
    fail "the copy is not the document before the resize: $(identify "$HOME/copy.gif")"
[ "$(identify "$HOME/copy.gif" | wc -l)" = 6 ] || fail "the copy does not hold the six frames"
convert "$HOME/anim.gif" -coalesce -channel RGB -negate +channel -background black -alpha remove \
    "$HOME/before_%d.png" || fail "no negated frames"
convert "$HOME/copy.gif" -coalesce -background black -alpha remove "$HOME/copy_%d.png" || fail "no frames of the copy"
for n in 0 1 2 3 4 5; do
    differ="$(compare -metric AE "$HOME/copy_$n.png" "$HOME/before_$n.png" null: 2>&1)"
    [ "$differ" = 0 ] || fail "frame $n of the copy differs from the work before the resize in $differ pixels"
done
echo "display cut during the resize: ended after $took s with the work before it in $copy"
echo "all checks passed"
