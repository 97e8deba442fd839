#!/usr/bin/env bash
# Two editors side by side (several instances allowed, as by default) each write their settings as they end,
# under a real X server and window manager. Each keeps what the other changed: the first changes the New
# dialog's width and ends; the second changes its height, then OKs Preferences unchanged (which saves the
# settings) and ends. The file then holds the first's width and the second's height, and the recent files of
# both.
#   e2e_two_editors_settings.sh <Vell> <output folder>
# Exit 77 (skipped) when Xvfb, xdotool, openbox or ImageMagick's convert are missing.
set -uo pipefail

vell="$(realpath "$1")"
out="$2"

. "$(dirname "$0")/../../support/e2e_lib.sh"

if [ "${E2E_INNER:-}" != 1 ]; then
    e2e_outer_setup openbox xprop convert
    mkdir -p "$out" "$XDG_CONFIG_HOME/QUARROW"
    # A chosen backup folder keeps the first-start notice away.
    printf '[Common]\nAllowMultiInst=1\nBackupFolder=%s\n' "$scratch/backup" >"$XDG_CONFIG_HOME/QUARROW/Vell.conf"
    e2e_run_inner "$0" "$@"
fi

conf="$XDG_CONFIG_HOME/QUARROW/Vell.conf"
openbox >/dev/null 2>&1 & wm=$!
trap 'kill -KILL ${first:-} ${second:-} $wm 2>/dev/null' EXIT
eventually 30 wm_ready || fail "the window manager did not start"

convert -size 20x20 xc:'#E0107A' "$HOME/first.png" && convert -size 20x20 xc:'#10E0B0' "$HOME/second.png" ||
    fail "no fixtures"

gone() { [ -z "$(xdotool search --all --onlyvisible --pid "$pid" --name "$1" 2>/dev/null)" ]; }

# Editor $pid's window $id takes the keyboard.
take_keyboard() {
    xdotool windowactivate --sync "$id" 2>/dev/null
    eventually 20 activated "$id" || fail "the window of editor $pid did not become active"
}

# Ctrl+N, the field given (Alt and its letter) set to the value, OK; the dialog keeps it as its default.
new_with() { # field letter, value
    take_keyboard
    xdotool key ctrl+n
    [ -n "$(active_titled "^New$")" ] || fail "Ctrl+N did not show the New dialog"
    xdotool key "alt+$1" ctrl+a
    xdotool type "$2"
    xdotool key Return
    eventually 30 gone "^New$" || fail "the New dialog stayed"
}

"$vell" "$HOME/first.png" & first=$!
pid=$first
first_id="$(window_of "$first" $((60 * e2e_scale)))"
[ -n "$first_id" ] || fail "the first editor's window did not appear"
"$vell" "$HOME/second.png" & second=$!
second_id="$(window_of "$second" $((60 * e2e_scale)))"
[ -n "$second_id" ] || fail "the second editor's window did not appear"

# The first: the New width, then File > Exit.
pid=$first id=$first_id
new_with w 123
take_keyboard
quit_through_menu "first editor"
first=""
grep -q '^DefWidth=123$' "$conf" || fail "the first editor did not write its New width: $(grep '^DefWidth=' "$conf")"

# The second: the New height; Preferences, OK with nothing changed; File > Exit.
pid=$second id=$second_id
new_with h 77
take_keyboard
menu_item f f
[ -n "$(active_titled "^Preferences$")" ] || fail "the Preferences dialog did not show"
xdotool key Return
eventually 30 gone "^Preferences$" || fail "the Preferences dialog stayed"
take_keyboard
quit_through_menu "second editor"
second=""

cat "$conf"
grep -q '^DefWidth=123$' "$conf" || fail "the second editor undid the first's New width: $(grep '^DefWidth=' "$conf")"
grep -q '^DefHeight=77$' "$conf" || fail "the second editor did not write its New height: $(grep '^DefHeight=' "$conf")"
grep -q "^H[0-9]=.*first.png" "$conf" || fail "the second editor removed the first's recent file"
grep -q "^H[0-9]=.*second.png" "$conf" || fail "the second editor did not add its recent file"
echo "all checks passed: each editor kept what the other changed"
