#!/usr/bin/env python3
"""Times every program against its baseline or its floor and prints the ratios.

usage: bench/run.py [--runs N] [--only NAME] [--scale F] [--stat paired|best|median]
                    [--check]
                    [--build-dir DIR | --preset NAME] [--no-build] [--keep]

Builds the release preset (the programs, bench/*_baseline.cc and
bench/measure.cc), generates each benchmark's input (bench/cases/), then
runs the program after one warm-up --runs times (by default 5, or more
where a case file asks for more), each run beside a run of its baseline
when it has one, and prints the ratio: by default the median of the ratios
of runs made side by side, or of each run's time to the floor (--stat best
or median compare the best or median times instead). Peak memory is each
process's own maximum resident set. Timings are not tests: the exit status
is 0 whatever the times, unless --check is given, which makes any missed
target exit 1. A program that fails, or whose output is wrong (differs
from its baseline's, or is judged wrong for a floor), always exits 1.
"""
import argparse
import glob
import os
import random
import runpy
import shutil
import statistics
import subprocess
import sys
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
    """The executable the build made for target name: a program in its own
    folder, the rest in bench/. Found by place, not by a search of the tree,
    which also holds copies of the same name (an installed tree of the
    tests, branch_ledger's fault build) that may be old or different."""
    for folder in (name, "bench"):
        path = os.path.join(build_dir, folder, name)
        if os.path.isfile(path) and os.access(path, os.X_OK):
            return path
    raise SystemExit("bench: %s not found in %s (built with LEDGER_BENCH=ON?)"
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


def time_runs(exes, input_path, dest, runs):
    """Runs each of exes in turn, runs times after a warm-up pass, so that
    drift in the machine hits them alike. Returns each one's times, its
    highest peak memory and, with stdout to a file, its last output file."""
    times = {exe: [] for exe in exes}
    peak = {exe: 0 for exe in exes}
    outputs = {}
    for i in range(runs + 1):
        for exe in exes:
            if dest == "null":
                output = os.devnull
            else:
                output = os.path.join(Tools.work, os.path.basename(exe) + ".out")
                outputs[exe] = output
            seconds, rss = run_once(exe, input_path, output)
            if i > 0:  # the first pass warms caches
                times[exe].append(seconds)
                peak[exe] = max(peak[exe], rss)
    return times, peak, outputs


def ratio_of(stat, times, against):
    """The program's times against the baseline's times, or a floor given as
    one number, by the chosen statistic."""
    if not isinstance(against, list):
        against = [against] * len(times)
    if stat == "paired":  # each run against the one beside it
        return statistics.median(t / a for t, a in zip(times, against))
    pick = min if stat == "best" else statistics.median
    return pick(times) / pick(against)


def check_output(bench, data, outputs, program, baseline):
    """Exits 1 if the output is wrong: not the baseline's, or judged wrong."""
    if baseline is not None and not same_bytes(outputs[program], outputs[baseline]):
        raise SystemExit("bench: %s: %s and %s wrote different output"
                         % (bench.name, outputs[program], outputs[baseline]))
    if bench.check_output is not None:
        with open(outputs[program], "rb") as f:
            problem = bench.check_output(data, f.read())
        if problem:
            raise SystemExit("bench: %s: wrong output: %s" % (bench.name, problem))


def run_bench(args, bench, build_dir, work, missed):
    program = find_executable(build_dir, bench.program)
    baseline = find_executable(build_dir, bench.baseline) if bench.baseline else None
    count = max(1, int(bench.size * args.scale))
    data = bench.make_input(count, random.Random(count))
    input_path = os.path.join(work, "%s.%d.in" % (bench.name.replace(" ", "_"), count))
    with open(input_path, "wb") as f:
        f.write(data)
    label = "%s %d" % (bench.name, count)
    exes = [program] + ([baseline] if baseline else [])
    runs = args.runs or bench.runs
    for dest in bench.stdout:
        times, peak, outputs = time_runs(exes, input_path, dest, runs)
        if outputs:
            check_output(bench, data, outputs, program, baseline)
        against = times[baseline] if baseline else bench.floor(count)
        ratio = ratio_of(args.stat, times[program], against)
        met = ratio <= bench.target
        if not met:
            missed.append("%s stdout %s: %.3f > %.2f" % (label, dest, ratio, bench.target))
        shown = min if args.stat == "best" else statistics.median
        if baseline:
            against_text = ms(shown(times[baseline]))
            peaks = "peak %d / %d KiB" % (peak[program], peak[baseline])
        else:
            against_text = "floor" + ms(against)[1:]
            peaks = "peak %d KiB" % peak[program]
        print("%-32s %-6s %s %s %6.3f %6.2f  %-6s  %d runs, best %s, median %s; %s" % (
            label, dest, ms(shown(times[program])), against_text, ratio, bench.target,
            "met" if met else "MISSED", runs, ms(min(times[program])).strip(),
            ms(statistics.median(times[program])).strip(), peaks))
        if bench.peak_target is not None:
            peak_ratio = peak[program] / peak[baseline]
            met = peak_ratio <= bench.peak_target
            if not met:
                missed.append("%s: peak memory %.3f > %.2f x the baseline's"
                              % (label, peak_ratio, bench.peak_target))
            print("%-32s %-6s peak %d / %d KiB = %.3f, target %.2f: %s" % (
                label, "memory", peak[program], peak[baseline], peak_ratio, bench.peak_target,
                "met" if met else "MISSED"))
    if bench.streams:
        small_count = max(1, count // 10)
        small = os.path.join(work, "%s.small.in" % bench.name.replace(" ", "_"))
        with open(small, "wb") as f:
            f.write(bench.make_input(small_count, random.Random(count)))
        rss_small = max(run_once(program, small, os.devnull)[1] for _ in range(3))
        rss_large = max(run_once(program, input_path, os.devnull)[1] for _ in range(3))
        met = rss_large - rss_small <= STREAM_SLACK_KIB
        if not met:
            missed.append("%s: peak memory grew %d KiB" % (label, rss_large - rss_small))
        print("%-32s %-6s peak %d KiB at %d, %d KiB at %d: %s" % (
            label, "memory", rss_small, small_count, rss_large, count,
            "flat, met" if met else "GROWS, MISSED"))


def run_all(args, benches, build_dir, work):
    """Runs every benchmark; returns the targets missed."""
    Tools.measure = find_executable(build_dir, "measure")
    Tools.work = work
    missed = []
    how = {"paired": "the median of the side-by-side ratios, or of each run's time to the"
           " floor", "best": "the best times", "median": "the median times"}[args.stat]
    print("%-32s %-6s %10s %10s %6s %6s   (ratio of %s)"
          % ("benchmark", "stdout", "program", "against", "ratio", "target", how))
    for bench in benches:
        run_bench(args, bench, build_dir, work, missed)
    return missed


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--runs", type=int,
                        help="timed runs of each (default: the benchmark's own, 5 unless its"
                        " case file says more)")
    parser.add_argument("--only", action="append", default=[],
                        help="run only benchmarks whose name contains this (repeatable)")
    parser.add_argument("--scale", type=float, default=1.0,
                        help="multiply every input size (for a quick look; targets hold at 1)")
    parser.add_argument("--stat", choices=("paired", "best", "median"), default="paired",
                        help="the ratio: the median of the ratios of runs made side by side, or"
                        " of each run to the floor (default; other load on the machine hits"
                        " both alike), or of the best or the median times")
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
        targets = sorted({b.program for b in benches} | {b.baseline for b in benches if b.baseline}
                         | {"measure"})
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
