#!/usr/bin/env python3
"""Draws the editor's toolbar glyphs and program icon as 16 x 16 pixel art and writes them as PNG files
at 16 and 32 pixels (each pixel doubled), plus the resource list shell.qrc. Run it after changing a
glyph; the PNG files and the list are committed."""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

K = (24, 24, 32, 255)      # outline
W = (255, 255, 255, 255)   # paper
G = (150, 150, 160, 255)   # grey
B = (40, 110, 220, 255)    # blue
L = (150, 200, 255, 255)   # light blue
R = (215, 50, 40, 255)     # red
Y = (245, 200, 40, 255)    # yellow
N = (60, 170, 70, 255)     # green
O = (230, 130, 30, 255)    # orange
T = (0, 0, 0, 0)           # transparent


class Glyph:
    def __init__(self):
        self.p = [[T] * 16 for _ in range(16)]

    def px(self, x, y, c):
        if 0 <= x < 16 and 0 <= y < 16:
            self.p[y][x] = c

    def fill(self, x0, y0, x1, y1, c):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.px(x, y, c)

    def rect(self, x0, y0, x1, y1, c):
        for x in range(x0, x1 + 1):
            self.px(x, y0, c)
            self.px(x, y1, c)
        for y in range(y0, y1 + 1):
            self.px(x0, y, c)
            self.px(x1, y, c)

    def box(self, x0, y0, x1, y1, inside, edge=K):
        self.fill(x0, y0, x1, y1, inside)
        self.rect(x0, y0, x1, y1, edge)

    def line(self, x0, y0, x1, y1, c):
        dx, dy = abs(x1 - x0), -abs(y1 - y0)
        sx, sy = (1 if x0 < x1 else -1), (1 if y0 < y1 else -1)
        err = dx + dy
        while True:
            self.px(x0, y0, c)
            if x0 == x1 and y0 == y1:
                break
            e2 = 2 * err
            if e2 >= dy:
                err += dy
                x0 += sx
            if e2 <= dx:
                err += dx
                y0 += sy

    def ellipse(self, x0, y0, x1, y1, c, filled=False):
        cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
        rx, ry = (x1 - x0) / 2 + 0.5, (y1 - y0) / 2 + 0.5
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                d = ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2
                inner = ((x - cx) / max(rx - 1, 0.5)) ** 2 + ((y - cy) / max(ry - 1, 0.5)) ** 2
                if d <= 1 and (filled or inner > 1):
                    self.px(x, y, c)

    def dashed(self, x0, y0, x1, y1):
        for i, x in enumerate(range(x0, x1 + 1)):
            c = K if i % 4 < 2 else W
            self.px(x, y0, c)
            self.px(x, y1, c)
        for i, y in enumerate(range(y0, y1 + 1)):
            c = K if i % 4 < 2 else W
            self.px(x0, y, c)
            self.px(x1, y, c)

    def art(self, rows, colours):
        for y, row in enumerate(rows):
            for x, ch in enumerate(row):
                if ch in colours:
                    self.px(x, y, colours[ch])


def page(g, x0=3, y0=1, x1=12, y1=14):
    g.box(x0, y0, x1, y1, W)


def plus(g, x, y, c=N):
    g.fill(x - 3, y - 1, x + 3, y + 1, W)
    g.fill(x - 1, y - 3, x + 1, y + 3, W)
    g.fill(x - 2, y, x + 2, y, c)
    g.fill(x, y - 2, x, y + 2, c)


def cross(g, x, y, c=R):
    for d in range(-2, 3):
        g.px(x + d, y + d, c)
        g.px(x + d, y - d, c)


def magnifier(g, sign):
    g.ellipse(1, 1, 10, 10, K)
    g.ellipse(2, 2, 9, 9, L, True)
    g.ellipse(1, 1, 10, 10, K)
    g.line(9, 9, 14, 14, K)
    g.line(10, 9, 14, 13, K)
    if sign:
        g.fill(3, 5, 8, 6, K)
        if sign == '+':
            g.fill(5, 3, 6, 8, K)


def arrow_curve(g, mirror):
    rows = ["................",
            "................",
            "....K...........",
            "...KK...........",
            "..KBKKKKKKK.....",
            ".KBBBBBBBBBK....",
            "..KBKKKKKKBBK...",
            "...KK.....KBBK..",
            "....K......KBK..",
            "...........KBK..",
            "...........KBK..",
            "..........KBBK..",
            "......KKKKBBK...",
            "......KBBBBK....",
            "......KKKKK.....",
            "................"]
    if mirror:
        rows = [r[::-1] for r in rows]
    g.art(rows, {'K': K, 'B': B})


def film(g):
    g.box(1, 3, 14, 12, G)
    for x in range(2, 14, 3):
        g.px(x, 4, W)
        g.px(x, 11, W)
    g.box(3, 6, 12, 9, L)


def layers(g):
    g.box(4, 2, 14, 8, L)
    g.box(1, 7, 11, 13, Y)


GLYPHS = {}


def glyph(name):
    def register(draw):
        g = Glyph()
        draw(g)
        GLYPHS[name] = g
        return draw
    return register


@glyph("actFileNew")
def _(g):
    page(g)
    g.line(9, 1, 12, 4, K)
    g.fill(10, 1, 12, 3, T)
    g.px(9, 2, K); g.px(9, 3, K); g.px(9, 4, K); g.px(10, 4, K); g.px(11, 4, K)
    plus(g, 12, 12)


@glyph("actFileOpen")
def _(g):
    g.box(1, 4, 13, 13, Y)
    g.box(1, 2, 6, 4, Y)
    g.fill(2, 7, 14, 13, O)
    g.line(2, 7, 14, 7, K)
    g.line(14, 7, 13, 13, K)


@glyph("actFileSave")
def _(g):
    g.box(1, 1, 14, 14, B)
    g.box(4, 1, 11, 6, W)
    g.fill(9, 2, 10, 5, G)
    g.box(3, 9, 12, 14, W)


@glyph("actEditUndo")
def _(g):
    arrow_curve(g, False)


@glyph("actEditRedo")
def _(g):
    arrow_curve(g, True)


@glyph("actEditCut")
def _(g):
    g.line(5, 1, 10, 9, G); g.line(10, 1, 5, 9, G)
    g.ellipse(1, 9, 6, 14, R); g.ellipse(9, 9, 14, 14, R)


@glyph("actEditCopy")
def _(g):
    g.box(1, 1, 9, 11, W)
    g.box(6, 4, 14, 14, W)
    for y in (7, 9, 11):
        g.line(8, y, 12, y, G)


@glyph("actEditPaste")
def _(g):
    g.box(2, 2, 12, 14, O)
    g.box(5, 1, 9, 3, G)
    g.box(7, 6, 14, 14, W)


@glyph("actViewZoomin")
def _(g):
    magnifier(g, '+')


@glyph("actViewZoomOut")
def _(g):
    magnifier(g, '-')


@glyph("actViewSnap")
def _(g):
    # A grid whose crossing holds a point.
    for v in (2, 7, 12):
        g.line(v, 1, v, 14, G)
        g.line(1, v, 14, v, G)
    g.fill(6, 6, 8, 8, R)
    g.rect(6, 6, 8, 8, K)


@glyph("actToolZoom")
def _(g):
    magnifier(g, None)


@glyph("actToolMove")
def _(g):
    g.art(["................",
           ".......K........",
           "......KBK.......",
           ".....KBBBK......",
           ".......B........",
           "...K...B...K....",
           "..KB...B...BK...",
           ".KBBBBBBBBBBBK..",
           "..KB...B...BK...",
           "...K...B...K....",
           ".......B........",
           ".....KBBBK......",
           "......KBK.......",
           ".......K........",
           "................",
           "................"], {'K': K, 'B': B})


@glyph("actToolSelRect")
def _(g):
    g.dashed(1, 2, 14, 13)


@glyph("actToolSelCircle")
def _(g):
    g.ellipse(1, 2, 14, 13, K)
    for y in range(16):
        for x in range(16):
            if g.p[y][x] == K and (x + y) % 4 >= 2:
                g.p[y][x] = W


@glyph("actToolSelPoly")
def _(g):
    pts = [(2, 3), (12, 1), (14, 9), (8, 14), (1, 11), (2, 3)]
    for (a, b), (c, d) in zip(pts, pts[1:]):
        g.line(a, b, c, d, K)
    for y in range(16):
        for x in range(16):
            if g.p[y][x] == K and (x + y) % 4 >= 2:
                g.p[y][x] = W


@glyph("actToolMagicWand")
def _(g):
    g.line(2, 14, 9, 7, K)
    g.line(3, 14, 10, 7, O)
    for x, y in ((11, 1), (14, 4), (11, 4), (13, 2), (9, 3), (14, 7)):
        g.px(x, y, Y)
    g.fill(11, 5, 12, 6, Y)


@glyph("actToolColorWand")
def _(g):
    g.box(1, 1, 6, 6, R)
    g.box(9, 1, 14, 6, B)
    g.box(1, 9, 6, 14, B)
    g.box(9, 9, 14, 14, R)
    g.dashed(0, 0, 15, 15)


@glyph("actToolPen")
def _(g):
    g.art(["................",
           "...........KK...",
           "..........KOOK..",
           ".........KOOOK..",
           "........KOOOK...",
           ".......KOOOK....",
           "......KOOOK.....",
           ".....KOOOK......",
           "....KOOOK.......",
           "...KWOOK........",
           "...KWWK.........",
           "..KKKK..........",
           "..KK............",
           "................",
           "................",
           "................"], {'K': K, 'O': O, 'W': W})


@glyph("actToolLine")
def _(g):
    g.line(1, 13, 6, 4, K)
    g.line(6, 4, 14, 10, K)
    for x, y in ((1, 13), (6, 4), (14, 10)):
        g.fill(x - 1, y - 1, x + 1, y + 1, B)


@glyph("actToolSpline")
def _(g):
    pts = [(1, 13), (3, 8), (6, 5), (9, 5), (11, 8), (13, 11), (14, 12)]
    for (a, b), (c, d) in zip(pts, pts[1:]):
        g.line(a, b, c, d, K)
    g.fill(5, 1, 7, 3, B)
    g.line(6, 3, 6, 5, G)


@glyph("actToolRect")
def _(g):
    g.rect(1, 3, 14, 12, K)
    g.rect(2, 4, 13, 11, K)


@glyph("actToolFillRect")
def _(g):
    g.box(1, 3, 14, 12, B)


@glyph("actToolCircle")
def _(g):
    g.ellipse(1, 2, 14, 13, K)
    g.ellipse(2, 3, 13, 12, K)


@glyph("actToolFillCircle")
def _(g):
    g.ellipse(1, 2, 14, 13, B, True)
    g.ellipse(1, 2, 14, 13, K)


@glyph("actToolFill")
def _(g):
    g.art(["................",
           "......K.........",
           ".....KWK........",
           "....KWWWK.......",
           "...KWWWWWK......",
           "..KWWWWWWWK.....",
           ".KWWWWWWWWWKB...",
           "..KWWWWWWWKBBB..",
           "...KWWWWWKBBBB..",
           "....KWWWK.BBBB..",
           ".....KWK...BB...",
           "......K.........",
           "................",
           "................",
           "................",
           "................"], {'K': K, 'W': W, 'B': B})
    g.fill(1, 13, 14, 14, B)


@glyph("actToolReplace")
def _(g):
    g.box(1, 1, 8, 8, R)
    g.box(7, 7, 14, 14, B)
    g.line(10, 2, 13, 5, K)
    g.line(13, 2, 13, 5, K)
    g.line(10, 5, 13, 5, K)


@glyph("actToolText")
def _(g):
    g.art(["................",
           "..KKKKKKKKKKK...",
           "..KK...K...KK...",
           "..K....K....K...",
           ".......K........",
           ".......K........",
           ".......K........",
           ".......K........",
           ".......K........",
           ".......K........",
           ".......K........",
           ".......K........",
           ".....KKKKK......",
           "................",
           "................",
           "................"], {'K': K})
    g.fill(6, 4, 8, 11, K)


@glyph("actFrameAdd")
def _(g):
    film(g)
    plus(g, 12, 12)


@glyph("actFrameDupli")
def _(g):
    g.box(1, 1, 10, 9, G)
    g.box(5, 5, 14, 13, G)
    g.box(7, 7, 12, 11, L)


@glyph("actFrameDel")
def _(g):
    film(g)
    cross(g, 12, 12)


@glyph("actFramePlay")
def _(g):
    for i in range(6):
        g.line(4, 2 + i, 4 + 2 * i, 2 + i, N)
        g.line(4, 13 - i, 4 + 2 * i, 13 - i, N)
    g.line(4, 2, 4, 13, K)
    g.line(4, 2, 13, 7, K)
    g.line(4, 13, 13, 8, K)


@glyph("actFrameStop")
def _(g):
    g.box(3, 3, 12, 12, R)


@glyph("actLayerAdd")
def _(g):
    layers(g)
    plus(g, 12, 12)


@glyph("actLayerDupli")
def _(g):
    g.box(4, 1, 14, 7, Y)
    layers(g)


@glyph("actLayerDel")
def _(g):
    layers(g)
    cross(g, 12, 12)


@glyph("Trash")
def _(g):
    g.box(3, 4, 12, 14, G)
    g.fill(1, 2, 14, 3, K)
    g.fill(6, 1, 9, 1, K)
    for x in (5, 8, 10):
        g.line(x, 6, x, 12, K)


@glyph("Vell")
def _(g):
    g.box(0, 0, 15, 15, W)
    cols = [R, O, Y, N, B]
    for y in range(2, 14):
        for x in range(2, 14):
            if (x // 3 + y // 3) % 2 == 0:
                g.px(x, y, cols[(x // 3) % 5])
    g.art(["................",
           "................",
           "................",
           "................",
           "...KK......KK...",
           "...KK......KK...",
           "....KK....KK....",
           "....KK....KK....",
           ".....KK..KK.....",
           ".....KK..KK.....",
           "......KKKK......",
           "......KKKK......",
           ".......KK.......",
           "................",
           "................",
           "................"], {'K': K})


CURSORS = {}


def cursor(name, hotx, hoty):
    def register(draw):
        g = Glyph()
        draw(g)
        CURSORS[name] = (g, hotx, hoty)
        return draw
    return register


def halo(g):
    """A white outline around every dark pixel, so cursors show on any colour."""
    dark = [(x, y) for y in range(16) for x in range(16) if g.p[y][x] not in (T, W)]
    for x, y in dark:
        for dx in (-1, 0, 1):
            for dy in (-1, 0, 1):
                if 0 <= x + dx < 16 and 0 <= y + dy < 16 and g.p[y + dy][x + dx] == T:
                    g.p[y + dy][x + dx] = W


def arrow(g):
    g.art(["K...............",
           "KK..............",
           "KWK.............",
           "KWWK............",
           "KWWWK...........",
           "KWWWWK..........",
           "KWWWWWK.........",
           "KWWWWWWK........",
           "KWWWWKKKK.......",
           "KWKKWK..........",
           "KK..KWK.........",
           "K....KWK........",
           ".....KWK........",
           "......K.........",
           "................",
           "................"], {'K': K, 'W': W})


def cross_hair(g):
    g.line(6, 0, 6, 4, K)
    g.line(6, 8, 6, 12, K)
    g.line(0, 6, 4, 6, K)
    g.line(8, 6, 12, 6, K)


def sign_badge(g, sign):
    g.box(9, 9, 15, 15, W)
    g.line(11, 12, 13, 12, K)
    if sign == '+':
        g.line(12, 11, 12, 13, K)


def lasso(g):
    g.ellipse(2, 1, 11, 7, K)
    g.line(4, 7, 3, 11, K)
    g.line(3, 11, 5, 13, K)


def wand(g):
    g.line(1, 14, 7, 8, K)
    g.line(2, 14, 8, 8, K)
    for x, y in ((9, 3), (12, 6), (9, 6), (11, 4), (7, 5), (12, 8)):
        g.px(x, y, K)


@cursor("ZOOM", 4, 4)
def _(g):
    g.ellipse(0, 0, 8, 8, K)
    g.ellipse(1, 1, 7, 7, W, True)
    g.ellipse(0, 0, 8, 8, K)
    g.line(7, 7, 12, 12, K)
    g.line(8, 7, 12, 11, K)
    halo(g)


@cursor("HAND", 7, 7)
def _(g):
    g.art(["................",
           "......KK........",
           "...KK.KWK.KK....",
           "..KWWKKWKKWWK...",
           "..KWWKKWKKWWK.K.",
           "...KWWKWKKWWKKWK",
           "...KWWKWKKWKKWWK",
           ".KK.KWWWWWWKWWK.",
           "KWWKKWWWWWWWWWK.",
           "KWWWKWWWWWWWWK..",
           ".KWWWWWWWWWWWK..",
           "..KWWWWWWWWWWK..",
           "...KWWWWWWWWK...",
           "....KWWWWWWWK...",
           ".....KWWWWWK....",
           ".....KKKKKKK...."], {'K': K, 'W': W})


@cursor("SELECT", 6, 6)
def _(g):
    cross_hair(g)
    halo(g)


@cursor("SELADD", 6, 6)
def _(g):
    cross_hair(g)
    halo(g)
    sign_badge(g, '+')


@cursor("SELREMOVE", 6, 6)
def _(g):
    cross_hair(g)
    halo(g)
    sign_badge(g, '-')


@cursor("SELPOLYADD", 3, 13)
def _(g):
    lasso(g)
    halo(g)
    sign_badge(g, '+')


@cursor("SELPOLYREMOVE", 3, 13)
def _(g):
    lasso(g)
    halo(g)
    sign_badge(g, '-')


@cursor("MAGIC", 1, 14)
def _(g):
    wand(g)
    halo(g)


@cursor("SELWANDADD", 1, 14)
def _(g):
    wand(g)
    halo(g)
    sign_badge(g, '+')


@cursor("SELWANDREMOVE", 1, 14)
def _(g):
    wand(g)
    halo(g)
    sign_badge(g, '-')


@cursor("FILL", 13, 12)
def _(g):
    g.art(["................",
           "....K...........",
           "...KWK..........",
           "..KWWWK.........",
           ".KWWWWWK........",
           "KWWWWWWWK.......",
           ".KWWWWWWWKK.....",
           "..KWWWWWKKKK....",
           "...KWWWK.KKK....",
           "....KWK..KKK....",
           ".....K...KKK....",
           ".........KKK....",
           "..........K.....",
           "................",
           "................",
           "................"], {'K': K, 'W': W})
    halo(g)


@cursor("COPY", 0, 0)
def _(g):
    arrow(g)
    sign_badge(g, '+')


@cursor("SWAP", 0, 0)
def _(g):
    arrow(g)
    g.box(8, 8, 15, 15, W)
    g.line(10, 10, 14, 10, K); g.line(13, 9, 13, 11, K)
    g.line(9, 13, 13, 13, K); g.line(10, 12, 10, 14, K)


@cursor("PICK", 1, 14)
def _(g):
    g.art(["................",
           "...........KK...",
           "..........KKKK..",
           "........K.KKKK..",
           ".........KKKK...",
           "........KWKK....",
           ".......KWWK.K...",
           "......KWWK......",
           ".....KWWK.......",
           "....KWWK........",
           "...KWWK.........",
           "..KWWK..........",
           "..KWK...........",
           ".K.K............",
           ".K..............",
           "................"], {'K': K, 'W': W})
    halo(g)


@cursor("PEN", 1, 14)
def _(g):
    g.art(["................",
           "...........KK...",
           "..........KWWK..",
           ".........KWWWK..",
           "........KWWWK...",
           ".......KWWWK....",
           "......KWWWK.....",
           ".....KWWWK......",
           "....KWWWK.......",
           "...KWWWK........",
           "...KWWK.........",
           "..KKKK..........",
           "..KK............",
           ".K..............",
           "................",
           "................"], {'K': K, 'W': W})
    halo(g)


def png(pixels, scale):
    size = 16 * scale
    raw = bytearray()
    for y in range(size):
        raw.append(0)
        for x in range(size):
            raw.extend(pixels[y // scale][x // scale])
    def chunk(tag, data):
        body = tag + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) +
            chunk(b"IEND", b""))


def main():
    entries = []
    for scale in (1, 2):
        folder = os.path.join(HERE, str(16 * scale))
        os.makedirs(folder, exist_ok=True)
        for name, g in sorted(GLYPHS.items()):
            with open(os.path.join(folder, name + ".png"), "wb") as f:
                f.write(png(g.p, scale))
            entries.append('        <file alias="%d/%s.png">glyphs/%d/%s.png</file>' % (16 * scale, name, 16 * scale, name))
    cursor_entries = []
    folder = os.path.join(HERE, "cursors")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(HERE, "..", "CursorHotSpots.inc"), "w") as f:
        f.write("// Written by glyphs/make_glyphs.py: name and hot spot of each cursor at 32 pixels.\n")
        for name, (g, hx, hy) in sorted(CURSORS.items()):
            with open(os.path.join(folder, name + ".png"), "wb") as out:
                out.write(png(g.p, 2))
            cursor_entries.append('        <file alias="%s.png">glyphs/cursors/%s.png</file>' % (name, name))
            f.write('{"%s", %d, %d},\n' % (name, hx * 2, hy * 2))
    with open(os.path.join(HERE, "..", "shell.qrc"), "w") as f:
        f.write('<!DOCTYPE RCC>\n<RCC version="1.0">\n    <qresource prefix="/btn">\n')
        f.write("\n".join(entries) + "\n    </qresource>\n")
        f.write('    <qresource prefix="/cursor">\n')
        f.write("\n".join(cursor_entries) + "\n    </qresource>\n</RCC>\n")


if __name__ == "__main__":
    main()
