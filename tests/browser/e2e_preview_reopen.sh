#!/usr/bin/env bash
# The browser's preview under a window manager, closed and asked for again at once, twenty times over,
# while busy loops keep the processors loaded: Escape and Enter go out with no pause between them, so the
# new preview is asked for before the closed window is gone and before the window manager has framed
# anything. Each preview is a new window, and it opens exactly where the last one was closed. Then the two
# keys typed in one burst through the keyboard's own path: Enter is never lost.
#   e2e_preview_reopen.sh <VellBrowse> <output folder>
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

busy=()
stop_busy() {
    local loop
    for loop in "${busy[@]}"; do
        kill "$loop" 2>/dev/null
    done
    busy=()
}
openbox --config-file /dev/null >/dev/null 2>&1 & wm=$!
trap 'stop_busy; kill "$wm" 2>/dev/null' EXIT
command -v xprop >/dev/null 2>&1 && eventually 30 wm_ready

windows() { xdotool search --onlyvisible --name "^VellBrowser ver\." 2>/dev/null; }
# Each keeps the id it found: a search made again after the wait can come back empty while some other
# window goes.
shown() { id="$(windows | head -1)"; [ -n "$id" ]; }
previews() { xdotool search --onlyvisible --name "^Preview" 2>/dev/null; }
preview_shown() { pv="$(previews | head -1)"; [ -n "$pv" ]; }
# A preview window other than the one given (closed by now) shows; its id is kept in $pv. A search made
# while a window goes can come back empty, so the id seen here is the one used, not a search made after.
new_preview_shown() { # old id
    local now
    now="$(previews | head -1)"
    [ -n "$now" ] && [ "$now" != "$1" ] && pv="$now"
}
# Once the window manager has framed a window it holds still: its place is read then.
settled() { # window
    local a b
    a="$(geometry "$1")"
    sleep 0.3
    b="$(geometry "$1")"
    place="$b"
    [ -n "$b" ] && [ "$a" = "$b" ]
}
at_first() { settled "$pv" && [ "$place" = "$first" ]; }

"$browse" "$pics" & pid=$!
eventually 60 shown || fail "the browser window did not appear"
painted() {
    import -window "$id" "$out/preview_reopen_grid.png" 2>/dev/null || return 1
    colours="$(/usr/bin/convert "$out/preview_reopen_grid.png" -format %k info:)"
    [ "${colours:-0}" -gt 100 ]
}
eventually 60 painted || fail "the browser does not show its picture (${colours:-no} colours)"

# The first preview, moved somewhere of the user's choosing.
xdotool windowactivate --sync "$id" 2>/dev/null
xdotool mousemove --window "$id" 290 80 click 1
xdotool key Return
eventually 60 preview_shown || fail "Enter did not open the preview"
eventually 20 settled "$pv"
xdotool windowmove --sync "$pv" 420 330
eventually 20 settled "$pv" || fail "the preview does not hold still"
first="$place"
echo "the preview stands at $first"

# The processors kept busy from here on: the program and the window manager answer late.
for _ in 1 2 3; do
    (while :; do :; done) &
    busy+=($!)
done

for round in $(seq 20); do
    old="$pv"
    xdotool windowactivate --sync "$old" 2>/dev/null
    # No pause between the keys: Enter reaches the browser while the closed preview is still there. Both
    # are sent to the browser's window, one after the other, and the program hands them to the window that
    # has its keyboard: a key typed while the window manager moves the keyboard from the closed window goes
    # to no window at all, and a key sent to a window can overtake one typed just before it (Enter would
    # reach the open preview, whose Enter opens the editor).
    xdotool key --window "$id" --delay 0 Escape
    xdotool key --window "$id" --delay 0 Return
    if ! eventually 60 new_preview_shown "$old"; then
        import -window root "$out/preview_reopen.png" 2>/dev/null
        fail "round $round: no new preview after Escape and Enter (still: $(previews | tr '\n' ' '))"
    fi
    if ! eventually 10 at_first; then
        import -window root "$out/preview_reopen.png" 2>/dev/null
        fail "round $round: the preview opened at $place, not where it was closed ($first)"
    fi
    echo "round $round: preview at $place"
done

# The same keys typed as a keyboard types them (XTEST, no window named): the window system gives both to
# the preview, which has the keyboard, before the browser hears that it closed. Enter goes on to the
# browser, which opens a new preview.
for round in $(seq 15); do
    old="$pv"
    xdotool windowactivate --sync "$old" 2>/dev/null
    if ! eventually 20 activated "$old"; then
        import -window root "$out/preview_reopen.png" 2>/dev/null
        fail "typed round $round: the preview $old did not get the keyboard (previews: $(previews | tr '\n' ' '), active: $(xdotool getactivewindow 2>/dev/null))"
    fi
    xdotool key --delay 0 Escape Return
    if ! eventually 60 new_preview_shown "$old"; then
        import -window root "$out/preview_reopen.png" 2>/dev/null
        fail "typed round $round: Enter typed right after Escape was lost (still: $(previews | tr '\n' ' '))"
    fi
    echo "typed round $round: a new preview"
done
stop_busy
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
echo "PASS: the preview reopened twenty times at $first, and fifteen times more by typed keys"
