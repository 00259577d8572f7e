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

Waits of the play tests, each in one process that shoots the window named
QORVZolvak again and again (a busy machine starts Python slowly) and exits
1 after 30 s:
  menu_shot.py wait-change BEFORE.xwd AFTER.xwd
      until the window differs from BEFORE (the last shot in AFTER).
  menu_shot.py wait-same REFERENCE.xwd AFTER.xwd
      until the window shows REFERENCE's picture.
  menu_shot.py wait-menu GAME.xwd AFTER.xwd
      until the window differs from GAME in 1000 pixels or more and stands
      still for 0.2 s (the menu over the paused game).
  menu_shot.py wait-stands SHOT.xwd ERR ERR_COPY
      until the window shows a picture of 4 colours or more that stands
      still for 0.2 s; ERR (the session's messages) is copied to ERR_COPY
      right after the shot, so it tells which presenter drew it.
Pixels are compared by colour alone: the byte beside the colour differs
between presenters.
"""
import array
import operator
import os
import shutil
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from picture_compare import read_ppm, read_xwd, write_png  # noqa: E402


def read_words(path):
    """The shot's pixels as 32-bit words, row padding dropped: enough to
    tell pixels apart, and quick, since the waits of the play tests compare
    shots again and again on machines that may be busy."""
    data = open(path, "rb").read()
    fields = struct.unpack(">25I", data[:100])
    header_size, width, height = fields[0], fields[4], fields[5]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    colour_mask = fields[14] | fields[15] | fields[16]
    ncolors = fields[19]
    if bits_per_pixel != 32:
        sys.exit(f"{path}: {bits_per_pixel} bits per pixel; only 32 is read")
    offset = header_size + 12 * ncolors
    words = array.array("I")
    for y in range(height):
        start = offset + y * bytes_per_line
        words.frombytes(data[start:start + 4 * width])
    if (byte_order == 0) != (sys.byteorder == "little"):
        words.byteswap()
    return width, height, array.array("I", (w & colour_mask for w in words))


def shoot(path):
    with open(path, "wb") as out:
        return subprocess.run(["xwd", "-silent", "-name", "QORVZolvak"],
                              stdout=out).returncode == 0


def differing(a, b):
    return sum(map(operator.ne, a, b)) + abs(len(a) - len(b))


def wait(test, seconds=30):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if test():
            return 0
        time.sleep(0.1)
    return 1


def stands(path, settle):
    still = path + ".still"
    if not shoot(still):
        return None
    time.sleep(settle)
    if not shoot(path):
        return None
    _, _, a = read_words(still)
    _, _, b = read_words(path)
    return b if differing(a, b) == 0 else None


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
    if mode == "wait-change":
        _, _, before = read_words(sys.argv[2])
        return wait(lambda: shoot(sys.argv[3]) and
                    differing(before, read_words(sys.argv[3])[2]) > 0)
    if mode == "wait-same":
        _, _, reference = read_words(sys.argv[2])
        return wait(lambda: shoot(sys.argv[3]) and
                    differing(reference, read_words(sys.argv[3])[2]) == 0)
    if mode == "wait-menu":
        _, _, game = read_words(sys.argv[2])

        def menu():
            shot = stands(sys.argv[3], 0.2)
            return shot is not None and differing(game, shot) >= 1000
        return wait(menu)
    if mode == "wait-stands":
        def picture():
            shot = stands(sys.argv[2], 0.2)
            if shot is not None:
                shutil.copyfile(sys.argv[3], sys.argv[4])
            return shot is not None and len(set(shot)) >= 4
        return wait(picture)
    if mode == "varied":
        _, _, pixels = read_words(sys.argv[2])
        colours = len(set(pixels))
        print(f"colours: {colours}")
        return 0 if colours >= int(sys.argv[3]) else 1
    sys.exit(f"unknown mode {mode}")


if __name__ == "__main__":
    sys.exit(main())
