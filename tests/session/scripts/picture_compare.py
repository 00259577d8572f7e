#!/usr/bin/env python3
"""Compares a window screenshot (X window dump, "xwd" format) with the
picture that `zolvak frames --out` wrote (binary PPM), scaled by a whole
factor: every SCALE x SCALE block of the screenshot must hold the PPM's
pixel. Prints "differences: N" (blocks that differ) and exits 0 only for 0.

Usage: picture_compare.py SHOT.xwd PICTURE.ppm SCALE [SHOT.png]
The optional PNG receives the screenshot, for a person to look at.
"""
import struct
import sys
import zlib


def read_xwd(path):
    data = open(path, "rb").read()
    fields = struct.unpack(">25I", data[:100])
    header_size, _, _, _, width, height = fields[:6]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    red_mask, green_mask, blue_mask = fields[14:17]
    ncolors = fields[19]
    if bits_per_pixel != 32:
        sys.exit(f"{path}: {bits_per_pixel} bits per pixel; only 32 is read")
    offset = header_size + 12 * ncolors
    fmt = "<I" if byte_order == 0 else ">I"

    def shift(mask):
        return (mask & -mask).bit_length() - 1

    shifts = (shift(red_mask), shift(green_mask), shift(blue_mask))
    pixels = []
    for y in range(height):
        row = data[offset + y * bytes_per_line: offset + y * bytes_per_line + 4 * width]
        for x in range(width):
            (value,) = struct.unpack_from(fmt, row, 4 * x)
            pixels.append(tuple((value >> s) & 0xFF for s in shifts))
    return width, height, pixels


def read_ppm(path):
    data = open(path, "rb").read()
    magic, size, maxval, body = data.split(b"\n", 3)
    if magic != b"P6" or maxval != b"255":
        sys.exit(f"{path}: not a binary 8-bit PPM")
    width, height = map(int, size.split())
    pixels = [tuple(body[i:i + 3]) for i in range(0, 3 * width * height, 3)]
    return width, height, pixels


def write_png(path, width, height, pixels):
    rows = b"".join(
        b"\x00" + bytes(c for p in pixels[y * width:(y + 1) * width] for c in p)
        for y in range(height))

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        out.write(chunk(b"IDAT", zlib.compress(rows)))
        out.write(chunk(b"IEND", b""))


def main():
    shot_path, ppm_path, scale = sys.argv[1], sys.argv[2], int(sys.argv[3])
    sw, sh, shot = read_xwd(shot_path)
    pw, ph, picture = read_ppm(ppm_path)
    if len(sys.argv) > 4:
        write_png(sys.argv[4], sw, sh, shot)
    if (sw, sh) != (pw * scale, ph * scale):
        print(f"size: screenshot {sw}x{sh}, picture {pw}x{ph} at {scale}x")
        return 1
    differences = 0
    for by in range(ph):
        for bx in range(pw):
            want = picture[by * pw + bx]
            block = (shot[(by * scale + dy) * sw + bx * scale + dx]
                     for dy in range(scale) for dx in range(scale))
            if any(p != want for p in block):
                differences += 1
    print(f"differences: {differences}")
    return 0 if differences == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
