#!/usr/bin/python3
# Writes the families of animated GIFs the optimised GIF save is measured on beside gifsicle -O3
# (bench_gif_peers): each a folder under the folder given, of files as other programs make them.
#   pil:      PIL's writer with disposal=2 (sprites over a field, frames that change in part or whole).
#   ffmpeg:   clips of ffmpeg's test sources, with its default palette and with palettegen/paletteuse.
#   magick:   ImageMagick's convert, plain and with -layers Optimize.
#   random:   a writer of random files: sub-rectangles, every disposal, keys, local and full tables,
#             delays 0-3 among longer ones.
#   deep:     pictures of more colours than a table holds (tiles of a table each) under a moving sprite
#             and a marker drawn by one frame that restores what was before, delays 2-10.
# Deterministic: the same files each run. Needs python3-pil, ffmpeg and ImageMagick.
import os
import random
import subprocess
import sys

from PIL import Image, ImageDraw


def pil_family(out):
    os.makedirs(out, exist_ok=True)
    rnd = random.Random(7)
    shapes = [(160, 120, 20, 16), (320, 240, 200, 64), (200, 150, 40, 32), (120, 90, 60, 8),
              (256, 192, 30, 128), (160, 160, 50, 24), (240, 180, 80, 48), (96, 96, 100, 16),
              (320, 200, 25, 200), (180, 120, 45, 12), (300, 220, 35, 96), (140, 100, 70, 32),
              (220, 160, 55, 64), (128, 128, 90, 20), (260, 200, 30, 40)]
    for n, (w, h, frames, colours) in enumerate(shapes):
        palette = []
        for i in range(colours):
            palette += [rnd.randrange(256), rnd.randrange(256), rnd.randrange(256)]
        palette += [0] * (768 - len(palette))
        field = Image.new("P", (w, h))
        field.putpalette(palette)
        draw = ImageDraw.Draw(field)
        for k in range(12):
            x, y = rnd.randrange(w), rnd.randrange(h)
            draw.rectangle([x, y, x + rnd.randrange(10, w // 2), y + rnd.randrange(6, h // 2)],
                           fill=rnd.randrange(colours // 2 or 1))
        images = []
        sprites = [(rnd.randrange(w), rnd.randrange(h), rnd.choice([-3, -2, 2, 3]), rnd.choice([-2, 1, 2]),
                    rnd.randrange(8, 24)) for _ in range(4)]
        for f in range(frames):
            im = field.copy()
            d = ImageDraw.Draw(im)
            for s, (x, y, dx, dy, r) in enumerate(sprites):
                cx, cy = (x + dx * f) % w, (y + dy * f) % h
                d.ellipse([cx - r, cy - r, cx + r, cy + r], fill=colours // 2 + (s * 3 + f) % (colours - colours // 2))
            # Every fifth file changes its whole field now and then, as a slide show does.
            if n % 5 == 4 and f % 10 == 9:
                field = field.transpose(Image.Transpose.FLIP_LEFT_RIGHT)
            images.append(im)
        images[0].save(os.path.join(out, "pil%02d.gif" % n), save_all=True, append_images=images[1:],
                       duration=[rnd.choice([40, 50, 100]) for _ in images], loop=0, disposal=2,
                       optimize=False)


def ffmpeg_family(out):
    os.makedirs(out, exist_ok=True)
    # Each source ends by itself: palettegen waits for the end of its input.
    sources = ["testsrc=size=160x120:rate=10:duration=3", "testsrc2=size=200x150:rate=12:duration=3",
               "smptebars=size=160x120:rate=8:duration=3", "mandelbrot=size=160x120:rate=10",
               "rgbtestsrc=size=128x96:rate=10:duration=3", "life=size=160x120:rate=10",
               "cellauto=size=200x100:rate=10", "testsrc=size=240x180:rate=8:duration=3"]
    for n, source in enumerate(sources):
        for paletted in (False, True):
            name = os.path.join(out, "ff%02d%s.gif" % (n, "p" if paletted else ""))
            if "duration" not in source:
                source = "%s,trim=duration=3" % source
            args = ["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", source, "-t", "3"]
            if paletted:
                args += ["-filter_complex", "[0:v]split[a][b];[a]palettegen=stats_mode=diff[p];[b][p]paletteuse"]
            subprocess.run(args + [name], check=True)


def magick_family(out):
    os.makedirs(out, exist_ok=True)
    rnd = random.Random(11)
    work = os.path.join(out, "frames")
    os.makedirs(work, exist_ok=True)
    for n in range(8):
        w, h, frames = rnd.choice([(120, 90), (160, 120), (200, 150)]) + (rnd.randrange(10, 40),)
        names = []
        for f in range(frames):
            im = Image.new("RGB", (w, h), (30 + n * 20, 60, 90))
            d = ImageDraw.Draw(im)
            for k in range(3 + n % 3):
                x = (k * 37 + f * (k + 2)) % w
                y = (k * 23 + f * (3 - k % 3)) % h
                d.rectangle([x, y, x + 12 + k * 3, y + 10 + k * 2], fill=((k * 80) % 256, (f * 9) % 256, 200 - k * 30))
            if n % 2:
                d.text((4, 4), "frame %d" % f, fill=(255, 255, 255))
            name = os.path.join(work, "f%03d.png" % f)
            im.save(name)
            names.append(name)
        base = ["convert", "-delay", str(rnd.choice([5, 8, 10])), "-loop", "0"] + names
        subprocess.run(base + [os.path.join(out, "im%02d.gif" % n)], check=True)
        subprocess.run(base + ["-layers", "Optimize", os.path.join(out, "im%02do.gif" % n)], check=True)
        for name in names:
            os.remove(name)
    os.rmdir(work)


def lzw(pixels, bits):
    # Codes with a clear code whenever the table would grow: valid, never compressed.
    size = max(2, bits)
    clear, end = 1 << size, (1 << size) + 1
    width = size + 1
    codes = [clear]
    run = 0
    for p in pixels:
        codes.append(p)
        run += 1
        if run == (1 << width) - (1 << size) - 2:
            codes.append(clear)
            run = 0
    codes.append(end)
    out, acc, n = bytearray(), 0, 0
    for c in codes:
        acc |= c << n
        n += width
        while n >= 8:
            out.append(acc & 255)
            acc >>= 8
            n -= 8
    if n:
        out.append(acc & 255)
    blocks = bytearray([size])
    for i in range(0, len(out), 255):
        chunk = out[i:i + 255]
        blocks += bytes([len(chunk)]) + chunk
    return blocks + b"\0"


def table_bytes(colours):
    bits = 1
    while (1 << bits) < len(colours):
        bits += 1
    data = bytearray()
    for c in colours + [(0, 0, 0)] * ((1 << bits) - len(colours)):
        data += bytes(c)
    return bits, data


def random_gif(rnd, path):
    w, h = rnd.randrange(8, 80), rnd.randrange(8, 60)
    gcolours = [(rnd.randrange(256), rnd.randrange(256), rnd.randrange(256)) for _ in range(rnd.choice([2, 16, 64, 256]))]
    gbits, gdata = table_bytes(gcolours)
    data = bytearray(b"GIF89a") + bytes([w & 255, w >> 8, h & 255, h >> 8, 0x80 | (gbits - 1), 0, 0]) + gdata
    data += b"!\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00"
    frames = rnd.randrange(2, 14)
    for f in range(frames):
        full = rnd.random() < 0.4
        fw, fh = (w, h) if full else (rnd.randrange(1, w + 1), rnd.randrange(1, h + 1))
        fx, fy = (0, 0) if full else (rnd.randrange(0, w - fw + 1), rnd.randrange(0, h - fh + 1))
        local = None
        if rnd.random() < 0.35:
            local = [(rnd.randrange(256), rnd.randrange(256), rnd.randrange(256)) for _ in range(rnd.choice([4, 32, 256]))]
        colours = local or gcolours
        key = rnd.randrange(len(colours)) if rnd.random() < 0.5 else -1
        delay = rnd.choice([0, 1, 2, 3, 5, 10, 20])
        disposal = rnd.choice([0, 1, 2, 3])
        data += bytes([0x21, 0xF9, 4, (disposal << 2) | (1 if key >= 0 else 0), delay & 255, delay >> 8,
                       max(key, 0), 0])
        flags = 0
        if local:
            lbits, ldata = table_bytes(local)
            flags = 0x80 | (lbits - 1)
        data += bytes([0x2C, fx & 255, fx >> 8, fy & 255, fy >> 8, fw & 255, fw >> 8, fh & 255, fh >> 8, flags])
        if local:
            data += ldata
        # Blocks of one colour, noise, and areas of the key.
        pixels = []
        block = rnd.randrange(1, 6)
        for y in range(fh):
            for x in range(fw):
                if key >= 0 and rnd.random() < 0.2:
                    pixels.append(key)
                elif rnd.random() < 0.7:
                    pixels.append(((x // block) * 5 + (y // block) * 3 + f) % len(colours))
                else:
                    pixels.append(rnd.randrange(len(colours)))
        bits, _ = table_bytes(colours)
        data += lzw(pixels, bits)
    data += b";"
    with open(path, "wb") as out:
        out.write(data)


def frame_bytes(x, y, w, h, colours, pixels, disposal, delay, key):
    data = bytes([0x21, 0xF9, 4, (disposal << 2) | (1 if key >= 0 else 0), delay & 255, delay >> 8, max(key, 0), 0])
    bits, table = table_bytes(colours)
    data += bytes([0x2C, x & 255, x >> 8, y & 255, y >> 8, w & 255, w >> 8, h & 255, h >> 8, 0x80 | (bits - 1)])
    return data + table + lzw(pixels, bits)


def deep_gif(rnd, path):
    # Pictures of more colours than a table holds, built as tiles of a table each over two thirds of the
    # screen, the last third left transparent. Then a sprite moves over the transparent third while a
    # marker over the tiles changes colour, both drawn by one frame restored to what was before when done:
    # the sprite leaves nothing behind, the marker's colour is drawn anew.
    w, h = rnd.choice([(96, 64), (128, 96), (160, 120)])
    data = bytearray(b"GIF89a") + bytes([w & 255, w >> 8, h & 255, h >> 8, 0x80, 0, 0]) + bytes(6)
    data += b"!\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00"
    field = (w * 2 // 3) // 2 * 2
    for tx in range(2):
        for ty in range(2):
            tw, th = field // 2, h // 2
            colours = [(rnd.randrange(256), rnd.randrange(256), rnd.randrange(256)) for _ in range(200)]
            pixels = [(x * 7 + y * 3) % 200 for y in range(th) for x in range(tw)]
            data += frame_bytes(tx * tw, ty * th, tw, th, colours, pixels, 1, 5, -1)
    size = rnd.randrange(8, 17)
    sprite = [(rnd.randrange(256), rnd.randrange(256), rnd.randrange(256)) for _ in range(24)]
    marks = [(rnd.randrange(256), rnd.randrange(256), rnd.randrange(256)) for _ in range(4)]
    colours = sprite + marks + [(0, 0, 0)]
    key = len(colours) - 1
    sx, sy, dx, dy = field + 2, rnd.randrange(0, h - size), rnd.choice([-3, -2, 2, 3]), rnd.choice([-2, 1, 2])
    for f in range(rnd.randrange(20, 40)):
        sx = min(max(sx + dx, field), w - size)
        sy = min(max(sy + dy, 0), h - size)
        if sx in (field, w - size):
            dx = -dx
        if sy in (0, h - size):
            dy = -dy
        # One rectangle from the marker at (2, 2) to the sprite.
        fw, fh = sx + size, max(sy + size, 4)
        pixels = [key] * (fw * fh)
        for y in range(2, 4):
            for x in range(2, 4):
                pixels[y * fw + x] = 24 + f % 4
        for y in range(size):
            for x in range(size):
                if (x - size / 2) ** 2 + (y - size / 2) ** 2 < (size / 2) ** 2:
                    pixels[(sy + y) * fw + sx + x] = (x + y + f) % 24
        data += frame_bytes(0, 0, fw, fh, colours, pixels, 3, rnd.choice([2, 3, 5, 10]), key)
    data += b";"
    with open(path, "wb") as out:
        out.write(data)


def deep_family(out):
    os.makedirs(out, exist_ok=True)
    rnd = random.Random(5)
    for n in range(12):
        deep_gif(rnd, os.path.join(out, "deep%02d.gif" % n))


def random_family(out):
    os.makedirs(out, exist_ok=True)
    rnd = random.Random(3)
    for n in range(40):
        random_gif(rnd, os.path.join(out, "rnd%02d.gif" % n))


def main():
    root = sys.argv[1]
    for name, make in (("pil", pil_family), ("ffmpeg", ffmpeg_family), ("magick", magick_family),
                       ("random", random_family), ("deep", deep_family)):
        folder = os.path.join(root, name)
        if not os.path.isdir(folder) or not os.listdir(folder):
            make(folder)


if __name__ == "__main__":
    main()
