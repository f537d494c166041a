"""Feeds a single-account program one value at a time through a pipe and
checks that each line arrives before the next value is sent.

usage: pipe_test.py PROGRAM [EMULATOR ...]
"""
import os
import selectors
import subprocess
import sys

# Generous: this bounds a hang, it measures nothing.
LINE_TIMEOUT_S = 60


def read_line(proc, sel, pending):
    while b"\n" not in pending[0]:
        if not sel.select(LINE_TIMEOUT_S):
            raise SystemExit("no line arrived; output so far: %r" % pending[0])
        chunk = os.read(proc.stdout.fileno(), 4096)
        if not chunk:
            raise SystemExit("output ended early: %r" % pending[0])
        pending[0] += chunk
    line, _, rest = pending[0].partition(b"\n")
    pending[0] = rest
    return line.rstrip(b"\r").decode()


def main():
    program = sys.argv[1]
    command = sys.argv[2:] + [program]
    proc = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    sel = selectors.DefaultSelector()
    sel.register(proc.stdout, selectors.EVENT_READ)
    pending = [b""]

    expect = [" Num:1\tOriginal value:10000"]
    got = [read_line(proc, sel, pending)]
    for sn, value in enumerate([100, -30, 7], start=1):
        proc.stdin.write(b"%d\n" % value)
        proc.stdin.flush()
        line = read_line(proc, sel, pending)
        got.append(line)
        word = "Deposit:" if value > 0 else "WithDraw"
        prefix = "sn:%d\tNum:1\t%s%d\tBalance:" % (sn, word, abs(value))
        if not line.startswith(prefix):
            raise SystemExit("line %d is %r, expected it to start %r" % (sn, line, prefix))
    proc.stdin.write(b"0\n")
    proc.stdin.flush()
    got.append(read_line(proc, sel, pending))
    proc.stdin.close()
    rc = proc.wait(LINE_TIMEOUT_S)
    if got[0] != expect[0] or got[-1] != " Num:1\tFinal amount:10077" or rc != 0:
        raise SystemExit("unexpected run: %r, exit %d" % (got, rc))
    print("\n".join(got))


if __name__ == "__main__":
    main()
