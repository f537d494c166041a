#!/usr/bin/env python3
"""Times ledger_explore against the SPIN model checker on the same model.

usage: bench/explore_vs_spin.py [--case NAME]... [--runs N] [--timeout SECONDS]
                                [--build-dir DIR | --preset NAME] [--no-build] [--keep]
                                [--spin-memory MB] [--pin CPU] [--check]

For each case (pooled-N: pooled_ledger on the amounts 1 2 4 ... 2^(N-1),
whose subset sums all differ; branch-N-on-A: branch_ledger, N transactions
of 1 2 4 ... spread round-robin over A accounts) it runs ledger_explore on
the input and SPIN on the model that bench/promela_model.py prints for it,
side by side --runs times, and prints a Markdown table of the median wall
times, the peak memory (maximum resident set, bench/measure.cc), the
states each stored and the number of distinct outputs of each. With
--pin CPU every measured run is kept on that one CPU (both tools search
on one thread), so that other work on the machine moves them less.

SPIN's run is "spin -o2 -a model.pml" (-o2 keeps the printed balances,
written and never tested, in the state vector), "gcc -O2 -DSAFETY -DPRINTF
-DMEMLIM=MB -o pan pan.c" and "./pan": an exhaustive search with
partial-order reduction, the default, in at most --spin-memory MB (so that
a case too large for SPIN stops rather than takes the machine's memory). -DPRINTF makes pan execute the model's printf
during the search: the end step prints one OUTPUT line of the balances the
output shows, once for every state from which it is taken, so the distinct
OUTPUT lines are the distinct outputs. The table shows the search alone
(pan) and the whole (spin -a, gcc and pan).

For pooled cases of up to 10 transactions it also times
bench/pooled_outcomes.py, a plain enumerator of pooled_ledger's outputs
written for this benchmark (what the output set alone costs), and checks
its count.

The last column is each case's target: branch_ledger at or under SPIN's
search time and peak memory; pooled_ledger at least 5 times faster than
SPIN's search (a SPIN run cut short by --timeout counts against its
timeout, one out of its memory bound against what it ran) and, on 10 transactions, at or under half the enumerator's time.
Cases of scale follow the table, ledger_explore alone: branch_ledger
on 14 transactions over two accounts (--full --all) under 5 s, and
pooled_ledger on 14 and on 15 (the most it takes) with the default listing
under 15 s.

A case that ledger_explore refuses (an input above its limits) or that
runs past --timeout is reported in the table, not an error. Exits 1 if the
two count different outputs, or list different balances, or if a run
fails, and with --check also if a target is missed; 0 otherwise. Needs Python 3, the release build,
gcc and spin: when spin is missing it is installed with apt-get if this
runs as root, else the script says how to install it.
"""
import argparse
import dataclasses
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
from typing import List, Optional

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
# No __pycache__ left in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, HERE)

import promela_model  # noqa: E402

DEFAULT_CASES = ["pooled-4", "pooled-6", "pooled-8", "pooled-10", "pooled-12",
                 "branch-8-on-1", "branch-10-on-1", "branch-12-on-1", "branch-14-on-1",
                 "branch-8-on-2", "branch-10-on-2", "branch-12-on-2", "branch-14-on-2"]
# The targets: ours over SPIN's search time and peak (branch), SPIN's search
# time over ours (pooled), ours over the enumerator's time (pooled 10).
BRANCH_TIME, BRANCH_PEAK, POOLED_AHEAD, ENUMERATOR_SHARE = 1.0, 1.0, 5.0, 0.5
ENUMERATOR_CASES = ("pooled-10",)
# ledger_explore alone: (case, arguments, seconds it may take).
SCALE = [("branch-14-on-2", ["--full", "--all"], 5.0), ("pooled-14", [], 15.0),
         ("pooled-15", [], 15.0)]
PAN_FAILURES = ("max search depth too small", "out of memory", "MEMLIM", "VECTORSZ")


@dataclasses.dataclass
class Case:
    name: str
    program: str
    input: bytes


def pooled_amounts(n):
    return [1 << i for i in range(n)]


def case_named(name):
    pooled = re.fullmatch(r"pooled-(\d+)", name)
    if pooled:
        n = int(pooled.group(1))
        return Case(name, "pooled_ledger",
                    (" ".join(str(a) for a in pooled_amounts(n)) + " 0\n").encode())
    branch = re.fullmatch(r"branch-(\d+)-on-(\d+)", name)
    if branch and int(branch.group(2)) >= 1:
        n, accounts = int(branch.group(1)), int(branch.group(2))
        parts = ["%d\n" % accounts] + ["%d %d\n" % (a, 1000 * a) for a in range(1, accounts + 1)]
        parts += ["%d %d\n" % (1 + i % accounts, 1 << i) for i in range(n)] + ["1 0\n"]
        return Case(name, "branch_ledger", "".join(parts).encode())
    raise SystemExit("explore_vs_spin: no case %r (pooled-N or branch-N-on-A)" % name)


@dataclasses.dataclass
class Result:
    """One tool's runs of one case."""
    times: List[float] = dataclasses.field(default_factory=list)  # the search
    wholes: List[float] = dataclasses.field(default_factory=list)  # SPIN: with spin -a and gcc
    peak: int = 0  # KiB
    count: Optional[int] = None
    outputs: Optional[set] = None
    states: Optional[int] = None
    stopped: Optional[str] = None  # refused, a timeout: shown instead of figures
    failed: Optional[str] = None  # a fault: shown, and the exit status is 1


class Timeout(Exception):
    pass


class Tools:
    measure = None
    timeout = None
    spin_memory = None
    pin = None  # a CPU every measured run is kept on, or None


def measured(argv, cwd, stdin_path, stdout_path, timeout):
    """Runs argv under bench/measure in its own process group. Returns
    (seconds, peak KiB, exit status, stderr); raises Timeout, after killing
    the group, when it runs past timeout seconds."""
    report = os.path.join(cwd, "measure.report")
    with open(stdin_path, "rb") as stdin, open(stdout_path, "wb") as stdout:
        pin = None if Tools.pin is None else (lambda: os.sched_setaffinity(0, {Tools.pin}))
        proc = subprocess.Popen([Tools.measure, report] + argv, cwd=cwd, stdin=stdin,
                                stdout=stdout, stderr=subprocess.PIPE, start_new_session=True,
                                preexec_fn=pin)
        try:
            _, err = proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.communicate()
            raise Timeout()
    if proc.returncode != 0:
        raise SystemExit("explore_vs_spin: measure failed: %r" % err[:200])
    with open(report) as f:
        seconds, rss, code = f.read().split()
    return float(seconds), int(rss), int(code), err.decode(errors="replace")


def shown_balances(block_lines):
    """The balances an output shows, in order: those the model prints."""
    values = []
    for line in block_lines:
        m = re.search(r"(?:Balance|Final amount):(-?\d+)$", line)
        if m:
            values.append(int(m.group(1)))
    return tuple(values)


def explorer_listing(text):
    """(the count of its last line, the balances of each outcome, its states),
    or None when the listing does not end with a complete exploration."""
    lines = text.splitlines()
    last = re.fullmatch(r"(\d+) distinct outputs? over (more than )?\d+ schedules? "
                        r"\(every state explored: (\d+) states?\)", lines[-1] if lines else "")
    if not last:
        return None
    outputs, block = set(), None
    for line in lines[:-1]:
        if re.match(r"outcome \d+ of \d+: ", line):
            if block is not None:
                outputs.add(shown_balances(block))
            block = []
        elif block is not None:
            block.append(line)
    if block is not None:
        outputs.add(shown_balances(block))
    return int(last.group(1)), outputs, int(last.group(3))


def run_explorer(explorer, case, work, result, listing=("--full", "--all")):
    input_path = os.path.join(work, "input")
    out = os.path.join(work, "explore.out")
    try:
        # --all: every outcome listed, its balances checked against SPIN's.
        seconds, rss, code, err = measured([explorer] + list(listing) + [case.program], work,
                                           input_path, out, Tools.timeout)
    except Timeout:
        result.stopped = "timeout > %g s" % Tools.timeout
        return
    if code == 2 and ("too many schedules" in err or "too long to explore" in err):
        result.stopped = "refused"
        return
    if "--full" not in listing:  # the table: timed alone
        if code != 0:
            result.failed = "exit %d, %s" % (code, err.strip()[:120])
            return
        result.times.append(seconds)
        result.peak = max(result.peak, rss)
        return
    with open(out, errors="replace") as f:
        listing = explorer_listing(f.read())
    if code != 0 or listing is None:
        result.failed = "exit %d, %s" % (code, err.strip()[:120] or "no complete listing")
        return
    result.times.append(seconds)
    result.peak = max(result.peak, rss)
    result.count, result.outputs, result.states = listing


def run_spin(case, work, result):
    """One whole SPIN run: the verifier made from the model, compiled and
    run in a fresh directory, so that every run times all three."""
    run_dir = tempfile.mkdtemp(prefix="spin-", dir=work)
    with open(os.path.join(run_dir, "model.pml"), "w") as f:
        f.write(promela_model.model_for(case.program, case.input))
    steps = [("spin", [shutil.which("spin"), "-o2", "-a", "model.pml"]),
             ("gcc", [shutil.which("gcc"), "-O2", "-DSAFETY", "-DPRINTF",
                      "-DMEMLIM=%d" % Tools.spin_memory, "-o", "pan", "pan.c"]),
             ("pan", [os.path.join(run_dir, "pan")])]
    whole, search, peak = 0.0, 0.0, 0
    for name, argv in steps:
        out = os.path.join(run_dir, name + ".out")
        left = Tools.timeout - whole
        try:
            seconds, rss, code, err = measured(argv, run_dir, os.devnull, out, max(left, 0.001))
        except Timeout:
            result.stopped = "timeout > %g s (in %s)" % (Tools.timeout, name)
            return
        whole += seconds
        if name == "pan":
            search, peak = seconds, rss
            with open(out, errors="replace") as f:
                text = f.read()
            if "MEMLIM" in text or "out of memory" in text:
                # Its time so far is a bound below the time of the whole search.
                result.stopped = "out of its %d MB after %.1f s" % (Tools.spin_memory, seconds)
                result.times.append(seconds)
                return
        if code != 0:
            result.failed = "%s exit %d, %s" % (name, code, err.strip()[:120])
            return
    errors = re.search(r"errors: (\d+)", text)
    states = re.search(r"(\d+) states, stored", text)
    problem = next((p for p in PAN_FAILURES if p in text), None)
    if not errors or not states or errors.group(1) != "0" or problem:
        result.failed = "pan: %s" % (problem or "errors: %s" % (errors and errors.group(1)))
        return
    outputs = {tuple(int(v) for v in line.split()[1:])
               for line in text.splitlines() if line.startswith("OUTPUT")}
    result.times.append(search)
    result.wholes.append(whole)
    result.peak = max(result.peak, peak)
    result.count, result.outputs, result.states = len(outputs), outputs, int(states.group(1))


def run_enumerator(case, work, result):
    """bench/pooled_outcomes.py on the case's amounts: its count of outputs."""
    n = int(case.name.split("-")[1])
    out = os.path.join(work, "enumerator.out")
    argv = [sys.executable, os.path.join(HERE, "pooled_outcomes.py")]
    argv += [str(a) for a in pooled_amounts(n)]
    try:
        seconds, rss, code, err = measured(argv, work, os.devnull, out, Tools.timeout)
    except Timeout:
        result.stopped = "timeout > %g s" % Tools.timeout
        return
    if code != 0:
        result.failed = "exit %d, %s" % (code, err.strip()[:120])
        return
    with open(out) as f:
        result.count = int(f.readline())
    result.times.append(seconds)
    result.peak = max(result.peak, rss)


def median(r):
    return statistics.median(r.times)


def target(case, explorer, spin, enumerator):
    """The target column's text, and whether the target was met."""
    if not explorer.times:
        return "not met: no time", False
    ours = median(explorer)
    notes, met = [], True
    if case.program == "branch_ledger":
        if spin.stopped or not spin.times:
            return "not measured: SPIN %s" % (spin.stopped or spin.failed), False
        time_ratio, peak_ratio = ours / median(spin), explorer.peak / max(spin.peak, 1)
        met = time_ratio <= BRANCH_TIME and peak_ratio <= BRANCH_PEAK
        notes.append("%.2fx time, %.2fx peak (<= %gx)" % (time_ratio, peak_ratio, BRANCH_TIME))
    else:
        if spin.stopped:  # what it took before it stopped is a bound below
            theirs = median(spin) if spin.times else Tools.timeout
        elif spin.times:
            theirs = median(spin)
        else:
            return "not measured: SPIN %s" % spin.failed, False
        ahead = theirs / ours
        met = ahead >= POOLED_AHEAD
        notes.append("%s%.1fx ahead (>= %gx)" % ("over " if spin.stopped else "", ahead,
                                                  POOLED_AHEAD))
        if case.name in ENUMERATOR_CASES:
            if not enumerator.times:
                return "not measured: enumerator %s" % (enumerator.stopped or enumerator.failed), False
            share = ours / median(enumerator)
            met = met and share <= ENUMERATOR_SHARE
            notes.append("%.2fx the enumerator (<= %gx)" % (share, ENUMERATOR_SHARE))
    return ("met: " if met else "**not met**: ") + ", ".join(notes), met


def seconds_text(times):
    return "%.2f s" % statistics.median(times)


def mib(kib):
    return "%.1f MiB" % (kib / 1024)


def row(case, explorer, spin, enumerator, agree, aim):
    def cells(r, spin_columns):
        if r.failed or r.stopped:  # a SPIN run stopped shows how long it ran
            return [r.failed or r.stopped] + [""] * (4 if spin_columns else 3)
        figures = [seconds_text(r.times)]
        if spin_columns:
            figures.append(seconds_text(r.wholes))
        figures += [mib(r.peak), str(r.states), str(r.count)]
        return figures
    if enumerator.times:
        enumerated = "%s, %s" % (seconds_text(enumerator.times), mib(enumerator.peak))
    else:
        enumerated = enumerator.stopped or enumerator.failed or ""
    return "| %s | %s | %s | %s | %s |" % (
        case.name, " | ".join(cells(explorer, False) + cells(spin, True)), enumerated, agree, aim)


def compare(explorer, spin, enumerator):
    """The table's column of agreement, and whether it is a failure."""
    if enumerator.count is not None and enumerator.count != explorer.count:
        return "**FAIL: enumerator %d vs %s**" % (enumerator.count, explorer.count), True
    if explorer.count is None or spin.count is None:
        return "not compared", bool(explorer.failed or spin.failed or enumerator.failed)
    if explorer.count != spin.count:
        return "**FAIL: %d vs %d**" % (explorer.count, spin.count), True
    if explorer.outputs != spin.outputs:
        return "**FAIL: different balances**", True
    return "yes", False


def ensure_spin():
    if shutil.which("gcc") is None:
        raise SystemExit("explore_vs_spin: gcc is missing (Debian: apt-get install gcc)")
    if shutil.which("spin"):
        return
    if os.geteuid() != 0 or shutil.which("apt-get") is None:
        raise SystemExit("explore_vs_spin: spin is missing; install it (Debian: "
                         "sudo apt-get install spin) and run this again")
    print("spin is missing: installing the Debian package spin", file=sys.stderr)
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    install = ["apt-get", "install", "-y", "-qq", "spin"]
    if subprocess.run(install, env=env, check=False).returncode != 0:
        subprocess.run(["apt-get", "update", "-qq"], env=env, check=True)
        subprocess.run(install, env=env, check=True)


def build(args, build_dir):
    if not os.path.isfile(os.path.join(build_dir, "CMakeCache.txt")):
        subprocess.run(["cmake", "--preset", args.preset], cwd=ROOT, check=True,
                       stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "--target", "ledger_explore", "measure"],
                   cwd=ROOT, check=True, stdout=subprocess.DEVNULL)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--case", action="append", default=[],
                        help="pooled-N or branch-N-on-A (repeatable; default: %s)"
                        % " ".join(DEFAULT_CASES))
    parser.add_argument("--runs", type=int, default=3, help="runs of each, side by side (3)")
    parser.add_argument("--timeout", type=float, default=600,
                        help="seconds one run of either may take (600)")
    parser.add_argument("--preset", default="release", help="CMake preset to build (release)")
    parser.add_argument("--build-dir", help="use this build directory (default build/<preset>)")
    parser.add_argument("--no-build", action="store_true", help="do not build first")
    parser.add_argument("--keep", action="store_true", help="keep the models and outputs")
    parser.add_argument("--spin-memory", type=int, default=8192,
                        help="MB SPIN's search may take (-DMEMLIM; 8192)")
    parser.add_argument("--pin", type=int, metavar="CPU",
                        help="run every measured command on this CPU alone (default: any)")
    parser.add_argument("--check", action="store_true",
                        help="exit 1 if a target is missed (the table's last column)")
    args = parser.parse_args()
    if args.runs < 1 or args.timeout <= 0:
        parser.error("--runs and --timeout must be positive")
    cases = [case_named(name) for name in args.case or DEFAULT_CASES]

    ensure_spin()
    build_dir = os.path.abspath(args.build_dir or os.path.join(ROOT, "build", args.preset))
    if not args.no_build:
        build(args, build_dir)
    explorer = os.path.join(build_dir, "explore", "ledger_explore")
    Tools.measure = os.path.join(build_dir, "bench", "measure")
    Tools.timeout = args.timeout
    Tools.spin_memory = args.spin_memory
    if args.pin is not None:
        if args.pin not in os.sched_getaffinity(0):
            parser.error("--pin %d: no such CPU for this process" % args.pin)
        Tools.pin = args.pin
    for path in (explorer, Tools.measure):
        if not os.access(path, os.X_OK):
            raise SystemExit("explore_vs_spin: %s not found (built with LEDGER_BENCH=ON?)" % path)

    print("| case | explorer time | explorer peak | explorer states | explorer outputs | SPIN search"
          " | SPIN whole | SPIN peak | SPIN states | SPIN outputs | enumerator | same outputs"
          " | target |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    failed = missed = False
    work_root = tempfile.mkdtemp(prefix="explore-vs-spin-")
    try:
        for case in cases:
            work = os.path.join(work_root, case.name)
            os.mkdir(work)
            with open(os.path.join(work, "input"), "wb") as f:
                f.write(case.input)
            explored, spun, enumerated = Result(), Result(), Result()
            for _ in range(args.runs):
                # Side by side, so that drift in the machine hits both alike.
                if not (explored.stopped or explored.failed):
                    run_explorer(explorer, case, work, explored)
                if not (spun.stopped or spun.failed):
                    run_spin(case, work, spun)
                if (case.program == "pooled_ledger" and int(case.name.split("-")[1]) <= 10
                        and not (enumerated.stopped or enumerated.failed)):
                    run_enumerator(case, work, enumerated)
            agree, wrong = compare(explored, spun, enumerated)
            aim, met = target(case, explored, spun, enumerated)
            failed = failed or wrong
            missed = missed or not met
            print(row(case, explored, spun, enumerated, agree, aim), flush=True)
        print()
        print("| scale | listing | explorer time | explorer peak | target |")
        print("|---|---|---|---|---|")
        for name, listing, bound in SCALE:
            case = case_named(name)
            work = os.path.join(work_root, "scale-" + name)
            os.mkdir(work)
            with open(os.path.join(work, "input"), "wb") as f:
                f.write(case.input)
            scaled = Result()
            for _ in range(args.runs):
                if not (scaled.stopped or scaled.failed):
                    run_explorer(explorer, case, work, scaled, listing)
            failed = failed or bool(scaled.failed)
            if scaled.times:
                met = median(scaled) < bound
                figures = "%s | %s" % (seconds_text(scaled.times), mib(scaled.peak))
            else:
                met, figures = False, "%s | " % (scaled.stopped or scaled.failed)
            missed = missed or not met
            print("| %s | %s | %s | %s under %g s |" % (
                name, " ".join(listing) or "the table", figures, "met:" if met else "**not met**:",
                bound), flush=True)
    finally:
        if args.keep:
            print("models and outputs kept in", work_root)
        else:
            shutil.rmtree(work_root, ignore_errors=True)
    print()
    print("times: median of %d runs; explorer time includes its start; SPIN search is pan"
          " alone, whole adds spin -a and gcc -O2; peak: maximum resident set (SPIN: pan's)"
          % args.runs)
    return 1 if failed or (args.check and missed) else 0


if __name__ == "__main__":
    sys.exit(main())
