#!/usr/bin/env python3
"""Runs one benchmark of two builds in turn and prints every run, the medians
and their ratio.

    bench/alternate.py BASE_BUILD NEW_BUILD BINARY FILTER [--rounds N] [--cpus 6,7]

BINARY is a file under each build's bench/ folder (bench_frames), FILTER a
benchmark name (BM_FramesNative). Each round runs both builds once, pinned
with taskset, the first one first in odd rounds and last in even ones, so
that a drift of the machine's speed during a round weighs on both alike.
The machine this runs on changes speed from one second to the next (shared
cores), by up to half again: a single run proves nothing, and only the
medians of many alternated runs are compared. Times are wall-clock
milliseconds per iteration; the ratio is base over new (above 1: new is
faster).
"""
import argparse
import json
import statistics
import subprocess
import sys
import tempfile


def run_once(build, binary, name, cpus):
    # The report goes to a file of its own: a benchmark that builds its
    # program prints the build's lines on standard output.
    with tempfile.NamedTemporaryFile(suffix=".json") as report:
        command = [
            "taskset", "-c", cpus, f"{build}/bench/{binary}",
            f"--benchmark_filter=^{name}$", f"--benchmark_out={report.name}",
            "--benchmark_out_format=json"
        ]
        subprocess.run(command, check=True, capture_output=True, text=True)
        entry = json.load(open(report.name))["benchmarks"][0]
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[entry["time_unit"]]
    return entry["real_time"] * scale


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("base")
    parser.add_argument("new")
    parser.add_argument("binary")
    parser.add_argument("name")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--cpus", default="6,7")
    args = parser.parse_args()

    times = {"base": [], "new": []}
    builds = {"base": args.base, "new": args.new}
    for r in range(args.rounds):
        order = ["base", "new"] if r % 2 == 0 else ["new", "base"]
        for who in order:
            ms = run_once(builds[who], args.binary, args.name, args.cpus)
            times[who].append(ms)
            print(f"round {r + 1} {who:4} {ms:.4f} ms", flush=True)
    base = statistics.median(times["base"])
    new = statistics.median(times["new"])
    print(f"median base {base:.4f} ms, new {new:.4f} ms, base/new {base / new:.2f}x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
