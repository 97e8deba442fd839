# Shared by the end-to-end scripts that drive a program under a real X server; sourced, not run.
# The calling script sets $pid while its program runs, and $id to the window it drives.

# Outside the X server: skip (exit 77) unless every tool is there, make a scratch home with its XDG
# folders (exported, removed on exit). The caller then adds its own fixtures and calls e2e_run_inner.
e2e_outer_setup() { # tools...
    local tool
    for tool in xvfb-run xdotool "$@"; do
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

# Runs the calling script again inside a new X server and ends with its status.
e2e_run_inner() { # script, arguments...
    E2E_INNER=1 xvfb-run -a -s "-screen 0 1280x800x24" bash "$@"
    exit $?
}

fail() {
    echo "FAIL: $*"
    [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null
    exit 1
}

# "X,Y WxH " of a window.
geometry() { xdotool getwindowgeometry "$1" | sed -n 's/^ *\(Position\|Geometry\): *\([0-9x,]*\).*/\2/p' | tr '\n' ' '; }

# File > Exit through the keyboard on window $id; fails unless program $pid ends, and ends well.
quit_through_menu() { # what, for the messages
    xdotool windowfocus --sync "$id"
    sleep 0.3
    xdotool key alt+f
    sleep 0.5
    xdotool key x
    for _ in $(seq 100); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.2
    done
    kill -0 "$pid" 2>/dev/null && fail "File > Exit did not close the $1"
    wait "$pid" || fail "the $1 ended with an error"
    pid=""
}
