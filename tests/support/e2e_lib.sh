# Shared by the end-to-end scripts that drive a program under a real X server; sourced, not run.
# The calling script sets $pid while its program runs, and $id to the window it drives.

# Outside the X server: skip (exit 77) unless every tool is there, make a scratch home with its XDG
# folders (exported, removed on exit). The caller then adds its own fixtures and calls e2e_run_inner.
e2e_outer_setup() { # tools...
    local tool
    for tool in Xvfb xdotool "$@"; do
        if ! command -v "$tool" >/dev/null 2>&1; then
            echo "SKIP: $tool is not installed (scripts/setup.sh installs it)"
            exit 77
        fi
    done
    scratch="$(mktemp -d)"
    trap 'rm -rf "$scratch"' EXIT
    export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data"
    export XDG_RUNTIME_DIR="$scratch/run"
    mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
    chmod 700 "$XDG_RUNTIME_DIR"
    unset QT_QPA_PLATFORM WAYLAND_DISPLAY
}

# Runs the calling script again inside a new X server and ends with its status. The server picks a free
# display itself and names it once it takes connections (-displayfd): with xvfb-run -a, runs started at
# the same moment can pick one number, and a test then meets another test's server and windows. It never
# resets when its last client leaves (-noreset): a program started while it resets would be turned away.
e2e_run_inner() { # script, arguments...
    local display_file="$scratch/display" display="" xvfb="" status try
    trap 'kill "$xvfb" 2>/dev/null; rm -rf "$scratch"' EXIT
    trap 'exit 143' TERM INT HUP
    # A server that came up but takes no client (its display met another server's) is replaced.
    for try in 1 2 3 4 5; do
        : >"$display_file"
        Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$display_file" 2>"$scratch/xvfb.log" &
        xvfb=$!
        display=""
        for _ in $(seq 600); do
            display="$(head -n 1 "$display_file")"
            [ -n "$display" ] && break
            kill -0 "$xvfb" 2>/dev/null || break
            sleep 0.1
        done
        [ -n "$display" ] && DISPLAY=":$display" xdotool getdisplaygeometry >/dev/null 2>&1 && break
        echo "the X server of try $try takes no client (display :${display:-none})"
        kill "$xvfb" 2>/dev/null
        wait "$xvfb" 2>/dev/null
        display=""
    done
    if [ -z "$display" ]; then
        cat "$scratch/xvfb.log"
        echo "FAIL: the X server did not start"
        exit 1
    fi
    DISPLAY=":$display" E2E_INNER=1 bash "$@"
    status=$?
    if [ "$status" -ne 0 ] && [ "$status" -ne 77 ]; then
        # What the server says, for a failure that lies with it.
        kill -0 "$xvfb" 2>/dev/null || echo "the X server on :$display has ended"
        cat "$scratch/xvfb.log"
    fi
    exit "$status"
}

# Runs a check again and again until it passes, for at most the given seconds: what a program shows
# comes when it comes (sooner or later on a loaded machine), so tests wait for it, never for a fixed time.
# Every bound on how long something may take is multiplied by this: a sanitizer build runs several times
# slower and checks for leaks at each exit (its CTest entries set VELL_E2E_SCALE). A bound only says when
# to give up, so a passing run takes no longer for it.
e2e_scale="${VELL_E2E_SCALE:-1}"

eventually() { # seconds, check command...
    local deadline=$((SECONDS + $1 * e2e_scale))
    shift
    until "$@"; do
        [ "$SECONDS" -ge "$deadline" ] && return 1
        sleep 0.2
    done
}

fail() {
    echo "FAIL: $*"
    [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null
    exit 1
}

# Whether a window manager runs on the display.
wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window; }

# The main window of the editor $1, waited for up to the given seconds (default 30); empty when none came
# or the editor ended first.
window_of() { # pid [seconds]
    local found=""
    for _ in $(seq $((${2:-30} * 5))); do
        found="$(xdotool search --all --onlyvisible --pid "$1" --name "^Vellumar ver\." 2>/dev/null | head -1)"
        [ -n "$found" ] && break
        kill -0 "$1" 2>/dev/null || break
        sleep 0.2
    done
    echo "$found"
}

# The window manager's close (Alt+F4), pressed once the window is the active one: on a loaded machine the
# window manager may not have framed a new window yet, and a key pressed then goes nowhere.
is_active() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ]; }
# Window $1 is the active one, asked of the window manager again at each look: on a loaded machine it may
# pass over a request made while it was still framing the window, as it would a click a user repeats.
activated() { is_active "$1" || { xdotool windowactivate "$1" 2>/dev/null; is_active "$1"; }; }
close_by_wm() { # window
    xdotool windowactivate --sync "$1" 2>/dev/null
    eventually 20 activated "$1"
    xdotool key alt+F4
}

# "X,Y WxH " of a window.
geometry() { xdotool getwindowgeometry "$1" | sed -n 's/^ *\(Position\|Geometry\): *\([0-9x,]*\).*/\2/p' | tr '\n' ' '; }

# The visible window of program $pid titled $1 once it is the active one; empty when it did not come.
active_titled() { # title pattern
    local found=""
    for _ in $(seq $((30 * e2e_scale * 5))); do
        found="$(xdotool search --all --onlyvisible --pid "$pid" --name "$1" 2>/dev/null | head -1)"
        [ -n "$found" ] && is_active "$found" && break
        found=""
        sleep 0.2
    done
    echo "$found"
}

# The visible windows of program $pid, one id a line.
windows_of_pid() { xdotool search --onlyvisible --pid "$pid" 2>/dev/null | LC_ALL=C sort; }

# Whether program $pid shows a window that is not among the ids given (one a line).
new_window_shown() { # ids before
    [ -n "$(LC_ALL=C comm -13 <(echo "$1") <(windows_of_pid))" ]
}

# Opens a menu of window $id through the keyboard (Alt and its key) and, once it shows, picks its item
# by its key: keys typed before the menu is up would go to the window instead.
# A menu opened before has closed first: Alt typed while it still closes goes to it and is lost.
menu_item() { # menu key, item key
    local before
    [ -n "${e2e_open_menu:-}" ] && eventually 20 windows_gone "$e2e_open_menu"
    before="$(windows_of_pid)"
    xdotool windowfocus --sync "$id" key "alt+$1"
    eventually 20 new_window_shown "$before" || fail "Alt+$1 did not open its menu"
    e2e_open_menu="$(LC_ALL=C comm -13 <(echo "$before") <(windows_of_pid))"
    xdotool key "$2"
}

# None of the windows given (one id a line, sorted) is shown by program $pid any more.
windows_gone() { [ -z "$(LC_ALL=C comm -12 <(echo "$1") <(windows_of_pid))" ]; }

# File > Exit through the keyboard on window $id; fails unless program $pid ends, and ends well.
quit_through_menu() { # what, for the messages
    menu_item f x
    eventually 60 eval '! kill -0 "$pid" 2>/dev/null'
    kill -0 "$pid" 2>/dev/null && fail "File > Exit did not close the $1"
    wait "$pid" || fail "the $1 ended with an error"
    pid=""
}
