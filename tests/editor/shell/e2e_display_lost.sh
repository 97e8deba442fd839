#!/usr/bin/env bash
# The editor's connection to the display cut by a window killer (xdotool windowkill) with unsaved work in
# one, two and three document windows, the active one first, in the middle and last, under a real X server
# and window manager: the editor says so and ends with status 1, writes a copy of every document's unsaved
# work and names it, and each copy, opened again, is the work as it was (the picture negated through All
# Frames > Negative). The next start is the running editor.
#   e2e_display_lost.sh <Vell> <output folder>
# Exit 77 (skipped) when Xvfb, xdotool, openbox, xprop or ImageMagick's convert and compare are missing.
set -uo pipefail

vell="$(realpath "$1")"
out="$2"

. "$(dirname "$0")/../../support/e2e_lib.sh"

if [ "${E2E_INNER:-}" != 1 ]; then
    e2e_outer_setup openbox xprop convert compare
    mkdir -p "$out" "$XDG_CONFIG_HOME/QUARROW"
    # A chosen backup folder keeps the first-start notice away; the copies go to the autosave folder.
    printf '[Common]\nAllowMultiInst=0\nBackupFolder=%s\nAutoSaveFolder=%s\n' "$scratch/backup" \
        "$scratch/copies" >"$XDG_CONFIG_HOME/QUARROW/Vell.conf"
    e2e_run_inner "$0" "$@"
fi

openbox >/dev/null 2>&1 & wm=$!
trap 'kill -KILL ${pid:-} ${next:-} $wm 2>/dev/null' EXIT
eventually 30 wm_ready || fail "the window manager did not start"

colours=("#E0107A" "#10E0B0" "#3050F0")
for n in 1 2 3; do
    convert -size 40x30 "gradient:${colours[n - 1]}-#F0E020" -fill black \
        -draw "rectangle $((n * 5)),4 $((n * 5 + 6)),12" -type TrueColor "PNG24:$HOME/w$n.png" || fail "no picture $n"
    convert "$HOME/w$n.png" -negate "PNG24:$HOME/w$n.negated.png" || fail "no negated picture $n"
done

ended() { ! kill -0 "$pid" 2>/dev/null; }
only_main_window() { [ "$(windows_of_pid)" = "$id" ]; }

# cut <windows> <active>: the editor opens w1 .. w<windows>, each is negated (unsaved work), window <active>
# is made the active one through the Window menu's list, then the display connection is cut.
cut() {
    local windows=$1 active=$2 files=() n what="$1 windows, window $2 active"
    for n in $(seq "$windows"); do files+=("$HOME/w$n.png"); done
    "$vell" "${files[@]}" 2>"$HOME/cut.err" & pid=$!
    id="$(window_of "$pid")"
    [ -n "$id" ] || fail "the main window did not appear ($what)"
    xdotool windowactivate --sync "$id" 2>/dev/null
    eventually 20 is_active "$id" || fail "the main window did not become active ($what)"
    for n in $(seq "$windows"); do
        menu_item w "$n"
        menu_item a n
    done
    menu_item w "$active"
    # The last menu has closed: the editor has taken every key and run every command.
    eventually 30 only_main_window || fail "the Window menu did not close ($what)"
    xdotool windowkill "$id"
    eventually 60 ended || fail "the editor cut off from its display did not end ($what)"
    local status=0
    wait "$pid" || status=$?
    pid=""
    [ "$status" = 1 ] || { cat "$HOME/cut.err"; fail "the editor ended with status $status instead of 1 ($what)"; }
    grep -qxF "The editor lost its connection to the display: the editor ends." "$HOME/cut.err" ||
        { cat "$HOME/cut.err"; fail "the lost connection was not said ($what)"; }
    # Every window's work: a copy named for its file, which holds the negated picture.
    for n in $(seq "$windows"); do
        local copy
        copy="$(sed -n "s|^Unsaved changes of $HOME/w$n.png were written to ||p" "$HOME/cut.err")"
        [ -n "$copy" ] && [ -s "$copy" ] || { cat "$HOME/cut.err"; fail "no copy of w$n.png was named ($what)"; }
        printf 'Load,a,"%s"\r\nSave,a,"%s"\r\n' "$copy" "$HOME/copy$n.png" >"$HOME/open.txt"
        rm -f "$HOME/copy$n.png"
        "$vell" "-c$HOME/open.txt" >/dev/null 2>&1 && [ -s "$HOME/copy$n.png" ] ||
            fail "the copy $copy of w$n.png could not be opened ($what)"
        local differ
        differ="$(compare -metric AE "$HOME/copy$n.png" "$HOME/w$n.negated.png" null: 2>&1)"
        [ "$differ" = 0 ] || fail "the copy of w$n.png differs from the unsaved work in $differ pixels ($what)"
        rm -f "$copy"
    done
    [ "$(grep -c '^Unsaved changes of .* were written to ' "$HOME/cut.err")" = "$windows" ] ||
        { cat "$HOME/cut.err"; fail "not one copy for each window ($what)"; }
    # The lock went with it: the next start is the running editor.
    "$vell" 2>/dev/null & next=$!
    [ -n "$(window_of "$next")" ] || fail "the start after the cut did not become the running editor ($what)"
    kill -TERM "$next"
    eventually 60 eval '! kill -0 "$next" 2>/dev/null' || fail "the next start did not end on SIGTERM ($what)"
    wait "$next" 2>/dev/null
    next=""
    echo "$what: ended with status 1, every copy written, named and equal to the unsaved work"
}

cut 1 1
cut 2 1
cut 3 2
cut 3 3
echo "all checks passed"
