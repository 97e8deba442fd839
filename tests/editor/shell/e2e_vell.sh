#!/usr/bin/env bash
# The editor under a real X server, as a user meets it: start with a fixture image, main window, screenshot
# showing the image's pixels at 100 % in its document window, a second start
# with AllowMultiInst on (both run) and off (the files go to the first, the second ends), quit through
# the File menu, check the settings and that the work folder is gone, that the next start comes back
# where the window was, that SIGTERM while a box waits still ends it cleanly, and that SIGTERM with
# unsaved work ends it without a question after writing a copy of each image: copies of editors side by
# side never replace each other or an earlier run's, and an autosave folder that cannot be written
# passes the copy on to the backup folder, and that SIGTERM while a second start's many large files
# open still keeps the changed picture. SIGTERM ends the editor by that signal (status 143).
#   e2e_vell.sh <Vell> <output folder> [<docs folder>]
# Exit 77 (skipped) when Xvfb, xdotool or ImageMagick's import are missing. With
# VELL_UPDATE_SCREENSHOTS=1 the screenshot is copied into the docs folder.
set -uo pipefail

vell="$(realpath "$1")"
out="$2"
docs="${3:-}"

. "$(dirname "$0")/../../support/e2e_lib.sh"

if [ "${E2E_INNER:-}" != 1 ]; then
    e2e_outer_setup import convert
    mkdir -p "$out" "$XDG_CONFIG_HOME/QUARROW"
    # A chosen backup folder keeps the first-start notice away; several instances allowed at first.
    printf '[Common]\nAllowMultiInst=1\nBackupFolder=%s\n' "$scratch/backup" > "$XDG_CONFIG_HOME/QUARROW/Vell.conf"
    e2e_run_inner "$0" "$@"
fi

conf="$XDG_CONFIG_HOME/QUARROW/Vell.conf"
data="$XDG_DATA_HOME/Orvandel/Vellumar"

windows() { xdotool search --onlyvisible --name "^Vellumar ver\." 2>/dev/null; }

# The first visible window whose title matches, waited for up to 10 s; empty when none came.
find_window() { # title pattern
    local found=""
    for _ in $(seq 50); do
        found="$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1)"
        [ -n "$found" ] && break
        sleep 0.2
    done
    echo "$found"
}

# Whether the editor $pid (or the one given) has ended within the given seconds.
ends_within() { # seconds [pid]
    local which="${2:-$pid}"
    for _ in $(seq $(($1 * e2e_scale * 5))); do
        kill -0 "$which" 2>/dev/null || return 0
        sleep 0.2
    done
    ! kill -0 "$which" 2>/dev/null
}

# Waits for the editor that was ended by SIGTERM; fails unless the signal ended it (status 143).
ended_by_term() { # pid, what
    local status=0
    wait "$1" || status=$?
    [ "$status" = 143 ] || fail "$2 ended with status $status on SIGTERM instead of by the signal (143)"
}

# SIGTERM to the editor $pid while a box of its own is up: it ends by the signal within 5 s and leaves no
# work folder.
term_while_box_is_up() { # what
    [ -n "$(find_window "^Vellumar$")" ] || fail "no box came up: $1"
    kill -TERM "$pid"
    ends_within 5 || fail "SIGTERM did not end $1 within 5 s"
    ended_by_term "$pid" "$1"
    pid=""
    if ls -d "$data"/work_* >/dev/null 2>&1; then fail "a work folder was left behind by $1"; fi
}

# A setting of [Common] in the settings file, while no editor runs.
set_common() { # key, value
    sed -i "/^$1=/d" "$conf"
    sed -i "/^\[Common\]/a $1=$2" "$conf"
}

# Leaves unsaved work in the editor window $1 of the editor $2: with "new", in a new picture made first
# through Ctrl+N; else in the picture it shows. All of it is selected and cleared. The keys go once a menu
# opened just before has shown and closed, so the new picture's window has taken the keyboard back from
# the New dialog, and the work is done once a menu opened after the keys has shown: the editor takes its
# keys in order.
change_in() { # window, pid, [new]
    local id="$1" pid="$2" dialog
    # No window manager runs here: the keyboard goes where it is put, and stays.
    xdotool windowfocus --sync "$id"
    if [ "${3:-}" = new ]; then
        xdotool key ctrl+n
        dialog="$(find_window "^New$")"
        [ -n "$dialog" ] || fail "Ctrl+N did not show the New dialog"
        xdotool windowfocus --sync "$dialog" key Return
        eventually 10 eval '[ -z "$(xdotool search --onlyvisible --name "^New$" 2>/dev/null)" ]' ||
            fail "the New dialog stayed"
    fi
    menu_item e Escape
    eventually 20 windows_gone "$e2e_open_menu" || fail "the Edit menu did not close"
    xdotool key ctrl+a Delete
    menu_item e Escape
    eventually 20 windows_gone "$e2e_open_menu" || fail "the Edit menu did not close"
}

wait_windows() { # count, seconds
    for _ in $(seq $(($2 * 5))); do
        [ "$(windows | wc -l)" -eq "$1" ] && return 0
        sleep 0.2
    done
    return 1
}

# A fixture of two colours no part of the window uses: 24 x 16 pink, then 16 x 16 teal to its right.
convert -size 24x16 xc:'#E0107A' -size 16x16 xc:'#10E0B0' +append "$HOME/fixture.png" || fail "no fixture"
"$vell" "$HOME/fixture.png" & pid=$!
wait_windows 1 30 || fail "the main window did not appear"
id="$(windows | head -1)"
ls -d "$data"/work_* >/dev/null 2>&1 || fail "no work folder while the editor runs"
# The image is on screen at 100 % (the panels' thumbnails show the colours too, smaller): one block of
# each colour at its size, teal right beside pink. The window paints when it gets to it: screenshots
# until it has.
blocks_of() { # colour, size: the positions of the blocks of that size
    convert "$out/vell.png" -fill black +opaque "$1" -fill white -opaque "$1" \
        -define connected-components:verbose=true -connected-components 4 null: 2>/dev/null |
        awk -v size="$2" '$NF ~ /255,255,255|gray\(255\)/ && $2 ~ "^"size"\\+" { sub("^"size"\\+", "", $2); print $2 }'
}
painted() {
    import -window "$id" "$out/vell.png" 2>/dev/null || return 1
    colours="$(convert "$out/vell.png" -format %k info:)"
    pink="$(blocks_of '#E0107A' 24x16)"
    teal="$(blocks_of '#10E0B0' 16x16)"
    [ "${colours:-0}" -gt 20 ] && [ "$(echo "$pink" | grep -c .)" = 1 ] && [ "$(echo "$teal" | grep -c .)" = 1 ]
}
eventually 30 painted
echo "screenshot: $out/vell.png (${colours:-no} colours)"
[ "${colours:-0}" -gt 20 ] || fail "the screenshot is nearly blank (${colours:-no} colours)"
echo "image on screen: pink at ${pink:-nowhere}, teal at ${teal:-nowhere}"
[ "$(echo "$pink" | grep -c .)" = 1 ] || fail "the pink part is not shown once at 100 %"
[ "$(echo "$teal" | grep -c .)" = 1 ] || fail "the teal part is not shown once at 100 %"
IFS=+ read -r px py <<<"$pink"
[ "$teal" = "$((px + 24))+$py" ] || fail "the teal part is not right of the pink one"
if [ "${VELL_UPDATE_SCREENSHOTS:-}" = 1 ] && [ -n "$docs" ]; then cp "$out/vell.png" "$docs/vell.png"; fi

# AllowMultiInst on: a second editor runs beside the first; SIGTERM closes it as the menu would.
"$vell" & second=$!
wait_windows 2 30 || fail "a second editor did not start with AllowMultiInst on"
kill -TERM "$second"
ended_by_term "$second" "the second editor"
wait_windows 1 10 || fail "the second window stayed"

# AllowMultiInst off: a second start hands its file to the first and ends at once.
sed -i 's/^AllowMultiInst=1/AllowMultiInst=0/' "$conf"
touch "$HOME/picture.png"
(cd "$HOME" && timeout 20 "$vell" picture.png) || fail "the hand-over start did not end by itself"
[ "$(windows | wc -l)" -eq 1 ] || fail "the hand-over start opened a window"
# The first editor took the file: it answers in a box until document windows exist.
box="$(find_window "^Vellumar$")"
[ -n "$box" ] || fail "the running editor did not take the handed-over file"
xdotool windowfocus --sync "$box" key Return
eventually 20 eval '[ -z "$(xdotool search --onlyvisible --name "^Vellumar$" 2>/dev/null)" ]' ||
    fail "the box of the handed-over file stayed"
# A second start waiting on an editor that does not answer (stopped) ends at once on SIGTERM, by the signal.
kill -STOP "$pid"
# Stopped once each of its threads has come to the signal, which on a loaded machine is a while later.
all_stopped() {
    local t
    for t in /proc/"$pid"/task/*/stat; do [ "$(sed 's/.*) //' "$t" | cut -c1)" = T ] || return 1; done
}
eventually 20 all_stopped || fail "SIGSTOP did not stop the editor"
(cd "$HOME" && exec "$vell" picture.png) & second=$!
sleep 1
kill -TERM "$second"
ends_within 5 "$second" || fail "SIGTERM did not end a second start waiting on a stopped editor within 5 s"
ended_by_term "$second" "the second start waiting on a stopped editor"
kill -CONT "$pid"

# Move and size the window as a user would, then quit through the File menu.
xdotool windowmove --sync "$id" 130 90 windowsize --sync "$id" 900 560
moved() { [ "$(geometry "$id")" = "130,90 900x560 " ]; }
eventually 20 moved || fail "the window did not take its new place: $(geometry "$id")"
placed="$(geometry "$id")"
echo "placed at: $placed"
quit_through_menu editor

grep -q '^FormMainWinPlace=2C000000' "$conf" || fail "no window placement in the settings"
grep -q '^DockLayout=' "$conf" || fail "no toolbar layout in the settings"
grep -q '^DefWidth=' "$conf" || fail "the settings were not written"
if ls -d "$data"/work_* >/dev/null 2>&1; then fail "a work folder was left behind"; fi

# The next start comes back where the window was.
"$vell" & pid=$!
wait_windows 1 30 || fail "the main window did not appear on the second start"
id="$(windows | head -1)"
placed_again() { [ "$(geometry "$id")" = "$placed" ]; }
eventually 20 placed_again || fail "placement not restored: $(geometry "$id")instead of $placed"

# Ending the session (SIGTERM) while the editor waits in a box still saves and cleans up.
(cd "$HOME" && timeout 20 "$vell" picture.png) || fail "the second hand-over start did not end by itself"
term_while_box_is_up "the editor waiting in the box of a handed-over file"

# SIGTERM with unsaved work: three new images, each selected whole and cleared. The editor ends within
# 5 s without a question, after writing a copy of each where autosave writes (no autosave folder is
# set: the backup folder) and naming each copy on standard error.
err="$HOME/term.err"
backup="$(sed -n 's/^BackupFolder=//p' "$conf")"
"$vell" 2>"$err" & pid=$!
wait_windows 1 30 || fail "the main window did not appear for the SIGTERM check"
id="$(windows | head -1)"
for n in 1 2 3; do
    change_in "$id" "$pid" new
done
start=$SECONDS
kill -TERM "$pid"
ends_within 5 || fail "SIGTERM with unsaved work did not end the editor within 5 s"
ended_by_term "$pid" "the editor with unsaved work"
pid=""
echo "SIGTERM with three unsaved images: ended after $((SECONDS - start)) s"
cat "$err"
named="$(grep -c '^Unsaved changes of .* were written to ' "$err")"
[ "$named" = 3 ] || fail "standard error names $named copies instead of 3"
while read -r copy; do
    [ -s "$copy" ] || fail "the named copy $copy is missing or empty"
    case "$copy" in "$backup/"*) ;; *) fail "the copy $copy is not in the backup folder $backup" ;; esac
done < <(sed -n 's/^Unsaved changes of .* were written to //p' "$err")

# Editors side by side (several instances allowed) with unsaved work, two on the same file and two with
# an untitled picture each, ended by one SIGTERM each at the same moment: every editor names its copy,
# and the four copies are four files. A second round keeps the first round's copies.
auto="$HOME/auto"
set_common AllowMultiInst 1
set_common AutoSaveFolder "$auto"
cp "$HOME/fixture.png" "$HOME/shared.png"
rescue_round() { # round
    local pids=() n
    for n in 1 2 3 4; do
        if [ "$n" -le 2 ]; then "$vell" "$HOME/shared.png" 2>"$HOME/round$1.$n.err" & else "$vell" 2>"$HOME/round$1.$n.err" & fi
        pids+=($!)
    done
    # Every window first: by then the two on the file have read it.
    local wins=()
    for n in 1 2 3 4; do
        wins+=("$(window_of "${pids[$((n - 1))]}")")
        [ -n "${wins[$((n - 1))]}" ] || fail "editor $n of round $1 did not show its window"
    done
    for n in 1 2 3 4; do
        if [ "$n" -le 2 ]; then change_in "${wins[$((n - 1))]}" "${pids[$((n - 1))]}"
        else change_in "${wins[$((n - 1))]}" "${pids[$((n - 1))]}" new; fi
    done
    kill -TERM "${pids[@]}"
    for n in 1 2 3 4; do
        ends_within 5 "${pids[$((n - 1))]}" || fail "editor $n of round $1 did not end within 5 s of SIGTERM"
        ended_by_term "${pids[$((n - 1))]}" "editor $n of round $1"
        [ "$(grep -c " were written to $auto/" "$HOME/round$1.$n.err")" = 1 ] ||
            fail "editor $n of round $1 does not name one copy in $auto: $(cat "$HOME/round$1.$n.err")"
    done
    cat "$HOME"/round"$1".*.err
}
rescue_round 1
first="$(cd "$auto" && md5sum ./*)"
[ "$(ls "$auto" | wc -l)" = 4 ] || fail "round 1 left $(ls "$auto" | wc -l) copies instead of 4: $(ls "$auto")"
rescue_round 2
[ "$(ls "$auto" | wc -l)" = 8 ] || fail "round 2 left $(ls "$auto" | wc -l) copies in all instead of 8: $(ls "$auto")"
(cd "$auto" && echo "$first" | md5sum -c --quiet) || fail "round 2 changed a copy of round 1"
named="$(sed -n 's/^Unsaved changes of .* were written to //p' "$HOME"/round*.err | sort -u | wc -l)"
[ "$named" = 8 ] || fail "the copies of both rounds are named $named times instead of 8 different files"
ls "$auto"

# An autosave folder that cannot be written (a removed disk): the copy goes to the backup folder, named,
# after a line that says why the autosave folder did not take it, and nothing else is said (autosave on
# closing is on, but the copy holds the work already).
set_common AutoSaveFolder /proc/vell-no-such-disk/auto
set_common AutoSaveUntil 1000
set_common AutoSaveClosing 1
"$vell" 2>"$err" & pid=$!
id="$(window_of "$pid")"
[ -n "$id" ] || fail "the main window did not appear for the unwritable autosave folder"
change_in "$id" "$pid" new
kill -TERM "$pid"
ends_within 5 || fail "SIGTERM with an unwritable autosave folder did not end the editor within 5 s"
ended_by_term "$pid" "the editor with an unwritable autosave folder"
pid=""
cat "$err"
copy="$(sed -n 's/^Unsaved changes of .* were written to //p' "$err")"
case "$copy" in "$backup/"*) ;; *) fail "the copy ($copy) is not in the backup folder $backup" ;; esac
[ -s "$copy" ] || fail "the named copy $copy is missing or empty"
grep -q "^The copy of .* could not go to /proc/vell-no-such-disk/auto: No such file or directory\$" "$err" ||
    fail "standard error does not say why the autosave folder did not take the copy: $(cat "$err")"
# (The leak checker's list of suppressions, which a sanitizer build prints at its end, is not the program's.)
[ "$(sed '/^-\{20,\}$/,$d' "$err" | wc -l)" = 2 ] || fail "more than the copy and why is said on standard error: $(cat "$err")"
set_common AutoSaveUntil 0

# A file on the command line that cannot be opened (as the browser's "Open with" hands one over): its
# box is up when SIGTERM comes; the editor ends by the signal within 5 s and leaves no work folder.
set_common AutoSaveFolder ""
"$vell" "$HOME/missing.png" 2>"$err" & pid=$!
term_while_box_is_up "the editor in the box of a file on its command line"

# A logout while a second start's many large files open: the editor with a changed picture stops after
# the file it is reading, writes the picture's copy and names it, well before a watchdog would end it.
set_common AllowMultiInst 0
set_common AutoSaveFolder "$HOME/auto_many"
mkdir -p "$HOME/many"
convert -size 4000x4000 -depth 8 gradient:'#E0107A'-'#10E0B0' "$HOME/many/big01.png" || fail "no large picture"
for n in $(seq -w 2 40); do cp "$HOME/many/big01.png" "$HOME/many/big$n.png"; done
"$vell" 2>"$err" & pid=$!
id="$(window_of "$pid")"
[ -n "$id" ] || fail "the main window did not appear for the hand-over of many files"
change_in "$id" "$pid" new
(cd "$HOME/many" && exec "$vell" big*.png) >/dev/null 2>&1 & second=$!
sleep 3
start=$SECONDS
kill -TERM "$pid"
ends_within 10 || fail "SIGTERM while handed-over files opened did not end the editor within 10 s"
ended_by_term "$pid" "the editor opening handed-over files"
pid=""
echo "SIGTERM while 40 handed-over files opened: ended after $((SECONDS - start)) s"
# The waiting second start is no part of this check.
kill -KILL "$second" 2>/dev/null
wait "$second" 2>/dev/null
cat "$err"
copy="$(sed -n 's/^Unsaved changes of .* were written to //p' "$err")"
case "$copy" in "$HOME/auto_many/"*) ;; *) fail "the changed picture's copy is not named in $HOME/auto_many: $copy" ;; esac
[ -s "$copy" ] || fail "the named copy $copy is missing or empty"
echo "all checks passed"
