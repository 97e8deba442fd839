#!/usr/bin/env bash
# The browser's preview under a window manager, which gives every window a frame: closed and opened
# again it stands where it stood, however often (its saved place is the picture's area, not the frame's).
#   e2e_preview_place.sh <VellBrowse> <output folder>
# Exit 77 (skipped) when Xvfb, xdotool, openbox or ImageMagick are missing.
set -uo pipefail

browse="$(realpath "$1")"
out="$2"

. "$(dirname "$0")/../support/e2e_lib.sh"

if [ "${E2E_INNER:-}" != 1 ]; then
    e2e_outer_setup openbox /usr/bin/convert
    mkdir -p "$out"
    e2e_run_inner "$0" "$@"
fi

pics="$HOME/Pictures"
mkdir -p "$pics"
/usr/bin/convert -size 120x90 gradient:red-blue "$pics/a.bmp" || fail "no test picture"
/usr/bin/convert -size 120x90 gradient:yellow-green "$pics/b.bmp"

openbox --config-file /dev/null >/dev/null 2>&1 & wm=$!
trap 'kill "$wm" 2>/dev/null' EXIT
command -v xprop >/dev/null 2>&1 && eventually 30 wm_ready

windows() { xdotool search --onlyvisible --name "^VellBrowser ver\." 2>/dev/null; }
# Each keeps the id it found: a search made again after the wait can come back empty while some other
# window goes.
shown() { id="$(windows | head -1)"; [ -n "$id" ]; }
previews() { xdotool search --onlyvisible --name "^Preview" 2>/dev/null; }
preview_shown() { pv="$(previews | head -1)"; [ -n "$pv" ]; }
preview_gone() { [ -z "$(previews)" ]; }

"$browse" "$pics" & pid=$!
eventually 60 shown || fail "the browser window did not appear"
xdotool windowactivate --sync "$id" 2>/dev/null
# The click below picks the first cell: it is there once the folder is read and its pictures are drawn,
# which on a loaded machine can be a while after the window shows.
painted() {
    import -window "$id" "$out/preview_place_grid.png" 2>/dev/null || return 1
    colours="$(/usr/bin/convert "$out/preview_place_grid.png" -format %k info:)"
    [ "${colours:-0}" -gt 100 ]
}
eventually 60 painted || fail "the browser does not show its pictures (${colours:-no} colours)"
first=""
# The window manager places and frames a window when it comes: its place is read once it holds still.
settled() { # window
    local a b
    a="$(geometry "$1")"
    sleep 0.3
    b="$(geometry "$1")"
    place="$b"
    [ -n "$b" ] && [ "$a" = "$b" ]
}
at_first() { settled "$pv" && [ "$place" = "$first" ]; }
for round in 1 2 3 4; do
    # The window manager gives the focus at a click when it gets to it: Enter, sent right behind the
    # click, could reach no window. The browser has the keyboard first, then the click picks the cell.
    xdotool windowactivate --sync "$id" 2>/dev/null
    xdotool mousemove --window "$id" 290 80 click 1
    xdotool key Return
    eventually 60 preview_shown || fail "Enter did not open the preview (round $round)"
    if [ -z "$first" ]; then
        eventually 20 settled "$pv"
        echo "round $round: preview at $place"
        # Somewhere of the user's choosing, not where it opened first.
        xdotool windowmove --sync "$pv" 300 260
        eventually 20 settled "$pv"
        echo "moved to $place"
        first="$place"
    elif ! eventually 10 at_first; then
        import -window root "$out/preview_place.png" 2>/dev/null
        fail "the preview opened at $place, not where it was closed ($first)"
    else
        echo "round $round: preview at $place"
    fi
    xdotool windowactivate --sync "$pv" 2>/dev/null
    xdotool key Escape
    eventually 20 preview_gone || fail "Esc did not close the preview (round $round)"
done
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
echo "PASS: the preview opened four times at $first"
