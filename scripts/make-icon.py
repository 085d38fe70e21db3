#!/usr/bin/env python3
"""Draws Tavrel's window icon and writes ui/tavrel.ico.

The mark is the one the page draws in CSS: a rounded square with a blue-to-teal diagonal
gradient and three white bars (a stylised "T" made of steps). Each size is rendered on its
own with 4x4 supersampling so that small sizes stay crisp, then stored as a PNG entry of the
ICO file (Windows Vista and later read PNG entries). Only the standard library is used.

Usage: scripts/make-icon.py [output path]   (default: ui/tavrel.ico next to this script)
"""
import os
import struct
import sys
import zlib

SIZES = (16, 24, 32, 48, 64, 128, 256)
SUPER = 4
START = (0x3D, 0x5A, 0xF1)  # blue, top left
END = (0x14, 0xB8, 0xA6)  # teal, bottom right


def inside_rounded(x, y, size, radius):
    """Whether point (x, y) lies in the square [0, size) with rounded corners."""
    cx = min(max(x, radius), size - radius)
    cy = min(max(y, radius), size - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius


def bars(size):
    """The three white bars as rectangles (left, top, right, bottom) in units of size."""
    u = size / 44.0  # the CSS mark is drawn on a 44-unit square
    height = 6 * u
    first = (11 * u, 11 * u, size - 11 * u, 11 * u + height)
    second = (18.5 * u, 20 * u, size - 10 * u, 20 * u + height - 2 * u)
    third = (18.5 * u, 28 * u, size - 10 * u, 28 * u + height - 2 * u)
    return first, second, third


def pixel(x, y, size):
    """Colour of one supersampled point, or None outside the mark."""
    if not inside_rounded(x, y, size, size * 12 / 44):
        return None
    for left, top, right, bottom in bars(size):
        if left <= x < right and top <= y < bottom:
            return (255, 255, 255)
    t = (x + y) / (2.0 * size)
    return tuple(round(a + (b - a) * t) for a, b in zip(START, END))


def render(size):
    """RGBA rows of the icon at one size."""
    rows = []
    step = 1.0 / SUPER
    for py in range(size):
        row = bytearray()
        for px in range(size):
            r = g = b = a = 0
            for sy in range(SUPER):
                for sx in range(SUPER):
                    colour = pixel(px + (sx + 0.5) * step, py + (sy + 0.5) * step, size)
                    if colour is not None:
                        r += colour[0]
                        g += colour[1]
                        b += colour[2]
                        a += 1
            if a:
                row += bytes((r // a, g // a, b // a, round(255 * a / (SUPER * SUPER))))
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return rows


def png(size, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + row for row in rows)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def ico(images):
    """An ICO file holding the given (size, png bytes) entries."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for size, data in images:
        dim = 0 if size >= 256 else size  # 0 means 256 in the directory
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset + len(body))
        body += data
    return out + body


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    target = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "ui", "tavrel.ico")
    images = [(size, png(size, render(size))) for size in SIZES]
    with open(target, "wb") as handle:
        handle.write(ico(images))
    print(os.path.normpath(target))


if __name__ == "__main__":
    main()
