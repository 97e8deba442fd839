#!/usr/bin/env bash
# The browser under a real X server, as a user meets it: a folder of images of several types (one
# animated, one transparent, one broken) shows as thumbnails, the screenshot is not blank, File > Exit
# saves the settings and the placement, and the next start comes back in the same folder and place;
# with the cell size 24 stored it starts in the detail list and keeps its column widths.
#   e2e_browse.sh <VellBrowse> <output folder> [<docs folder>]
# Exit 77 (skipped) when xvfb-run, xdotool or ImageMagick are missing. With VELL_UPDATE_SCREENSHOTS=1
# the screenshot is copied into the docs folder.
set -uo pipefail

browse="$(realpath "$1")"
out="$2"
docs="${3:-}"

. "$(dirname "$0")/../support/e2e_lib.sh"

if [ "${E2E_INNER:-}" != 1 ]; then
    e2e_outer_setup import /usr/bin/convert
    mkdir -p "$out"
    export E2E_PICTURES="$HOME/Pictures"
    mkdir -p "$E2E_PICTURES"
    e2e_run_inner "$0" "$@"
fi

im=/usr/bin/convert
pics="$E2E_PICTURES"
$im -size 320x200 plasma:fractal -seed 7 "$pics/plasma.png" || fail "no test picture"
$im -size 300x200 gradient:red-blue "$pics/gradient.bmp"
$im -size 200x120 gradient:yellow-green "$pics/photo.jpg"
$im -size 16x16 xc:green "$pics/tiny.tga"
$im -size 100x100 gradient: "$pics/grey.tif"
$im -size 48x48 xc:orange "$pics/icon.ico"
$im -delay 20 -size 64x64 xc:red xc:blue xc:lime -loop 0 "$pics/animated.gif"
$im -size 64x64 xc:none -fill red -draw "circle 32,32 32,10" "$pics/transparent.gif"
$im -size 640x480 radial-gradient:white-navy "$pics/large.png"
echo "not a picture" > "$pics/broken.png"

conf="$XDG_CONFIG_HOME/QUARROW/Vell.conf"
windows() { xdotool search --onlyvisible --name "^VellBrowser ver\." 2>/dev/null; }
wait_window() {
    for _ in $(seq 150); do
        [ -n "$(windows)" ] && return 0
        sleep 0.2
    done
    return 1
}

"$browse" "$pics" & pid=$!
wait_window || fail "the browser window did not appear"
id="$(windows | head -1)"
sleep 3
import -window "$id" "$out/vellbrowse.png" || fail "no screenshot"
colours="$($im "$out/vellbrowse.png" -format %k info:)"
[ "$colours" -gt 100 ] || fail "the screenshot shows few thumbnails ($colours colours)"
echo "screenshot: $out/vellbrowse.png ($colours colours)"
if [ "${VELL_UPDATE_SCREENSHOTS:-}" = 1 ] && [ -n "$docs" ]; then cp "$out/vellbrowse.png" "$docs/vellbrowse.png"; fi

xdotool windowmove --sync "$id" 110 70 windowsize --sync "$id" 960 620
sleep 0.5
placed="$(geometry "$id")"
quit_through_menu browser
grep -q "^Path=$pics\$" "$conf" || fail "the folder was not saved"
grep -q '^FormBrowseWinPlace=2C000000' "$conf" || fail "no window placement in the settings"
grep -q '^Size=80$' "$conf" || fail "the cell size was not saved"

# Without a folder on the command line it comes back to the last one, where the window was; the cell
# size 24 starts it in the detail list.
sed -i 's/^Size=80$/Size=24/' "$conf"
"$browse" & pid=$!
wait_window || fail "the browser did not start a second time"
id="$(windows | head -1)"
sleep 2
[ "$(geometry "$id")" = "$placed" ] || fail "placement not restored: $(geometry "$id")instead of $placed"
import -window "$id" "$out/vellbrowse-detail.png" || fail "no screenshot of the detail list"
# The list: mostly window and white rows, with the 24 x 24 icons of the pictures in them.
colours="$($im "$out/vellbrowse-detail.png" -format %k info:)"
[ "$colours" -gt 40 ] || fail "the detail list shows few icons ($colours colours)"
echo "detail list: $out/vellbrowse-detail.png ($colours colours)"
quit_through_menu browser
grep -q '^Size=24$' "$conf" || fail "the detail view was not saved"
grep -q '^ListWidth0=' "$conf" || fail "the column widths were not saved"
echo "all checks passed"
