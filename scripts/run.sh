#!/usr/bin/env bash
# Sets up, builds and starts the editor with the given arguments.
#   scripts/run.sh [files...]       start Vell
#   scripts/run.sh -c script.txt    run a command script without a window
#   scripts/run.sh --browser        start VellBrowse
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/setup.sh"
"$here/scripts/build.sh" default

bin="$here/build/default/bin"
program="Vell"
if [ "${1:-}" = "--browser" ]; then
    program="VellBrowse"
    shift
fi
if [ ! -x "$bin/$program" ]; then
    echo "$program is not built yet. See README.md for what works today." >&2
    exit 1
fi
# The editor takes its script path joined to the switch ("-cscript.txt").
if [ "$program" = "Vell" ] && [ "${1:-}" = "-c" ] && [ $# -ge 2 ]; then
    script="$2"
    shift 2
    exec "$bin/$program" "-c$script" "$@"
fi
exec "$bin/$program" "$@"
