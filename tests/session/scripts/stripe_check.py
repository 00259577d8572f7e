#!/usr/bin/env python3
"""Checks that a window screenshot (X window dump) shows the handheld's
subpixel stripes in blue, green, red order from the left: over a crop whose
left edge starts a picture pixel drawn 3 window pixels wide, blue must be
brightest in the first column of every pixel, green in the second and red
in the third, each clearly above the other two columns.

Usage: stripe_check.py SHOT.xwd X Y W H
Prints the mean of each channel per column phase and exits 0 only for BGR.
"""
import sys

from picture_compare import read_xwd

# A stripe must stand out from the two other columns by this factor; a plain
# scaled picture gives 1.0.
MIN_CONTRAST = 1.3


def main():
    if len(sys.argv) != 6:
        sys.exit(__doc__)
    x0, y0, cw, ch = map(int, sys.argv[2:6])
    width, height, pixels = read_xwd(sys.argv[1])
    if x0 + cw > width or y0 + ch > height:
        sys.exit(f"crop outside the {width} x {height} screenshot")
    sums = [[0, 0, 0] for _ in range(3)]
    for y in range(y0, y0 + ch):
        for x in range(x0, x0 + cw):
            phase = (x - x0) % 3
            for c in range(3):
                sums[phase][c] += pixels[y * width + x][c]
    means = [[v / (ch * cw / 3) for v in s] for s in sums]
    for phase, m in enumerate(means):
        print(f"column {phase}: r={m[0]:.1f} g={m[1]:.1f} b={m[2]:.1f}")
    ok = True
    for channel, want in ((2, 0), (1, 1), (0, 2)):  # blue, green, red
        others = [means[p][channel] for p in range(3) if p != want]
        if means[want][channel] < MIN_CONTRAST * max(max(others), 1.0):
            print(f"{'rgb'[channel]} does not peak in column {want}")
            ok = False
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
