#!/usr/bin/env bash
# Keys typed right after a dialog closes, as a fast typist types them, under a real X server and window
# manager: Ctrl+N, Return in the New dialog, then Ctrl+A and Delete (or Ctrl+V) 10 ms apart. Each new
# picture takes the keys typed after its dialog: it ends with unsaved work, and SIGTERM names one copy of
# every picture.
#   e2e_keys_after_dialog.sh <Vell> <output folder>
# Exit 77 (skipped) when Xvfb, xdotool or openbox are missing.
set -uo pipefail

vell="$(realpath "$1")"
out="$2"

. "$(dirname "$0")/../../support/e2e_lib.sh"

if [ "${E2E_INNER:-}" != 1 ]; then
    e2e_outer_setup openbox xprop
    mkdir -p "$out" "$XDG_CONFIG_HOME/QUARROW"
    # A chosen backup folder keeps the first-start notice away; the copies go there.
    printf '[Common]\nBackupFolder=%s\n' "$scratch/backup" >"$XDG_CONFIG_HOME/QUARROW/Vell.conf"
    e2e_run_inner "$0" "$@"
fi

openbox >/dev/null 2>&1 & wm=$!
trap 'kill -KILL ${pid:-} $wm 2>/dev/null' EXIT
eventually 30 wm_ready || fail "the window manager did not start"


# Keys typed after the editor's earlier keys are all taken: a menu opened now shows only once they are.
keys_taken() { # what
    menu_item e Escape
    eventually 30 windows_gone "$e2e_open_menu" || fail "the Edit menu did not close ($1)"
}

# Ctrl+N, then Return in the dialog and the keys given at once, 10 ms apart.
new_then() { # keys...
    xdotool key ctrl+n
    local dialog
    dialog="$(active_titled "^New$")"
    [ -n "$dialog" ] || fail "Ctrl+N did not show the New dialog"
    xdotool key --delay 10 Return "$@"
    keys_taken "after New, $*"
}

"$vell" 2>"$HOME/term.err" & pid=$!
id="$(window_of "$pid" $((60 * e2e_scale)))"
[ -n "$id" ] || fail "the main window did not appear: $(kill -0 "$pid" 2>/dev/null && echo "still starting" || echo "the editor ended"); $(cat "$HOME/term.err")"
xdotool windowactivate --sync "$id" 2>/dev/null
eventually 20 is_active "$id" || fail "the main window did not become active"

rounds=0
for _ in 1 2 3 4; do
    new_then ctrl+a Delete
    rounds=$((rounds + 1))
done
# The last picture, all of it, onto the clipboard; each new picture then takes it at once.
xdotool key --delay 10 ctrl+a ctrl+c
keys_taken "copy"
for _ in 1 2; do
    new_then ctrl+v
    rounds=$((rounds + 1))
done

kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=""
[ "$status" = 143 ] || fail "the editor ended with status $status on SIGTERM instead of by the signal (143)"
cat "$HOME/term.err"
named="$(grep -c '^Unsaved changes of .* were written to ' "$HOME/term.err")"
[ "$named" = "$rounds" ] ||
    fail "$named of $rounds pictures were changed by the keys typed right after their dialog closed"
echo "all checks passed: $rounds of $rounds pictures took the keys typed 10 ms after their dialog"
