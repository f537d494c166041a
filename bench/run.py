#!/usr/bin/env python3
"""Times each program against its baseline in one run and prints the ratios.

usage: bench/run.py [--runs N] [--only NAME] [--scale F] [--stat paired|best|median]
                    [--check]
                    [--build-dir DIR | --preset NAME] [--no-build] [--keep]

Builds the release preset (programs and bench/*_baseline.cc), generates each
benchmark's input, then runs program and baseline in turn, --runs times
each after one warm-up, and prints the median ratio of the wall times of
runs made side by side (or the ratio of the best or median times). Peak memory is
each process's own maximum resident set (wait4). Benchmarks are not tests:
the exit status is 0 whatever the times, unless --check is given, which
makes a missed target exit 1. A program that fails, or whose output differs
from its baseline's, always exits 1.
"""
import argparse
import glob
import runpy
import os
import random
import statistics
import subprocess
import sys
import shutil
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)

# Peak memory may grow by at most this much from a tenth of the input to all
# of it: a streaming program's buffers are fixed, only noise remains.
STREAM_SLACK_KIB = 1024


def load_benches():
    benches = []
    for path in sorted(glob.glob(os.path.join(HERE, "cases", "*.py"))):
        benches.extend(runpy.run_path(path)["BENCHES"])
    return benches


def find_executable(build_dir, name):
    for path in glob.glob(os.path.join(build_dir, "**", name), recursive=True):
        if os.path.isfile(path) and os.access(path, os.X_OK):
            return path
    raise SystemExit("bench: %s not found under %s (built with LEDGER_BENCH=ON?)"
                     % (name, build_dir))


class Tools:
    measure = None  # the measure executable
    work = None  # the directory of inputs, outputs and reports


def run_once(exe, input_path, output_path):
    """Runs exe with stdin from input_path and stdout to output_path.
    Returns (seconds, peak resident KiB) as bench/measure.cc reports them."""
    report = os.path.join(Tools.work, "measure.report")
    with open(input_path, "rb") as stdin, open(output_path, "wb") as stdout:
        proc = subprocess.run([Tools.measure, report, exe], stdin=stdin, stdout=stdout,
                              stderr=subprocess.PIPE, check=False)
    with open(report) as f:
        seconds, rss, code = f.read().split()
    if proc.returncode != 0 or int(code) != 0 or proc.stderr:
        raise SystemExit("bench: %s exited %s, stderr: %r"
                         % (exe, code, proc.stderr[:200]))
    return float(seconds), int(rss)


def same_bytes(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        while True:
            x, y = fa.read(1 << 20), fb.read(1 << 20)
            if x != y:
                return False
            if not x:
                return True


def ms(seconds):
    return "%7.1f ms" % (seconds * 1000)


def time_pair(program, baseline, input_path, dest, runs):
    """Alternates the two so that drift in the machine hits both alike."""
    times = {program: [], baseline: []}
    peak = {program: 0, baseline: 0}
    outputs = {}
    for i in range(runs + 1):
        for exe in (program, baseline):
            if dest == "null":
                output = os.devnull
            else:
                output = os.path.join(Tools.work, os.path.basename(exe) + ".out")
                outputs[exe] = output
            seconds, rss = run_once(exe, input_path, output)
            if i > 0:  # the first pass warms caches
                times[exe].append(seconds)
                peak[exe] = max(peak[exe], rss)
    if outputs and not same_bytes(outputs[program], outputs[baseline]):
        raise SystemExit("bench: %s and %s wrote different output"
                         % (outputs[program], outputs[baseline]))
    return times, peak


def run_all(args, benches, build_dir, work):
    """Runs every benchmark; returns the targets missed."""
    Tools.measure = find_executable(build_dir, "measure")
    Tools.work = work
    missed = []
    pick = min if args.stat == "best" else statistics.median
    paired = args.stat == "paired"
    how = {"paired": "median of %d side-by-side ratios", "best": "best of %d runs",
           "median": "median of %d runs"}[args.stat] % args.runs
    print("%-24s %-6s %10s %10s %6s %6s   (%s)" % (
        "benchmark", "stdout", "program", "baseline", "ratio", "target", how))
    for bench in benches:
        program = find_executable(build_dir, bench.program)
        baseline = find_executable(build_dir, bench.baseline)
        count = max(1, int(bench.transactions * args.scale))
        input_path = os.path.join(work, "%s.%d.in" % (bench.name, count))
        with open(input_path, "wb") as f:
            f.write(bench.make_input(count, random.Random(count)))
        label = "%s %d" % (bench.name, count)
        for dest in bench.stdout:
            times, peak = time_pair(program, baseline, input_path, dest, args.runs)
            p, b = pick(times[program]), pick(times[baseline])
            ratio = p / b
            if paired:  # each program run against the baseline run beside it
                ratio = statistics.median(x / y for x, y in zip(times[program], times[baseline]))
            met = ratio <= bench.target
            if not met:
                missed.append("%s stdout %s: %.2f > %.2f" % (label, dest, ratio, bench.target))
            other, word = (statistics.median, "median") if pick is min else (min, "best")
            op, ob = other(times[program]), other(times[baseline])
            print("%-24s %-6s %s %s %6.2f %6.2f  %-6s  %s %.1f / %.1f ms = %.2f;"
                  " peak %d / %d KiB" % (
                      label, dest, ms(p), ms(b), ratio, bench.target,
                      "met" if met else "MISSED", word, op * 1000, ob * 1000, op / ob,
                      peak[program], peak[baseline]))
        if bench.streams:
            small = os.path.join(work, "%s.small.in" % bench.name)
            with open(small, "wb") as f:
                f.write(bench.make_input(max(1, count // 10), random.Random(count)))
            rss_small = max(run_once(program, small, os.devnull)[1] for _ in range(3))
            rss_large = max(run_once(program, input_path, os.devnull)[1] for _ in range(3))
            met = rss_large - rss_small <= STREAM_SLACK_KIB
            if not met:
                missed.append("%s: peak memory grew %d KiB" % (label, rss_large - rss_small))
            print("%-24s %-6s peak %d KiB at %d, %d KiB at %d: %s" % (
                label, "memory", rss_small, max(1, count // 10), rss_large, count,
                "flat, met" if met else "GROWS, MISSED"))
    return missed


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--runs", type=int, default=5, help="timed runs of each (default 5)")
    parser.add_argument("--only", action="append", default=[],
                        help="run only benchmarks whose name contains this (repeatable)")
    parser.add_argument("--scale", type=float, default=1.0,
                        help="multiply every input size (for a quick look; targets hold at 1)")
    parser.add_argument("--stat", choices=("paired", "best", "median"), default="paired",
                        help="the ratio: the median of the ratios of runs made side by side"
                        " (default; other load on the machine hits both alike), or of the best"
                        " or the median times")
    parser.add_argument("--check", action="store_true", help="exit 1 if a target is missed")
    parser.add_argument("--preset", default="release", help="CMake preset to build (default release)")
    parser.add_argument("--build-dir", help="use this build directory (default build/<preset>)")
    parser.add_argument("--no-build", action="store_true", help="do not build first")
    parser.add_argument("--keep", action="store_true", help="keep the generated inputs and outputs")
    args = parser.parse_args()

    benches = [b for b in load_benches()
               if not args.only or any(o in b.name for o in args.only)]
    if not benches:
        raise SystemExit("bench: no benchmark selected")
    build_dir = args.build_dir or os.path.join(ROOT, "build", args.preset)
    if not args.no_build:
        targets = sorted({t for b in benches for t in (b.program, b.baseline)} | {"measure"})
        if not os.path.isfile(os.path.join(build_dir, "CMakeCache.txt")):
            subprocess.run(["cmake", "--preset", args.preset], cwd=ROOT, check=True,
                           stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", build_dir, "--target", *targets], cwd=ROOT,
                       check=True, stdout=subprocess.DEVNULL)

    work = tempfile.mkdtemp(prefix="ledger-bench-")
    try:
        missed = run_all(args, benches, build_dir, work)
    finally:
        if args.keep:
            print("inputs and outputs kept in", work)
        else:
            shutil.rmtree(work, ignore_errors=True)
    if missed:
        print("missed: " + "; ".join(missed))
        if args.check:
            return 1
    else:
        print("every target met")
    return 0


if __name__ == "__main__":
    sys.exit(main())
