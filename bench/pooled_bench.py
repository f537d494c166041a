"""Times pooled_ledger on a burst of transactions given all at once.

Every held update keeps the account lock 10 ms and they run one after
another, so n transactions cannot take less than n x 10 ms: that is the
floor. Prints the measured time and its ratio to the floor. Timings are not
tests: the exit status ignores them unless --check is given, which makes a
median ratio over the target exit 1. A run that fails or ends on a wrong
final amount always exits 1.

usage: pooled_bench.py PROGRAM [--transactions N] [--runs R] [--target T] [--check]
"""
import argparse
import random
import statistics
import subprocess
import sys
import time

HOLD_S = 0.010
OPENING = 10000


def burst(n, seed):
    rng = random.Random(seed)
    values = []
    while len(values) < n:
        v = rng.randint(-1000, 1000)
        if v:
            values.append(v)
    return values


def run_once(program, values):
    data = (" ".join(map(str, values)) + " 0\n").encode()
    start = time.perf_counter()
    done = subprocess.run([program], input=data, capture_output=True, check=False)
    elapsed = time.perf_counter() - start
    expected = " Num:1\tFinal amount:%d" % (OPENING + sum(values))
    lines = done.stdout.decode().splitlines()
    if done.returncode != 0 or not lines or lines[-1] != expected:
        sys.exit("bad run: exit %d, last line %r" % (done.returncode, lines[-1:]))
    return elapsed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--transactions", type=int, default=200)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--target", type=float, default=1.02)
    parser.add_argument("--check", action="store_true")
    args = parser.parse_args()

    values = burst(args.transactions, seed=3)
    floor = args.transactions * HOLD_S
    ratios = []
    for i in range(args.runs):
        elapsed = run_once(args.program, values)
        ratios.append(elapsed / floor)
        print("run %d: %.4f s  ratio %.4f" % (i + 1, elapsed, ratios[-1]))
    median = statistics.median(ratios)
    verdict = "meets" if median <= args.target else "misses"
    print("pooled_ledger, %d transactions: floor %.3f s, median ratio %.4f, best %.4f "
          "(%s the target %.2f)" % (args.transactions, floor, median, min(ratios), verdict,
                                    args.target))
    return 1 if args.check and median > args.target else 0


if __name__ == "__main__":
    sys.exit(main())
