#!/usr/bin/env bash
# The browser under a real X server, as a user meets it: a folder of images of several types (one
# animated, one transparent, one broken) shows as thumbnails, the screenshot is not blank, Enter opens
# the preview of the first cell (the animation plays, W zooms, a click closes it), File > Exit saves
# the settings, the placement and the preview's place, and the next start comes back in the same folder
# and place; with the cell size 24 stored it starts in the detail list, where a double-click on a row
# opens the preview, and keeps its column widths; SIGTERM while a thumbnail is being decoded ends it at
# once, with its settings written.
#   e2e_browse.sh <VellBrowse> <output folder> [<docs folder>]
# Exit 77 (skipped) when Xvfb, xdotool or ImageMagick are missing. With VELL_UPDATE_SCREENSHOTS=1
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
# Each keeps the id it found: a search made again after the wait can come back empty while some other
# window goes.
shown() { id="$(windows | head -1)"; [ -n "$id" ]; }
# A screenshot of window $1 into $2 with more than $3 colours: painted, and its pictures drawn.
painted() {
    import -window "$1" "$2" 2>/dev/null || return 1
    colours="$($im "$2" -format %k info:)"
    [ "${colours:-0}" -gt "$3" ]
}

"$browse" "$pics" & pid=$!
eventually 60 shown || fail "the browser window did not appear"
eventually 60 painted "$id" "$out/vellbrowse.png" 100 ||
    fail "the screenshot shows few thumbnails (${colours:-no} colours)"
echo "screenshot: $out/vellbrowse.png ($colours colours)"
if [ "${VELL_UPDATE_SCREENSHOTS:-}" = 1 ] && [ -n "$docs" ]; then cp "$out/vellbrowse.png" "$docs/vellbrowse.png"; fi

# The preview of the first cell (animated.gif, 64 x 64): it opens fitted to its window, plays, zooms
# to actual size with W and closes at a click that does not move.
previews() { xdotool search --onlyvisible --name "^Preview" 2>/dev/null; }
preview_shown() { pv="$(previews | head -1)"; [ -n "$pv" ]; }
preview_gone() { [ -z "$(previews)" ]; }
pixel() { $im "$1" -format "%[pixel:p{$2,$3}]" info: | sed 's/^srgb(\(.*\))$/\1/'; }
# The pixel at $3, $4 of a screenshot of window $1 (into $2) is $5.
shows() { import -window "$1" "$2" 2>/dev/null && [ "$(pixel "$2" "$3" "$4")" = "$5" ]; }
# The click makes the first cell current; Enter, queued behind it, opens it (once its thumbnail is read).
xdotool mousemove --window "$id" 290 80 click 1
xdotool key Return
eventually 60 preview_shown || fail "Enter did not open the preview"
read -r pw ph <<< "$(xdotool getwindowgeometry "$pv" | sed -n 's/^ *Geometry: *\([0-9]*\)x\([0-9]*\).*/\1 \2/p')"
seen=""
played() {
    import -window "$pv" "$out/preview.png" 2>/dev/null || return 1
    seen="$seen $(pixel "$out/preview.png" $((pw / 2)) $((ph / 2)))"
    for colour in 255,0,0 0,0,255 0,255,0; do case "$seen" in *"$colour"*) ;; *) return 1 ;; esac; done
}
eventually 30 played
echo "preview centre over time:$seen"
played || fail "the preview did not play the animation ($seen)"
fitted="$(pixel "$out/preview.png" $((pw / 2 - 100)) $((ph / 2)))"
[ "$fitted" != "255,255,255" ] || fail "the preview did not open fitted to its window"
xdotool key w
eventually 20 shows "$pv" "$out/preview_actual.png" $((pw / 2 - 100)) $((ph / 2)) 255,255,255 ||
    fail "W did not zoom the preview to actual size"
xdotool mousemove --window "$pv" $((pw / 2)) $((ph / 2 - 10)) click 1
eventually 20 preview_gone || fail "a click on the preview did not close it"

xdotool windowmove --sync "$id" 110 70 windowsize --sync "$id" 960 620
placed="$(geometry "$id")"
quit_through_menu browser
grep -q "^Path=$pics\$" "$conf" || fail "the folder was not saved"
grep -q '^FormBrowseWinPlace=2C000000' "$conf" || fail "no window placement in the settings"
grep -q '^Size=80$' "$conf" || fail "the cell size was not saved"
grep -q '^CX=[1-9]' "$conf" || fail "the preview's place was not saved"

# Without a folder on the command line it comes back to the last one, where the window was; the cell
# size 24 starts it in the detail list.
sed -i 's/^Size=80$/Size=24/' "$conf"
"$browse" & pid=$!
eventually 60 shown || fail "the browser did not start a second time"
placed_again() { [ "$(geometry "$id")" = "$placed" ]; }
eventually 20 placed_again || fail "placement not restored: $(geometry "$id")instead of $placed"
# The list: mostly window and white rows, with the 24 x 24 icons of the pictures in them.
eventually 60 painted "$id" "$out/vellbrowse-detail.png" 40 ||
    fail "the detail list shows few icons (${colours:-no} colours)"
echo "detail list: $out/vellbrowse-detail.png ($colours colours)"
# A double-click on the third row (gradient.bmp, red over blue) opens it in the preview; Esc closes it.
xdotool mousemove --window "$id" 320 133 click --repeat 2 --delay 80 1
eventually 60 preview_shown || fail "a double-click on a row of the detail list did not open the preview"
read -r pw ph <<< "$(xdotool getwindowgeometry "$pv" | sed -n 's/^ *Geometry: *\([0-9]*\)x\([0-9]*\).*/\1 \2/p')"
centre=""
gradient() {
    import -window "$pv" "$out/preview_list.png" 2>/dev/null || return 1
    centre="$(pixel "$out/preview_list.png" $((pw / 2)) $((ph / 2)))"
    echo "$centre" | awk -F, '{ exit !($1 > 60 && $3 > 60 && $2 < 40) }'
}
eventually 20 gradient || fail "the preview from the list does not show gradient.bmp ($centre)"
echo "preview from the list, centre: $centre"
xdotool key Escape
eventually 20 preview_gone || fail "Esc did not close the preview"
quit_through_menu browser
grep -q '^Size=24$' "$conf" || fail "the detail view was not saved"
grep -q '^ListWidth0=' "$conf" || fail "the column widths were not saved"
# SIGTERM ends the browser at once while a thumbnail's decode runs (forty frames of 4000 x 4000, tens
# of seconds of work), and the settings are still written: the interface thread is free to write them.
# The picture is a few hundred kilobytes that declare far more pixels than such data can hold: the
# settings let it be read whole (DecodeLimitMB) and as an animation (AnimeMax), in the grid (the detail
# list reads only the first frame).
slow="$HOME/slow"
mkdir -p "$slow"
python3 "$(dirname "$0")/make_solid_gif.py" "$slow/solid.gif" 4000 4000 40 || fail "no slow picture"
sed -i '/^Path=/d; /^AnimeMax=/d; /^DecodeLimitMB=/d; s/^Size=24$/Size=80/' "$conf"
sed -i '/^\[Browse\]/a AnimeMax=20000' "$conf"
grep -q '^\[Common\]' "$conf" || printf '[Common]\n' >> "$conf"
sed -i '/^\[Common\]/a DecodeLimitMB=4096' "$conf"
"$browse" "$slow" & pid=$!
eventually 60 shown || fail "the browser did not start on the slow picture"
# The signal comes once the decode runs: the browser's thumbnail loader threads (named vell-thumbs) work on
# nothing else here, so one of them seen spending processor time from one look to the next is the decode
# under way, with most of its work still to come. However busy the machine, no amount of work is asked
# for within a time.
# The processor time of the loader threads together, in ticks; -1 while there are none.
loader_ticks() {
    local task total=0 found="" ticks
    for task in /proc/"$pid"/task/*; do
        [ "$(cat "$task/comm" 2>/dev/null)" = vell-thumbs ] || continue
        ticks="$(awk '{ print $14 + $15 }' "$task/stat" 2>/dev/null)"
        total=$((total + ${ticks:-0}))
        found=1
    done
    if [ -n "$found" ]; then echo "$total"; else echo -1; fi
}
last_ticks=-1
decoding() {
    local now
    now="$(loader_ticks)"
    [ "$now" -ge 0 ] && [ "$last_ticks" -ge 0 ] && [ "$now" -gt "$last_ticks" ] && return 0
    last_ticks="$now"
    return 1
}
eventually 60 decoding || fail "no thumbnail loader of the browser decoded the slow picture"
start=$(date +%s%N)
kill -TERM "$pid"
eventually 20 eval '! kill -0 "$pid" 2>/dev/null'
ended=$((($(date +%s%N) - start) / 1000000))
kill -0 "$pid" 2>/dev/null && fail "SIGTERM did not end the browser during a decode"
status=0
wait "$pid" || status=$?
# Ended by the signal (128 + SIGTERM), as whoever sent it is to see, after writing its settings.
[ "$status" -eq 143 ] || fail "the browser ended with status $status at SIGTERM, not 143"
pid=""
echo "SIGTERM during a decode: ended after $ended ms"
# Waiting for the decode would take many seconds more. The bound leaves room for a loaded machine; the
# sanitizer build allows more (e2e_scale): its program grants its interface thread more time.
[ "$ended" -le $((10000 * e2e_scale)) ] || fail "SIGTERM took $ended ms to end the browser during a decode"
grep -q "^Path=$slow\$" "$conf" || fail "the settings were not written at SIGTERM"
echo "all checks passed"
