#!/usr/bin/env python3
"""Screenshot helpers of the windowed menu test.

  menu_shot.py ppm SHOT.xwd OUT.ppm
      writes the screenshot as a binary PPM.
  menu_shot.py compare SHOT.xwd EXPECTED.ppm TOLERANCE [SHOT.png]
      prints "differences: N", the pixels whose channels differ by more
      than TOLERANCE, and exits 0 only for 0.
  menu_shot.py changed A.xwd B.xwd MIN
      exits 0 when at least MIN pixels differ between the two shots.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from picture_compare import read_ppm, read_xwd, write_png  # noqa: E402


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
        _, _, a = read_xwd(sys.argv[2])
        _, _, b = read_xwd(sys.argv[3])
        changed = sum(1 for p, q in zip(a, b) if p != q)
        print(f"changed: {changed}")
        return 0 if changed >= int(sys.argv[4]) else 1
    sys.exit(f"unknown mode {mode}")


if __name__ == "__main__":
    sys.exit(main())
