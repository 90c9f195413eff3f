#!/usr/bin/env python3
"""The table of bench/run.sh: medians of the interleaved runs of each build,
zumatrix beside each peer, GFLOP/s and share of the FMA peak for the
products; with --plot, time against N for each operation."""

import argparse
import glob
import json
import os
import shutil
import statistics
import subprocess
import tempfile

SCALE = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}
# The product cases and the element type whose peak they are measured against.
# product_cores runs on every core: its share is of one core's peak times
# the cores, and product_int has no peak of its own (GFLOP/s as 2 N^3 alone).
PRODUCTS = {"product": "float", "product_double": "double", "product_cores": "float",
            "product_int": None}
# Peers that come prebuilt: their code is the same in both builds.
PREBUILT = ("openblas", "lapack", "flint")
CONTEXT = ("openblas", "openblas_core", "openblas_config", "openblas_threads", "lapack", "flint",
           "zumatrix_threads")


def load(build):
    """Medians per (case, side, N) over the runs in build, the counters
    beside them, the case order and the peers' context."""
    times, counters, order, context = {}, {}, [], {}
    for path in sorted(glob.glob(os.path.join(build, "bench-*.json"))):
        with open(path) as f:
            report = json.load(f)
        context.update({k: report["context"][k] for k in CONTEXT if k in report["context"]})
        for b in report["benchmarks"]:
            if b.get("error_occurred"):
                continue
            if b.get("run_type") == "aggregate":
                if b.get("aggregate_name") != "median":
                    continue
            elif b.get("repetitions", 1) > 1:
                continue
            # Cases timed in real time (on several threads) end in /real_time.
            case, side, n = b["run_name"].split("/")[:3]
            key = (case, side, int(n))
            if (case, int(n)) not in order:
                order.append((case, int(n)))
            times.setdefault(key, []).append(b["real_time"] * SCALE[b["time_unit"]])
            for c in ("flop", "residual"):
                if c in b:
                    counters.setdefault((c,) + key, []).append(b[c])
    med = lambda d: {k: statistics.median(v) for k, v in d.items()}
    return med(times), med(counters), order, context


def fmt(x, form):
    return "-" if x is None else format(x, form)


def table(levels, runs):
    first = runs[levels[0]]
    order = first[2]
    peak = {(lv, t): runs[lv][1].get(("flop", "peak", t, 1)) for lv in levels
            for t in ("float", "double")}
    ctx = first[3]
    if "openblas" in ctx:
        print(f"OpenBLAS {ctx['openblas'].strip()}, kernel {ctx.get('openblas_core', '?')}, "
              f"{ctx.get('openblas_threads', '?')} thread(s) but in the *_cores cases")
        if "openblas_config" in ctx:
            print(f"OpenBLAS config {ctx['openblas_config'].strip()}")
    if "lapack" in ctx:
        print(f"LAPACK (getrf, getri, getrs) from {ctx['lapack']}")
    if "zumatrix_threads" in ctx:
        print(f"ZUMATRIX_THREADS {ctx['zumatrix_threads']}")
    if "flint" in ctx:
        print(f"FLINT {ctx['flint']}")
    for t in ("float", "double"):
        figures = ", ".join(f"{fmt(peak[(lv, t)] and peak[(lv, t)] / 1e9, '.1f')} ({lv})"
                            for lv in levels)
        print(f"FMA peak, {t}: {figures} GFLOP/s")
    print("medians in microseconds; ratio = zumatrix / side")
    head = f"{'case':<15}{'N':>5}  {'side':<10}"
    head += "".join(f"{lv + ' us':>13}" for lv in levels)
    head += "".join(f"{'ratio ' + lv:>12}" for lv in levels)
    head += "".join(f"{'GFLOP/s ' + lv:>20}" for lv in levels)
    print(head)
    for case, n in order:
        if case == "peak":
            continue
        sides = []
        for lv in levels:
            for (c, s, m) in runs[lv][0]:
                if c == case and m == n and s not in sides:
                    sides.append(s)
        sides.sort(key=lambda s: (s != "zu", s))
        for side in sides:
            t = {lv: runs[lv][0].get((case, side, n)) for lv in levels}
            zu = {lv: runs[lv][0].get((case, "zu", n)) for lv in levels}
            line = f"{case:<15}{n:>5}  {side:<10}"
            line += "".join(f"{fmt(t[lv], '.2f'):>13}" for lv in levels)
            for lv in levels:
                r = zu[lv] / t[lv] if side != "zu" and zu[lv] and t[lv] else None
                line += f"{fmt(r, '.2f'):>12}"
            if case in PRODUCTS:
                for lv in levels:
                    g = 2.0 * n ** 3 / t[lv] / 1e3 if t[lv] else None
                    p = peak.get((lv, PRODUCTS[case]))
                    if p and case == "product_cores":
                        p *= os.cpu_count()
                    share = f" ({100 * g * 1e9 / p:.0f} %)" if g and p else ""
                    line += f"{fmt(g, '.1f') + share:>20}"
            print(line.rstrip())
    # Cases that also report how accurate their result is.
    res = {k[1:]: v for k, v in first[1].items() if k[0] == "residual"}
    if res:
        print()
        print(f"residual max |A inv(A) - I|, summed in double ({levels[0]})")
        for case, n in order:
            if (case, "zu", n) in res:
                print(f"{case:<15}{n:>5}  zu {res[(case, 'zu', n)]:.2e}  "
                      f"eigen {fmt(res.get((case, 'eigen', n)), '.2e')}")


def plot(levels, runs, out):
    """One log-log PNG per operation with more than one N: a line per side
    and build (the prebuilt peers once, from all runs)."""
    if shutil.which("gnuplot") is None:
        print("no plots: gnuplot is not installed (Debian: gnuplot-nox)")
        return
    os.makedirs(out, exist_ok=True)
    cases = []
    for case, _ in runs[levels[0]][2]:
        if case != "peak" and case not in cases:
            cases.append(case)
    with tempfile.TemporaryDirectory() as tmp:
        for case in cases:
            series = {}
            for lv in levels:
                for (c, side, n), t in runs[lv][0].items():
                    if c != case:
                        continue
                    label = side if side in PREBUILT else f"{side} {lv}"
                    series.setdefault(label, {}).setdefault(n, []).append(t)
            if max(len(v) for v in series.values()) < 2:
                continue
            plots = []
            for k, (label, points) in enumerate(sorted(series.items())):
                path = os.path.join(tmp, f"{case}-{k}.dat")
                with open(path, "w") as f:
                    for n in sorted(points):
                        f.write(f"{n} {statistics.median(points[n])}\n")
                dash = 2 if label.endswith("O2") else 1
                plots.append(f"'{path}' using 1:2 with linespoints dt {dash} lw 2 title '{label}'")
            script = "\n".join([
                "set terminal pngcairo size 640,420 font ',10'",
                f"set output '{os.path.join(out, case + '.png')}'",
                "set logscale xy",
                "set grid",
                "set key left top",
                "set xlabel 'N'",
                "set ylabel 'median time (us)'",
                f"set title '{case.replace('_', ' ')}'",
                "plot " + ", ".join(plots),
            ])
            subprocess.run(["gnuplot"], input=script, text=True, check=True)
            print(f"wrote {os.path.join(out, case + '.png')}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--flags", default="")
    ap.add_argument("--plot")
    ap.add_argument("--build", nargs=2, action="append", metavar=("LEVEL", "DIR"), required=True)
    a = ap.parse_args()
    levels = ["-" + lv for lv, _ in a.build]
    runs = {"-" + lv: load(d) for lv, d in a.build}
    print(f"builds: Release at {', '.join(levels)}{' ' + a.flags if a.flags else ''}")
    table(levels, runs)
    if a.plot:
        plot(levels, runs, a.plot)


if __name__ == "__main__":
    main()
