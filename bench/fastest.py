#!/usr/bin/env python3
"""The fastest time of each case over interleaved runs of the -O2 and -O3
builds of zumatrix_bench (those bench/run.sh makes), one core: on a shared
machine the minimum moves less than the median.

Usage: bench/fastest.py [--rounds N] [--core C] FILTER
"""
import argparse
import collections
import json
import os
import subprocess
import sys


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.dirname(here)
    p = argparse.ArgumentParser()
    p.add_argument("--rounds", type=int, default=8)
    p.add_argument("--core", default="2")
    p.add_argument("filter")
    args = p.parse_args()
    env = dict(os.environ)
    env.pop("OPENBLAS_CORETYPE", None)
    env.pop("OPENBLAS_L2_SIZE", None)
    env.update(OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1")
    units = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}
    best = collections.defaultdict(lambda: float("inf"))
    for _ in range(args.rounds):
        for level in ("O2", "O3"):
            exe = os.path.join(root, f"build-bench-{level}", "bench", "zumatrix_bench")
            if not os.path.exists(exe):
                sys.exit(f"{exe} is missing: run bench/run.sh first")
            out = subprocess.run(
                ["taskset", "-c", args.core, exe, "--benchmark_filter=" + args.filter,
                 "--benchmark_format=json", "--benchmark_min_time=0.05"],
                capture_output=True, text=True, env=env, check=True).stdout
            for b in json.loads(out)["benchmarks"]:
                t = b["real_time"] * units[b["time_unit"]]
                best[(level, b["name"])] = min(best[(level, b["name"])], t)
    names = sorted({n for (_, n) in best},
                   key=lambda n: (n.split("/")[0], int(n.split("/")[-1]), n))
    for n in names:
        print(f"{n:28s} O2 {best[('O2', n)]:10.2f}  O3 {best[('O3', n)]:10.2f}")


if __name__ == "__main__":
    main()
