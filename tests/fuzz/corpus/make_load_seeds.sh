#!/bin/sh
# Makes the seeds of fuzz_load and fuzz_thumbnail (see README.md): files other programs write in every
# type the open dialog lists, and GIFs written byte by byte for what those programs rarely write. Each
# seed starts with the byte that picks its extension. Run from this folder: sh make_load_seeds.sh
set -e
here=$(pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
/usr/bin/python3 - <<'PY'
from PIL import Image
palette = []
for k in range(16):
    palette += [(k & 1) * 255, ((k >> 1) & 1) * 255, ((k >> 2) & 1) * 255 if k < 8 else 128]
def pattern(w, h, colours, shift=0):
    im = Image.new('P', (w, h))
    im.putpalette(palette)
    im.putdata([((x // 3) + (y // 2) + shift) % colours for y in range(h) for x in range(w)])
    return im
p = pattern(13, 5, 8)
p.save('pil_pal.bmp')
p.convert('RGB').save('pil_rgb.bmp')
p.convert('RGB').save('pil.jpg', quality=80)
p.convert('RGB').save('pil_progressive.jpg', quality=80, progressive=True)
p.save('pil_pal_trns.png', transparency=0)
rgba = p.convert('RGBA')
rgba.putpixel((0, 0), (10, 20, 30, 0))
rgba.putpixel((1, 0), (10, 20, 30, 128))
rgba.save('pil_rgba.png')
p.convert('RGB').save('pil_rle.tga', compression='tga_rle')
p.convert('RGBA').save('pil_rgba.tga')
p.save('pil_pal.tif')
p.convert('RGB').save('pil_lzw.tif', compression='tiff_lzw')
rgba.resize((16, 16)).save('pil.ico', sizes=[(16, 16)])
frames = [pattern(13, 5, 8, i) for i in range(3)]
frames[0].save('pil_anim.gif', save_all=True, append_images=frames[1:], duration=[50, 0, 30], loop=0,
               disposal=2, transparency=0)
frames[0].save('pil_local.gif', save_all=True, append_images=[pattern(13, 5, 16, 1)], duration=40,
               optimize=False)
for i, f in enumerate(frames):
    f.convert('RGB').save(f'frame{i}.png')
    f.save(f'frame{i}.gif')
PY
convert -delay 5 -dispose Background frame0.png frame1.png frame2.png im_anim.gif
convert frame0.png -transparent black im_trans.gif
convert frame0.png -compress RLE im_rle.tga
convert frame0.png bmp3:im_bmp3.bmp
convert frame0.png -define icon:auto-resize=16 im.cur 2>/dev/null || convert frame0.png im.ico
gifsicle -O3 --loopcount=0 frame0.gif frame1.gif frame2.gif > gifsicle_o3.gif
gifsicle --no-global-color-table --colors 16 frame0.gif frame1.gif > gifsicle_local.gif 2>/dev/null ||
    gifsicle frame0.gif frame1.gif > gifsicle_local.gif
ffmpeg -v error -f lavfi -i testsrc=size=8x6:rate=5 -frames:v 3 -pix_fmt rgb8 ffmpeg.gif
ffmpeg -v error -f lavfi -i testsrc=size=8x6:rate=5 -frames:v 2 -c:v mjpeg -pix_fmt yuvj420p ffmpeg_mjpeg.avi
ffmpeg -v error -f lavfi -i testsrc=size=8x6:rate=5 -frames:v 2 -c:v rawvideo -pix_fmt bgr24 ffmpeg_raw.avi

# GIFs written byte by byte: no colour table at all, only local tables, deep frames over a shallow
# screen, frames off the screen, with data that ends early.
/usr/bin/python3 - <<'PY'
import struct
def lzw(indexes, min_size):
    clear, end = 1 << min_size, (1 << min_size) + 1
    size, table, out, bits, nbits = min_size + 1, {}, bytearray(), 0, 0
    def put(code):
        nonlocal bits, nbits
        bits |= code << nbits
        nbits += size
        while nbits >= 8:
            out.append(bits & 255); bits >>= 8; nbits -= 8
    def reset():
        nonlocal size, table
        size, table = min_size + 1, {(i,): i for i in range(clear)}
    reset(); put(clear)
    w = ()
    for k in indexes:
        if w + (k,) in table:
            w += (k,); continue
        put(table[w])
        nxt = len(table) + 2
        if nxt < 4096:
            table[w + (k,)] = nxt
            if nxt == (1 << size) and size < 12: size += 1
        else:
            put(clear); reset()
        w = (k,)
    if w: put(table[w])
    put(end)
    if nbits: out.append(bits & 255)
    return bytes(out)
def blocks(data):
    out = bytearray()
    for i in range(0, len(data), 255):
        out += bytes([len(data[i:i + 255])]) + data[i:i + 255]
    return bytes(out) + b'\0'
def table(n):
    return bytes(c for i in range(n) for c in (i * 37 & 255, i * 91 & 255, 255 - i))
def screen(w, h, gbits=0, bg=0):
    packed = (0x80 | (gbits - 1)) if gbits else 0
    return b'GIF89a' + struct.pack('<HHBBB', w, h, packed, bg, 0) + (table(1 << gbits) if gbits else b'')
def gce(disposal=0, key=None, delay=0):
    return b'!\xf9\x04' + bytes([disposal << 2 | (1 if key is not None else 0)]) + struct.pack('<H', delay) + \
        bytes([key or 0]) + b'\0'
def frame(l, t, w, h, pixels, lbits=0, min_size=None, cut=0):
    size = min_size or max(2, lbits)
    packed = (0x80 | (lbits - 1)) if lbits else 0
    data = lzw(pixels, size)
    if cut: data = data[:-cut]
    return b',' + struct.pack('<HHHHB', l, t, w, h, packed) + (table(1 << lbits) if lbits else b'') + \
        bytes([size]) + blocks(data)
ramp = lambda n, m: [i * 7 % m for i in range(n)]
files = {
    # Frame 1 covers the 4 x 4 screen without any table; frame 2 has a transparent index.
    'gif_no_table.gif': screen(4, 4) + frame(0, 0, 4, 4, [0] * 16) + gce(0, 1) + frame(0, 0, 4, 4, ramp(16, 2)) + b';',
    'gif_no_table_one.gif': screen(5, 3) + frame(0, 0, 5, 3, ramp(15, 4)) + b';',
    'gif_no_table_dispose.gif': screen(6, 4) + gce(2, 0, 3) + frame(1, 1, 4, 2, ramp(8, 3)) +
        gce(3, None, 0) + frame(0, 0, 6, 4, ramp(24, 2)) + b';',
    'gif_local_only.gif': screen(6, 4) + gce(1, 3) + frame(0, 0, 6, 4, ramp(24, 16), 4) +
        gce(2) + frame(2, 1, 3, 2, ramp(6, 4), 2) + frame(0, 0, 6, 4, ramp(24, 2), 1) + b';',
    'gif_deep_over_shallow.gif': screen(8, 4, 1) + gce(0, 255) + frame(0, 0, 8, 4, ramp(32, 256), 8) +
        gce(1, 0) + frame(4, 0, 4, 4, ramp(16, 200), 8) + b';',
    'gif_frame_past_screen.gif': screen(4, 4, 2) + frame(2, 2, 6, 6, ramp(36, 4)) + b';',
    'gif_frame_off_screen.gif': screen(4, 4, 2) + frame(0, 0, 4, 4, ramp(16, 4)) + frame(10, 10, 3, 3, ramp(9, 4)) + b';',
    'gif_off_screen_short.gif': screen(4, 4, 2) + frame(0, 0, 4, 4, ramp(16, 4)) +
        frame(20, 0, 8, 8, ramp(20, 4)) + b';',
    'gif_part_screen_short.gif': screen(4, 4, 2) + frame(0, 0, 4, 4, ramp(16, 4)) +
        frame(2, 2, 8, 8, ramp(20, 4)) + b';',
    'gif_zero_screen.gif': screen(0, 0) + frame(1, 1, 3, 2, ramp(6, 2), 1) + frame(0, 0, 2, 2, ramp(4, 2)) + b';',
    # Sprites over a still picture: every disposal, transparent indexes, frames at and past the edges, a
    # local table, a keyed frame over the whole screen.
    'gif_sprites.gif': screen(24, 16, 3) +
        gce(1, None, 5) + frame(0, 0, 24, 16, ramp(384, 8), 0, 3) +
        gce(1, None, 5) + frame(2, 3, 5, 4, ramp(20, 8), 0, 3) +
        gce(0, 7, 5) + frame(0, 0, 4, 4, ramp(16, 8), 0, 3) +
        gce(3, None, 5) + frame(20, 12, 4, 4, ramp(16, 8), 0, 3) +
        gce(1, 2, 5) + frame(10, 5, 6, 6, ramp(36, 8), 0, 3) +
        gce(1) + frame(21, 2, 6, 3, ramp(18, 8), 0, 3) +
        gce(2, None, 5) + frame(8, 8, 5, 5, ramp(25, 8), 0, 3) +
        gce(2, 7, 5) + frame(0, 0, 24, 16, ramp(384, 8), 0, 3) +
        gce(2, None, 5) + frame(3, 9, 4, 4, ramp(16, 4), 2) +
        gce(0, 0, 5) + frame(12, 1, 5, 5, ramp(25, 8), 0, 3) +
        gce(1) + frame(5, 5, 3, 3, ramp(9, 8), 0, 3) + b';',
}
for name, data in files.items():
    open(name, 'wb').write(data)
PY

# The extension byte: the position of the type among the open dialog's types (the first byte modulo
# their number picks it), as formats/FileTypes.cpp lists them.
types="vel bmp dib ico cur ani jpg jpeg gif png tga tif tiff avi"
index_of() {
    i=0
    for t in $types; do
        [ "$t" = "$1" ] && { echo $i; return; }
        i=$((i + 1))
    done
    echo "unknown type $1" >&2
    exit 1
}
# seed <folder> <file> <type> [settings [name]]: the file behind its byte; settings (the thumbnail
# target's list settings, 0-17) above the type.
seed() {
    n=$(index_of "$3")
    byte=$((n + 14 * ${4:-0}))
    mkdir -p "$here/$1"
    { printf "$(printf '\\%03o' "$byte")"; cat "$2"; } > "$here/$1/${5:-$(basename "$2")}"
}
for target in load thumbnail; do
    rm -rf "${here:?}/$target"
    for f in *.gif; do
        case $f in frame*) continue ;; esac
        seed $target "$f" gif
    done
    for f in pil_pal.bmp pil_rgb.bmp im_bmp3.bmp; do seed $target "$f" bmp; done
    seed $target pil.jpg jpg
    seed $target pil_progressive.jpg jpeg
    for f in pil_pal_trns.png pil_rgba.png; do seed $target "$f" png; done
    for f in pil_rle.tga pil_rgba.tga im_rle.tga; do seed $target "$f" tga; done
    seed $target pil_pal.tif tif
    seed $target pil_lzw.tif tiff
    seed $target pil.ico ico
    [ -f im.cur ] && seed $target im.cur cur
    seed $target ffmpeg_mjpeg.avi avi
    seed $target ffmpeg_raw.avi avi
    # Of the other targets' seeds: the program's own documents, ffmpeg's palette clip, animated cursors.
    for f in "$here"/native/pal8_2layers.vel "$here"/native/rgb16_3f.vel; do seed $target "$f" vel; done
    seed $target "$here/avi/pal8.avi" avi
    seed $target "$here/ani/rgb24_2f.ani" ani
    seed $target pil_pal.bmp dib 0 pil_pal.dib
done
# The thumbnail target also reads with animation off, in the detail view and without resampling.
seed thumbnail gif_no_table.gif gif 1 gif_no_table_still.gif
seed thumbnail pil_anim.gif gif 6 pil_anim_detail_plain.gif
seed thumbnail pil.jpg jpg 12 pil_pixel_perfect.jpg
