#!/usr/bin/env python3
"""A GIF of FRAMES frames of WIDTH x HEIGHT, each all one colour (red, blue by turns), written straight
as LZW codes: a few kilobytes that take a reader a long time to decode. No two frames are alike (frame n
leaves the top n rows of the one before it showing), so a reader that shares repeated frames still
decodes every one.
    make_solid_gif.py <out.gif> <width> <height> <frames>"""
import struct
import sys

MIN_CODE = 2
CLEAR, EOI, FIRST = 4, 5, 6
CYCLE = 3000  # codes between two clear codes, well inside the 4096 of the table


def width_at(i):
    # The width the decoder reads code i of a cycle with (0: the first after a clear).
    w = MIN_CODE + 1
    while w < 12 and FIRST + i - 1 >= (1 << w):
        w += 1
    return w


def frame_codes(pixels, index):
    codes = [(CLEAR, MIN_CODE + 1)]
    left = pixels
    while left > 0:
        i = 0
        while left > 0 and i < CYCLE:
            run = min(i + 1, left)
            # Code i stands for i + 1 pixels of one colour; the last may stand for fewer.
            code = index if run == 1 else FIRST + run - 2
            codes.append((code, width_at(i)))
            left -= run
            i += 1
        codes.append((CLEAR if left > 0 else EOI, width_at(i)))
    return codes


def pack(codes):
    out = bytearray()
    acc = bits = 0
    for code, width in codes:
        acc |= code << bits
        bits += width
        while bits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            bits -= 8
    if bits:
        out.append(acc)
    blocks = bytearray()
    for at in range(0, len(out), 255):
        chunk = out[at:at + 255]
        blocks += bytes([len(chunk)]) + chunk
    return bytes(blocks) + b'\0'


def main():
    path, width, height, frames = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    data = bytearray(b'GIF89a' + struct.pack('<HHBBB', width, height, 0x80 | (MIN_CODE - 1), 0, 0))
    data += bytes([255, 0, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0])
    data += b'\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00'
    for f in range(frames):
        top = f % height
        data += b'\x21\xf9\x04\x04' + struct.pack('<H', 20) + b'\x00\x00'
        data += b'\x2c' + struct.pack('<HHHHB', 0, top, width, height - top, 0) + bytes([MIN_CODE])
        data += pack(frame_codes(width * (height - top), f % 2))
    data += b'\x3b'
    open(path, 'wb').write(data)


main()
