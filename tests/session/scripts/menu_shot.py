#!/usr/bin/env python3
"""Screenshot helpers of the windowed menu test.

  menu_shot.py ppm SHOT.xwd OUT.ppm
      writes the screenshot as a binary PPM.
  menu_shot.py compare SHOT.xwd EXPECTED.ppm TOLERANCE [SHOT.png]
      prints "differences: N", the pixels whose channels differ by more
      than TOLERANCE, and exits 0 only for 0.
  menu_shot.py changed A.xwd B.xwd MIN
      exits 0 when at least MIN pixels differ between the two shots.
  menu_shot.py varied SHOT.xwd MIN
      exits 0 when the shot holds at least MIN distinct colours (a picture,
      not a window still blank).
"""
import array
import operator
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from picture_compare import read_ppm, read_xwd, write_png  # noqa: E402


def read_words(path):
    """The shot's pixels as 32-bit words, row padding dropped: enough to
    tell pixels apart, and quick, since the waits of the play tests compare
    shots again and again on machines that may be busy."""
    data = open(path, "rb").read()
    fields = struct.unpack(">25I", data[:100])
    header_size, width, height = fields[0], fields[4], fields[5]
    bits_per_pixel, bytes_per_line, ncolors = fields[11], fields[12], fields[19]
    if bits_per_pixel != 32:
        sys.exit(f"{path}: {bits_per_pixel} bits per pixel; only 32 is read")
    offset = header_size + 12 * ncolors
    words = array.array("I")
    for y in range(height):
        start = offset + y * bytes_per_line
        words.frombytes(data[start:start + 4 * width])
    return width, height, words


def main():
    mode = sys.argv[1]
    if mode == "ppm":
        w, h, pixels = read_xwd(sys.argv[2])
        with open(sys.argv[3], "wb") as out:
            out.write(f"P6\n{w} {h}\n255\n".encode())
            out.write(bytes(c for p in pixels for c in p))
        return 0
    if mode == "compare":
        sw, sh, shot = read_xwd(sys.argv[2])
        pw, ph, picture = read_ppm(sys.argv[3])
        tolerance = int(sys.argv[4])
        if len(sys.argv) > 5:
            write_png(sys.argv[5], sw, sh, shot)
        if (sw, sh) != (pw, ph):
            print(f"size: screenshot {sw}x{sh}, expected {pw}x{ph}")
            return 1
        differences = sum(
            1 for a, b in zip(shot, picture)
            if max(abs(x - y) for x, y in zip(a, b)) > tolerance)
        print(f"differences: {differences}")
        return 0 if differences == 0 else 1
    if mode == "changed":
        _, _, a = read_words(sys.argv[2])
        _, _, b = read_words(sys.argv[3])
        changed = sum(map(operator.ne, a, b)) + abs(len(a) - len(b))
        print(f"changed: {changed}")
        return 0 if changed >= int(sys.argv[4]) else 1
    if mode == "varied":
        _, _, pixels = read_words(sys.argv[2])
        colours = len(set(pixels))
        print(f"colours: {colours}")
        return 0 if colours >= int(sys.argv[3]) else 1
    sys.exit(f"unknown mode {mode}")


if __name__ == "__main__":
    sys.exit(main())
