"""Benchmarks of branch_ledger.

usage: branch_bench.py BRANCH_LEDGER BRANCH_BASELINE [--runs N]

(a) 500 transactions round-robin over 50 accounts: five slots and a 10 ms
    hold bound it below by ceil(500 / 5) * 10 ms = 1.0 s; target ratio 1.04.
(b) 200 transactions on one account: its lock bounds it below by
    200 * 10 ms = 2.0 s; target ratio 1.02.
(c) 1,000,000 accounts in shuffled order and only the terminating pair,
    loaded and printed twice, against a least-work baseline in the same run
    that writes the same bytes: targets 1.5 x its time, 1.1 x its peak RSS.

Each figure is the best of the runs (the least disturbed one). Exits 1 if a
target is missed or an output is wrong.
"""
import argparse
import os
import random
import subprocess
import sys
import tempfile
import time


def measure(program, input_path, output_path):
    """Runs program on the input and prints "<seconds> <peak RSS KiB>". Run
    in a fresh interpreter: a child's peak RSS includes what its parent held
    when it forked, and this script holds whole inputs and outputs."""
    with open(input_path, "rb") as stdin, open(output_path, "wb") as out:
        start = time.perf_counter()
        proc = subprocess.Popen([program], stdin=stdin, stdout=out)
        _, status, usage = os.wait4(proc.pid, 0)
        took = time.perf_counter() - start
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        raise SystemExit("%s exited with %d" % (program, code))
    print(took, usage.ru_maxrss)


def run(program, input_path):
    """Runs program on the input file; returns (seconds, peak RSS in KiB,
    stdout bytes)."""
    output_path = input_path + ".out"
    line = subprocess.run([sys.executable, __file__, "--measure", program, input_path, output_path],
                          check=True, capture_output=True, text=True).stdout.split()
    with open(output_path, "rb") as f:
        return float(line[0]), int(line[1]), f.read()


def best(program, input_path, runs):
    results = [run(program, input_path) for _ in range(runs)]
    return min(r[0] for r in results), min(r[1] for r in results), results[0][2]


def table_input(balances, transactions, rng):
    numbers = list(range(1, len(balances) + 1))
    rng.shuffle(numbers)
    parts = ["%d\n" % len(balances)]
    parts += ["%d %d\n" % (n, balances[n - 1]) for n in numbers]
    parts += ["%d %d\n" % t for t in transactions]
    parts.append("1 0\n")
    return "".join(parts)


def expected_output(balances, final):
    def block(values):
        return "".join("Number:%d\tBalance:%d\n" % (i + 1, v) for i, v in enumerate(values)) + "-" * 40 + "\n"
    return ("Initail Account:\n" + block(balances) + block(final)).encode()


def write_case(directory, name, text):
    path = os.path.join(directory, name)
    with open(path, "w") as f:
        f.write(text)
    return path


def floor_case(label, program, directory, accounts, transactions, floor_s, target, runs, rng):
    balances = [rng.randint(-10**6, 10**6) for _ in range(accounts)]
    final = list(balances)
    for number, amount in transactions:
        final[number - 1] += amount
    path = write_case(directory, label + ".in", table_input(balances, transactions, rng))
    took, rss, out = best(program, path, runs)
    ok = out == expected_output(balances, final)
    ratio = took / floor_s
    print("(%s) %d transactions, %d account(s): %.3f s, floor %.1f s, ratio %.3f (target <= %.2f)%s"
          % (label, len(transactions), accounts, took, floor_s, ratio, target,
             "" if ok else "  WRONG OUTPUT"))
    return ok and ratio <= target


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "--measure":
        measure(*sys.argv[2:])
        return
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("baseline")
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    rng = random.Random(4)
    good = True
    with tempfile.TemporaryDirectory() as directory:
        spread = [(1 + t % 50, rng.choice([-1, 1]) * rng.randint(1, 10**6)) for t in range(500)]
        good &= floor_case("a", args.program, directory, 50, spread, 1.0, 1.04, args.runs, rng)
        single = [(1, rng.choice([-1, 1]) * rng.randint(1, 10**6)) for _ in range(200)]
        good &= floor_case("b", args.program, directory, 1, single, 2.0, 1.02, args.runs, rng)

        count = 1000000
        balances = [rng.randint(-2**31, 2**31 - 1) for _ in range(count)]
        path = write_case(directory, "c.in", table_input(balances, [], rng))
        runs = max(args.runs, 5)
        base_s, base_kb, base_out = best(args.baseline, path, runs)
        prog_s, prog_kb, prog_out = best(args.program, path, runs)
        ok = prog_out == base_out == expected_output(balances, balances)
        time_ratio = prog_s / base_s
        rss_ratio = prog_kb / base_kb
        print("(c) %d accounts: %.3f s, %d KiB; baseline %.3f s, %d KiB; time %.2f x (target <= 1.5),"
              " peak memory %.3f x (target <= 1.1)%s"
              % (count, prog_s, prog_kb, base_s, base_kb, time_ratio, rss_ratio,
                 "" if ok else "  WRONG OUTPUT"))
        good &= ok and time_ratio <= 1.5 and rss_ratio <= 1.1
    sys.exit(0 if good else 1)


if __name__ == "__main__":
    main()
