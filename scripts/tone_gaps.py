#!/usr/bin/env python3
"""Finds the holes in a recorded steady tone.

The recording is raw signed 16-bit little-endian mono. It is cut into 5 ms
windows; a window whose peak stays below 2 % of the loudest window's is
silent. Counting starts at the first window that is not silent (the sound
server records silence until the player's stream starts).

    tone_gaps.py RECORDING [RATE]

prints "heard=SECONDS silent=FRACTION longest_hole_ms=MS" and exits 0, or
exits 1 when nothing was heard at all.
"""

import array
import sys

WINDOW_SECONDS = 0.005
SILENT_SHARE = 0.02


def window_peaks(raw_path, rate):
    data = array.array("h")
    with open(raw_path, "rb") as f:
        data.frombytes(f.read())
    if sys.byteorder != "little":
        data.byteswap()
    step = int(rate * WINDOW_SECONDS)
    peaks = []
    for start in range(0, len(data) - step + 1, step):
        window = data[start:start + step]
        peaks.append(max(max(window), -min(window)))
    return peaks


def tone_gaps(raw_path, rate=48000):
    """Returns (silent fraction, seconds heard, longest hole in seconds), or
    (None, 0, 0) when the recording holds no sound."""
    peaks = window_peaks(raw_path, rate)
    if not peaks or max(peaks) == 0:
        return None, 0.0, 0.0
    quiet = max(peaks) * SILENT_SHARE
    first = next(i for i, p in enumerate(peaks) if p > quiet)
    heard = peaks[first:]
    silent = 0
    run = 0
    longest = 0
    for p in heard:
        if p <= quiet:
            silent += 1
            run += 1
            longest = max(longest, run)
        else:
            run = 0
    return silent / len(heard), len(heard) * WINDOW_SECONDS, longest * WINDOW_SECONDS


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    rate = int(sys.argv[2]) if len(sys.argv) == 3 else 48000
    silent, heard, longest = tone_gaps(sys.argv[1], rate)
    if silent is None:
        print("nothing heard")
        sys.exit(1)
    print(f"heard={heard:.2f} silent={silent:.4f} longest_hole_ms={longest * 1000:.0f}")


if __name__ == "__main__":
    main()
