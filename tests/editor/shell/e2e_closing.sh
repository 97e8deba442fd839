#!/usr/bin/env bash
# The editor closed while it is busy, with one editor allowed, under a real X server and window manager:
# closed by the window manager (Alt+F4) while the files of its command line load, it ends, names the files
# it did not open, and lets the next start be the running editor; and starts that hand files over while
# it closes (by the window manager, or by SIGTERM as a logout ends it): every file opens exactly once, in
# the closing editor or in the start that became the running editor, or is named on the closing editor's
# standard error. Which files a process opens is watched with inotify.
#   e2e_closing.sh <Vell> <output folder>
# Exit 77 (skipped) when Xvfb, xdotool, openbox, xprop or ImageMagick's convert are missing.
set -uo pipefail

vell="$(realpath "$1")"
out="$2"

. "$(dirname "$0")/../../support/e2e_lib.sh"

if [ "${E2E_INNER:-}" != 1 ]; then
    e2e_outer_setup openbox xprop convert
    mkdir -p "$out" "$XDG_CONFIG_HOME/QUARROW"
    # A chosen backup folder keeps the first-start notice away.
    printf '[Common]\nAllowMultiInst=0\nBackupFolder=%s\n' "$scratch/backup" > "$XDG_CONFIG_HOME/QUARROW/Vell.conf"
    e2e_run_inner "$0" "$@"
fi

# Its own default configuration (the scratch home has none): Alt+F4 closes the active window.
openbox >/dev/null 2>&1 & wm=$!
watcher=""
starts=()
cleanup() {
    local p
    for p in "${starts[@]}" $watcher ${pid:-} $wm; do kill -KILL "$p" 2>/dev/null; done
}
trap cleanup EXIT
eventually 30 wm_ready || fail "the window manager did not start"

# A box of the process $1 ("Vellumar" alone is the caption of its message boxes).
box_of() { xdotool search --all --onlyvisible --pid "$1" --name "^Vellumar$" 2>/dev/null | head -1; }
ended() { ! kill -0 "$1" 2>/dev/null; }
# Waits for the editor $1 to end within 60 s; fails unless it ended with status $2.
ends_with() { # pid, status, what
    eventually 60 ended "$1" || fail "$3 did not end within 60 s"
    local status=0
    wait "$1" || status=$?
    [ "$status" = "$2" ] || fail "$3 ended with status $status instead of $2"
}
not_opened() { # file, error output: whether the file is named as not opened
    grep -qxF "$1 was not opened: the editor was closing." "$2"
}

# ---- closed while the command line's files load ----
mkdir -p "$HOME/big"
convert -size 4000x4000 -depth 8 gradient:'#E0107A'-'#10E0B0' "$HOME/big/big1.png" || fail "no large picture"
for n in 2 3 4 5 6; do cp "$HOME/big/big1.png" "$HOME/big/big$n.png"; done
"$vell" "$HOME"/big/big*.png 2>"$HOME/loads.err" & pid=$!
id="$(window_of "$pid")"
[ -n "$id" ] || fail "the main window did not appear"
# The window shows before the first load; the close comes while the files load.
close_by_wm "$id"
ends_with "$pid" 0 "the editor closed while its command line's files loaded"
pid=""
cat "$HOME/loads.err"
unopened=0
for n in 2 3 4 5 6; do not_opened "$HOME/big/big$n.png" "$HOME/loads.err" && unopened=$((unopened + 1)); done
[ "$unopened" -gt 0 ] || fail "the close did not come while the files loaded: nothing was named as not opened"
echo "closed during the loads: ended, $unopened files named as not opened"
# The lock went with it: the next start is the running editor (it would end at once handing its file to
# an editor that no longer takes files).
"$vell" "$HOME/big/big1.png" 2>/dev/null & pid=$!
[ -n "$(window_of "$pid")" ] || fail "the start after the closed editor did not become the running editor"
kill -TERM "$pid"
ends_with "$pid" 143 "the next editor"
pid=""

# ---- starts that hand files over while the editor closes ----
mkdir -p "$HOME/w" "$HOME/s"
# The first editor's own pictures take a while to load, so that files handed over wait behind them.
convert -size 2500x2500 -depth 8 gradient:'#E0107A'-'#10E0B0' "$HOME/w/w01.png" || fail "no picture"
for n in $(seq -w 2 10); do cp "$HOME/w/w01.png" "$HOME/w/w$n.png"; done
convert -size 64x48 xc:'#E0107A' "$HOME/s/cal.png" || fail "no small picture"
for n in $(seq -w 1 20); do cp "$HOME/s/cal.png" "$HOME/s/s$n.png"; done
# Prints the name of each file of the folder as it is opened, after "ready" once it watches. Closes are
# watched too: the kernel merges an event into an identical one still unread, and an open and a close
# between two opens keep them apart.
watch_opens() { # folder
    exec /usr/bin/python3 -u - "$1" <<'PY'
import ctypes, os, struct, sys
libc = ctypes.CDLL(None, use_errno=True)
fd = libc.inotify_init()
IN_CLOSE_NOWRITE, IN_OPEN = 0x10, 0x20
if fd < 0 or libc.inotify_add_watch(fd, sys.argv[1].encode(), IN_OPEN | IN_CLOSE_NOWRITE) < 0:
    sys.exit("inotify: " + os.strerror(ctypes.get_errno()))
print("ready")
while True:
    data = os.read(fd, 65536)
    at = 0
    while at < len(data):
        wd, mask, cookie, size = struct.unpack_from("iIII", data, at)
        name = data[at + 16:at + 16 + size].rstrip(b"\0").decode(errors="replace")
        at += 16 + size
        if name and mask & IN_OPEN:
            print(name)
PY
}
for how in wm term; do
    opens="$HOME/opens.$how"
    watch_opens "$HOME/s" >"$opens" & watcher=$!
    eventually 30 grep -qx ready "$opens" || fail "the inotify watcher did not start"
    # cal.png comes first: by the close its load is done, and it tells how often one load opens a file.
    "$vell" "$HOME/s/cal.png" "$HOME"/w/w*.png 2>"$HOME/first.$how.err" & pid=$!
    id="$(window_of "$pid")"
    [ -n "$id" ] || fail "the main window did not appear ($how)"
    eventually 30 grep -qx cal.png "$opens" || fail "the first editor did not open its first file ($how)"
    # Twenty starts 20 ms apart; the close comes after the tenth.
    starts=()
    for n in $(seq -w 1 20); do
        "$vell" "$HOME/s/s$n.png" 2>"$HOME/s$n.$how.err" &
        starts+=($!)
        if [ "$n" = 10 ]; then
            if [ "$how" = wm ]; then close_by_wm "$id"; else kill -TERM "$pid"; fi
        fi
        sleep 0.02
    done
    if [ "$how" = wm ]; then ends_with "$pid" 0 "the editor closed by the window manager"; else ends_with "$pid" 143 "the editor ended by SIGTERM"; fi
    pid=""
    # Each start ends, having handed its file over (0), or is the running editor now; one that could not
    # hand over says so in a box.
    settled() {
        local p
        for p in "${starts[@]}"; do
            ended "$p" || [ -n "$(xdotool search --all --onlyvisible --pid "$p" 2>/dev/null)" ] || return 1
        done
    }
    eventually 60 settled || fail "a start neither ended nor showed a window ($how)"
    # The editors that took over (at most one holds the lock at a time) open what they were handed from
    # their loop: they are ended once the files they took are open, then every start is done.
    # An editor shows its main window; a start that shows anything else is on its way to its box (on a busy
    # machine the box may take a moment to show after a first window of the start's has).
    running=() boxed=()
    for i in "${!starts[@]}"; do
        p="${starts[$i]}"
        ended "$p" && continue
        if [ -z "$(window_of "$p" 1)" ] && eventually 30 eval '[ -n "$(box_of "$p")" ] || ended "$p"'; then
            ended "$p" && continue
            boxed+=("s$(printf %02d $((i + 1))).png")
            kill -KILL "$p"
        else
            running+=("$p")
        fi
    done
    [ "${#running[@]}" -le 1 ] || fail "${#running[@]} editors run at once with one editor allowed ($how)"
    cal="$(grep -cx cal.png "$opens")"
    not_opened "$HOME/s/cal.png" "$HOME/first.$how.err" && fail "cal.png was named though it had opened ($how)"
    # Every file handed over is opened once or named: opened files see as many opens as cal.png did, named
    # ones none; only SIGTERM stops a load under way (the file is named), so one named file may have been
    # opened then.
    accounted() {
        local n name count stopped=0
        for n in $(seq -w 1 20); do
            name="s$n.png"
            count="$(grep -cx "$name" "$opens")"
            case " ${boxed[*]} " in *" $name "*) continue ;; esac
            if not_opened "$HOME/s/$name" "$HOME/first.$how.err"; then
                [ "$count" = 0 ] && continue
                [ "$how" = term ] && [ "$count" -le "$cal" ] || return 1
                stopped=$((stopped + 1))
            else
                [ "$count" = "$cal" ] || return 1
            fi
        done
        [ "$stopped" -le 1 ]
    }
    eventually 60 accounted || {
        for n in $(seq -w 1 20); do
            echo "s$n.png: $(grep -cx "s$n.png" "$opens") opens (cal.png: $cal)$(not_opened "$HOME/s/s$n.png" "$HOME/first.$how.err" && echo ", named")"
        done
        cat "$HOME/first.$how.err"
        fail "a file handed over was neither opened once nor named ($how)"
    }
    for p in "${running[@]}"; do
        kill -TERM "$p"
        ends_with "$p" 143 "the editor that took over ($how)"
    done
    for p in "${starts[@]}"; do
        ended "$p" || fail "a start is still running ($how)"
        wait "$p" 2>/dev/null
    done
    named="$(grep -c ' was not opened: the editor was closing\.$' "$HOME/first.$how.err")"
    echo "closed ($how) while 20 starts came: each file opened (one load opens it $cal times) or named:"
    for n in $(seq -w 1 20); do
        echo -n " s$n:$(grep -cx "s$n.png" "$opens")$(not_opened "$HOME/s/s$n.png" "$HOME/first.$how.err" && echo -n N)"
    done
    echo
    echo "  $named files named, ${#running[@]} editor took over, ${#boxed[@]} starts said in a box that their files were not taken"
    kill "$watcher" 2>/dev/null
    wait "$watcher" 2>/dev/null
    watcher=""
    starts=()
done
echo "all checks passed"
