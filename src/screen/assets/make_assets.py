#!/usr/bin/env python3
"""Draws the window icon (window_icon.ico) and the pointer (pointer.png).

Run from this folder after changing the artwork; the build embeds the two
files as they are committed. Only the standard library is used.
"""
import math
import struct
import zlib

OUTLINE = (72, 49, 24, 255)
FILL = (248, 230, 179, 255)
SHADOW = (20, 15, 9, 120)
GLINT = (255, 250, 232)


def inside(poly, x, y):
    """Even-odd test of point (x, y) against a closed polygon."""
    hit = False
    n = len(poly)
    for i in range(n):
        (x0, y0), (x1, y1) = poly[i], poly[(i + 1) % n]
        if (y0 > y) != (y1 > y):
            cross = x0 + (y - y0) * (x1 - x0) / (y1 - y0)
            if x < cross:
                hit = not hit
    return hit


def pointer_pixels():
    """32 x 40 RGBA rows: an arrow with its tip on pixel (2, 2)."""
    w, h = 32, 40
    arrow = [(2, 2), (2, 31), (9, 24.5), (14, 35), (19.5, 32.5), (14.5, 22.5), (24, 22.5)]
    inner = [[inside(arrow, x + 0.5, y + 0.5) for x in range(w)] for y in range(h)]
    rows = []
    for y in range(h):
        row = []
        for x in range(w):
            if inner[y][x]:
                edge = any(
                    not (0 <= x + dx < w and 0 <= y + dy < h and inner[y + dy][x + dx])
                    for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1))
                )
                row.append(OUTLINE if edge else FILL)
            elif y >= 2 and x >= 2 and inner[y - 2][x - 2]:
                row.append(SHADOW)
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    assert rows[2][2] == OUTLINE, "the tip must be the hot spot"
    return rows


def png_bytes(rows):
    w, h = len(rows[0]), len(rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = b"".join(b"\0" + bytes(c for px in row for c in px) for row in rows)
    header = struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)  # 8-bit RGBA, not interlaced
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def icon_pixels():
    """31 x 32 RGBA rows: a gem on a round badge, edges softened by coverage;
    the gem's upper left facet catches the light."""
    w, h = 31, 32
    cx, cy, radius = 15.5, 16.0, 14.5
    gem = [(15.5, 6), (24, 16), (15.5, 26), (7, 16)]
    facet = [(15.5, 6), (15.5, 16), (7, 16)]
    rows = []
    for y in range(h):
        row = []
        for x in range(w):
            covered = 0
            gem_hits = 0
            facet_hits = 0
            for sy in range(4):
                for sx in range(4):
                    px, py = x + (sx + 0.5) / 4, y + (sy + 0.5) / 4
                    if math.hypot(px - cx, py - cy) <= radius:
                        covered += 1
                        if inside(gem, px, py):
                            gem_hits += 1
                            if inside(facet, px, py):
                                facet_hits += 1
            if covered == 0:
                row.append((0, 0, 0, 0))
                continue
            ring = math.hypot(x + 0.5 - cx, y + 0.5 - cy) > radius - 2
            base = OUTLINE[:3] if ring else (46, 92, 110)
            t = gem_hits / covered
            colour = tuple(b + (f - b) * t for b, f in zip(base, FILL[:3]))
            t = facet_hits / covered
            colour = tuple(round(c + (f - c) * t) for c, f in zip(colour, GLINT))
            row.append(colour + (round(255 * covered / 16),))
        rows.append(row)
    return rows


def ico_bytes(rows):
    w, h = len(rows[0]), len(rows)
    mask_stride = ((w + 31) // 32) * 4
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    mask = b""
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bytes(bits)
    info = struct.pack("<IiiHHIIiiII", 40, w, 2 * h, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
    image = info + pixels + mask
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", w, h, 0, 0, 1, 32, len(image), 6 + 16)
    return directory + entry + image


if __name__ == "__main__":
    with open("window_icon.ico", "wb") as f:
        f.write(ico_bytes(icon_pixels()))
    with open("pointer.png", "wb") as f:
        f.write(png_bytes(pointer_pixels()))
