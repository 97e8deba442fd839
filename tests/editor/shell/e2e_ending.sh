#!/usr/bin/env bash
# The editor made to end in the ways a window manager, another program or a session gives, with one
# editor allowed, under a real X server and window manager: its main window destroyed by another X client
# (as xdotool windowclose does), idle and while the command line's files load, ends it, names the files
# it did not open and lets the next start be the running editor; a quit signal while the first-run backup
# notice is up names the command line's files; a plain start right after a quit signal becomes the
# running editor once the ending one lets its lock go; the window manager's close met while a second
# start's many files open stops taking files at once; the connection to the display cut (xdotool
# windowkill) ends the run with an error code and names the files not opened.
#   e2e_ending.sh <Vell> <output folder>
# Exit 77 (skipped) when Xvfb, xdotool, openbox, xprop or ImageMagick's convert are missing.
set -uo pipefail

vell="$(realpath "$1")"
out="$2"

. "$(dirname "$0")/../../support/e2e_lib.sh"

if [ "${E2E_INNER:-}" != 1 ]; then
    e2e_outer_setup openbox xprop convert
    mkdir -p "$out" "$XDG_CONFIG_HOME/QUARROW"
    e2e_run_inner "$0" "$@"
fi

conf="$XDG_CONFIG_HOME/QUARROW/Vell.conf"
# A chosen backup folder keeps the first-start notice away.
settled_config() { printf '[Common]\nAllowMultiInst=0\nBackupFolder=%s\n' "$HOME/backup" >"$conf"; }
settled_config

openbox >/dev/null 2>&1 & wm=$!
others=()
cleanup() {
    local p
    for p in "${others[@]}" ${pid:-} $wm; do kill -KILL "$p" 2>/dev/null; done
}
trap cleanup EXIT
eventually 30 wm_ready || fail "the window manager did not start"

ended() { ! kill -0 "$1" 2>/dev/null; }
ends_with() { # pid, status, what
    eventually 60 ended "$1" || fail "$3 did not end within 60 s"
    local status=0
    wait "$1" || status=$?
    [ "$status" = "$2" ] || fail "$3 ended with status $status instead of $2"
}
not_opened() { grep -qxF "$1 was not opened: the editor was closing." "$2"; }
# The next start is the running editor (the one before let the lock go): it shows its window; then it is
# ended by SIGTERM.
next_start_runs() { # what
    local next
    "$vell" 2>/dev/null & next=$!
    others+=("$next")
    [ -n "$(window_of "$next")" ] || fail "the start after $1 did not become the running editor"
    kill -TERM "$next"
    ends_with "$next" 143 "the editor started after $1"
}

mkdir -p "$HOME/s" "$HOME/big"
convert -size 64x48 xc:'#E0107A' "$HOME/s/cal.png" || fail "no small picture"
convert -size 4000x4000 -depth 8 gradient:'#E0107A'-'#10E0B0' "$HOME/big/big1.png" || fail "no large picture"
for n in 2 3 4 5 6; do cp "$HOME/big/big1.png" "$HOME/big/big$n.png"; done
lost="The editor's window was destroyed by another program: the editor ends."

# ---- the main window destroyed by another client, idle ----
"$vell" "$HOME/s/cal.png" 2>"$HOME/idle.err" & pid=$!
id="$(window_of "$pid")"
[ -n "$id" ] || fail "the main window did not appear"
xdotool windowclose "$id"
ends_with "$pid" 1 "the editor whose window was destroyed"
pid=""
grep -qxF "$lost" "$HOME/idle.err" || { cat "$HOME/idle.err"; fail "the loss of the window was not said"; }
next_start_runs "the editor whose window was destroyed"
echo "window destroyed while idle: ended, said why, and let the lock go"

# ---- destroyed while the command line's files load ----
"$vell" "$HOME"/big/big*.png 2>"$HOME/loads.err" & pid=$!
id="$(window_of "$pid")"
[ -n "$id" ] || fail "the main window did not appear (loads)"
xdotool windowclose "$id"
ends_with "$pid" 1 "the editor whose window was destroyed during its loads"
pid=""
unopened=0
for n in 2 3 4 5 6; do not_opened "$HOME/big/big$n.png" "$HOME/loads.err" && unopened=$((unopened + 1)); done
[ "$unopened" -gt 0 ] || { cat "$HOME/loads.err"; fail "the files not opened were not named"; }
next_start_runs "the editor destroyed during its loads"
echo "window destroyed during the loads: ended, $unopened files named as not opened"

# ---- the connection to the display cut (a window killer, a desktop's force quit) ----
# Idle: the loss is said, the lock goes, the run ends with an error code.
display_lost="The editor lost its connection to the display: the editor ends."
"$vell" "$HOME/s/cal.png" 2>"$HOME/cut.err" & pid=$!
id="$(window_of "$pid")"
[ -n "$id" ] || fail "the main window did not appear (cut while idle)"
xdotool windowkill "$id"
ends_with "$pid" 1 "the editor whose display connection was cut"
pid=""
grep -qxF "$display_lost" "$HOME/cut.err" || { cat "$HOME/cut.err"; fail "the lost connection was not said"; }
next_start_runs "the editor whose display connection was cut"
echo "display connection cut while idle: said, and the lock let go"

# With files queued: the command line's files still loading and a second start's files handed over behind
# them; every file not opened is named.
for n in 1 2 3 4 5; do cp "$HOME/s/cal.png" "$HOME/s/q$n.png"; done
"$vell" "$HOME"/big/big*.png 2>"$HOME/cutq.err" & pid=$!
id="$(window_of "$pid")"
[ -n "$id" ] || fail "the main window did not appear (cut with files queued)"
"$vell" "$HOME"/s/q*.png 2>/dev/null || fail "the hand-over of 5 files failed"
xdotool windowkill "$id"
ends_with "$pid" 1 "the editor cut off with files queued"
pid=""
grep -qxF "$display_lost" "$HOME/cutq.err" || { cat "$HOME/cutq.err"; fail "the lost connection was not said (queued)"; }
for n in 1 2 3 4 5; do
    not_opened "$HOME/s/q$n.png" "$HOME/cutq.err" || { cat "$HOME/cutq.err"; fail "q$n.png handed over was not named"; }
done
unopened=0
for n in 2 3 4 5 6; do not_opened "$HOME/big/big$n.png" "$HOME/cutq.err" && unopened=$((unopened + 1)); done
[ "$unopened" -gt 0 ] || { cat "$HOME/cutq.err"; fail "the command line's files not opened were not named"; }
next_start_runs "the editor cut off with files queued"
echo "display connection cut with files queued: 5 handed-over and $unopened command-line files named"

# ---- a quit signal while the first-run backup notice is up ----
printf '[Common]\nAllowMultiInst=0\n' >"$conf"
"$vell" "$HOME/s/cal.png" "$HOME/big/big1.png" 2>"$HOME/notice.err" & pid=$!
notice() { [ -n "$(xdotool search --all --onlyvisible --pid "$pid" --name "^Backup$" 2>/dev/null)" ]; }
eventually 30 notice || fail "the first-run backup notice did not show"
kill -TERM "$pid"
ends_with "$pid" 143 "the editor signalled during its first-run notice"
pid=""
for f in "$HOME/s/cal.png" "$HOME/big/big1.png"; do
    not_opened "$f" "$HOME/notice.err" || { cat "$HOME/notice.err"; fail "$f was not named as not opened"; }
done
settled_config
echo "quit signal during the first-run notice: both files of the command line named"

# ---- a plain start right after a quit signal ----
"$vell" "$HOME"/big/big*.png 2>/dev/null & pid=$!
[ -n "$(window_of "$pid")" ] || fail "the main window did not appear (plain start)"
kill -TERM "$pid"
"$vell" 2>/dev/null & plain=$!
others+=("$plain")
ends_with "$pid" 143 "the editor ended by SIGTERM"
pid=""
[ -n "$(window_of "$plain")" ] || fail "the plain start right after a quit signal did not become the running editor"
kill -TERM "$plain"
ends_with "$plain" 143 "the plain start that became the editor"
echo "plain start right after a quit signal: became the running editor"

# ---- the window manager's close met while a second start's files open ----
# A second start hands over 60 small files; the first opens them one by one. The close (Alt+F4) comes
# while they open: it is met between two files, so the start that comes after the window has gone is the
# running editor itself, and every file of the hand-over is opened once or named.
for n in $(seq -w 1 60); do cp "$HOME/s/cal.png" "$HOME/s/h$n.png"; done
"$vell" 2>"$HOME/burst.err" & pid=$!
id="$(window_of "$pid")"
[ -n "$id" ] || fail "the main window did not appear (burst)"
"$vell" "$HOME"/s/h*.png 2>/dev/null || fail "the hand-over of 60 files failed"
close_by_wm "$id"
ends_with "$pid" 0 "the editor closed while a hand-over's files opened"
pid=""
named="$(grep -c ' was not opened: the editor was closing\.$' "$HOME/burst.err")"
# Had the close been met only after every file, none would be named.
[ "$named" -gt 0 ] || fail "the close was met only after all 60 files had opened"
next_start_runs "the editor closed during a hand-over"
echo "closed while a hand-over's files opened: ended, $named of 60 files named as not opened"
echo "all checks passed"
