"""ledger_explore as a command, beside the programs it explores: on a regular
file it reads no further than the program does and leaves the file where
the program leaves it; direct_ledger, relay_ledger and branch_ledger give
the one outcome that the real program prints; pooled_ledger's outcomes
hold the real program's output and do not depend on what follows the
terminating 0; each header's path replays its outcome.

usage: cli_test.py BUILD_DIR
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

HEADER = re.compile(
    r"outcome (\d+) of (\d+): (\d+) schedules?, replay with LEDGER_SIM_PATH=([0-9.]*)$")
SUMMARY = re.compile(r"(\d+) distinct outputs? over (\d+) schedules? \((.*)\)$")

build = sys.argv[1]
explorer = os.path.join(build, "explore", "ledger_explore")
failures = []


def program(name):
    return os.path.join(build, name, name)


def run(command, data, env=None):
    """Runs command with stdin a file holding data: (status, stdout, stderr,
    the file's offset afterwards)."""
    with tempfile.TemporaryFile() as f:
        f.write(data)
        f.seek(0)
        p = subprocess.run(command, stdin=f, capture_output=True, env=env, timeout=120)
        return p.returncode, p.stdout, p.stderr, os.lseek(f.fileno(), 0, os.SEEK_CUR)


def check(what, got, want):
    if got != want:
        failures.append("%s:\n  got  %r\n  want %r" % (what, got, want))


def outcomes(listing):
    """The outcomes of a listing as (stdout, stderr, status, schedules, path),
    and its summary's counts and tail."""
    lines = listing.decode().split("\n")
    assert lines[-1] == "", "the listing does not end with a line end"
    lines.pop()
    summary = SUMMARY.match(lines.pop())
    assert summary, "no summary line"
    found = []
    for line in lines:
        header = HEADER.match(line)
        if header:
            found.append([[], "", 0, int(header.group(3)), header.group(4)])
            assert int(header.group(1)) == len(found), line
            assert int(header.group(2)) == int(summary.group(1)), line
        elif line.startswith("stderr: "):
            found[-1][1] = line[len("stderr: "):] + "\n"
        elif line.startswith("exit status: "):
            found[-1][2] = int(line[len("exit status: "):])
        else:
            found[-1][0].append(line + "\n")
    assert len(found) == int(summary.group(1))
    assert sum(o[3] for o in found) == int(summary.group(2))
    return [("".join(o[0]).encode(), o[1].encode(), o[2], o[3], o[4]) for o in found], \
        summary.group(3)


# Inputs each followed by what the program leaves unread.
CASES = {
    "direct_ledger": [b"100 -30 0 rest 1 2", b"5 2x 0 rest", b"7 8", b"1 " + b"9" * 40 + b" 0"],
    "relay_ledger": [b"100 -30 7 0\nrest", b"-2147483648 0 0 0", b"1 2 3 +4 0x1 0"],
    "branch_ledger": [b"2\n2 200\n1 100\n1 50\n2 -30\n1 -20\n1 0\nrest",
                      b"2 1 5 3 6 1 3 rest", b"2 1 5 2 6 7 3 1 0 rest", b"-1 1 2", b"3 1 1"],
    "pooled_ledger": [b"10 20 30 0 rest", b"10 1.5 0 rest", b"-5 7"],
}

for name, inputs in CASES.items():
    for data in inputs:
        what = "%s < %r" % (name, data)
        status, out, err, offset = run([explorer, "--full", name], data)
        real_status, real_out, real_err, real_offset = run([program(name)], data)
        check(what + ": exit status", status, 0)
        check(what + ": stderr", err, b"")
        check(what + ": offset left", offset, real_offset)
        listed, tail = outcomes(out)
        check(what + ": summary", re.sub(r"\d+ states?$", "N states", tail) in (
            "every state explored: N states",
            "no point where two threads could go on: nothing to search"), True)
        if name != "pooled_ledger":
            check(what + ": the one outcome", [o[:3] for o in listed],
                  [(real_out, real_err, real_status)])
        else:
            # Its lines vary from run to run; the closing line and the
            # stderr line do not, and each listed output holds them.
            for o in listed:
                check(what + ": closing line", o[0].split(b"\n")[-2], real_out.split(b"\n")[-2])
                check(what + ": stderr line", (o[1], o[2]), (real_err, real_status))
        # Nothing after the terminating 0 matters. (After a bad token it
        # may: the message says whether more of it followed its quoted part.)
        if real_status == 0:
            used = data[:real_offset]
            for rest in [b"", b" 1.5 garbage", b"\n" + b"7 " * 10000]:
                check(what + ": followed by %r" % rest[:20], run([explorer, "--full", name], used + rest)[1],
                      out)
        # Each path replays its outcome alone.
        for o in listed[:3]:
            env = dict(os.environ, LEDGER_SIM_PATH=o[4])
            status, one, _, _ = run([explorer, "--full", name], data, env)
            replayed, tail = outcomes(one)
            check(what + ": replay of " + o[4], (status, [r[:3] for r in replayed], tail),
                  (0, [o[:3]], "the one LEDGER_SIM_PATH names"))

# A pipe, not a file: the same listing.
p = subprocess.run([explorer, "pooled_ledger"], input=b"10 20 30 0 junk", capture_output=True)
check("pooled_ledger from a pipe", p.stdout, run([explorer, "pooled_ledger"], b"10 20 30 0")[1])

# Too large, bad arguments, help: the exit status and the one line.
many = b" ".join(b"%d" % i for i in range(1, 18)) + b" 0 rest"
status, out, err, offset = run([explorer, "pooled_ledger"], many)
check("too large: status, stdout", (status, out), (2, b""))
check("too large: stderr", err.count(b"\n"), 1)
check("too large: read to the 16th transaction only", offset,
      len(b" ".join(b"%d" % i for i in range(1, 17))))
status, out, err, offset = run([explorer, "--max-states", "x"], b"1 0")
check("bad argument", (status, out, offset), (2, b"", 0))
check("bad argument: usage", err.split(b"\n")[1], b"Usage: ledger_explore [--full] "
      b"[--all | --page N | --explain K] [--html FILE]")
status, out, err, offset = run([explorer, "--help"], b"1 0")
check("--help", (status, out[:20], err, offset), (0, b"Usage: ledger_explor", b"", 0))

# --trace: a trace per outcome that ledger_timeline draws.
timeline = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "timeline",
                        "ledger_timeline")
with tempfile.TemporaryDirectory() as traces:
    status, out, err, _ = run([explorer, "--full", "--trace", traces, "pooled_ledger"], b"10 20 30 0")
    listed, _ = outcomes(out)
    check("--trace: status", (status, err), (0, b""))
    check("--trace: files", sorted(os.listdir(traces)),
          sorted("outcome-%d.json" % k for k in range(1, len(listed) + 1)))
    p = subprocess.run([sys.executable, timeline, os.path.join(traces, "outcome-1.json")],
                       capture_output=True)
    check("ledger_timeline on an outcome's trace", (p.returncode, p.stdout[:4], p.stderr),
          (0, b"<svg", b""))

# --runs: the program itself run beside the explorer. Which outcome a real
# run gives is up to the machine; that every one is an outcome, and that
# the counts add up to the runs made, is not.
ROW = re.compile(r"^ +(\d+)(?: +-?\d+)+ +(\d+) +(\d+)  [0-9.]+(?:  <- timed)?$")


def real_runs(table):
    """The real runs column of a table: {outcome: runs}."""
    counts = {}
    for line in table.decode().split("\n"):
        row = ROW.match(line)
        if row:
            counts[int(row.group(1))] = int(row.group(3))
    return counts


for name, data, runs in [("pooled_ledger", b"10 20 30 40 0\n", 12),
                         ("pooled_ledger", b"1 2 4 8 16 0", 6),
                         ("branch_ledger", b"2 1 100 2 200 1 5 2 7 1 -3 1 0", 3)]:
    what = "--runs %d %s < %r" % (runs, name, data)
    status, out, err, _ = run([explorer, "--runs", str(runs), name], data)
    check(what + ": status, stderr", (status, err), (0, b""))
    if name == "pooled_ledger":
        counts = real_runs(out)
        check(what + ": the real runs add up", sum(counts.values()), runs)
        check(what + ": a header for the column", b" real runs  replay: LEDGER_SIM_PATH=<path> "
              b"ledger_explore " + name.encode() + b"\n" in out, True)
    else:
        check(what + ": every real run gave the one outcome",
              b"All %d real runs of the program gave it too.\n" % runs in out, True)
    status, full, err, _ = run([explorer, "--full", "--runs", str(runs), name], data)
    check(what + " --full: the last line", (status, full.split(b"\n")[-2].split(b":")[0]),
          (0, b"%d real runs" % runs))
    # --full --all writes each outcome as it is found; kept for a trace,
    # the same listing, and the real runs counted on it alike.
    with tempfile.TemporaryDirectory() as d:
        status, kept, err, _ = run([explorer, "--full", "--all", "--trace", d, "--runs",
                                    str(runs), name], data)
    status2, streamed, err2, _ = run([explorer, "--full", "--all", "--runs", str(runs), name],
                                     data)
    check(what + " --full --all: streamed as kept, but for the real runs' line",
          (status, status2, err2, streamed.rsplit(b"\n", 2)[0]), (0, 0, b"", kept.rsplit(b"\n", 2)[0]))
    counted = sum(int(n) for n in re.findall(rb" (\d+) times?", streamed.split(b"\n")[-2]))
    check(what + " --full --all: the real runs add up", counted, runs)

# A stand-in that prints what no schedule gives: the explorer's fault, said
# on one stderr line with status 3, and the outcomes still listed.
with tempfile.TemporaryDirectory() as bin_dir:
    shutil.copy(explorer, bin_dir)
    stand_in = os.path.join(bin_dir, "pooled_ledger")
    with open(stand_in, "w") as f:
        f.write("#!/bin/sh\ncat > /dev/null\nprintf ' Num:1\\tOriginal value:10000\\n"
                "sn:1\\tNum:1\\tDeposit:10\\tBalance:10000\\nsn:2\\tNum:1\\tDeposit:20\\t"
                "Balance:10030\\n Num:1\\tFinal amount:10030\\n'\n")
    os.chmod(stand_in, 0o755)
    moved = os.path.join(bin_dir, "ledger_explore")
    status, out, err, _ = run([moved, "--runs", "4", "pooled_ledger"], b"10 20 0")
    check("a real output in no outcome: status", status, 3)
    check("a real output in no outcome: one stderr line", err,
          b"ledger_explore: real run 1 of 4 gave an output that is in no outcome (and 3 more "
          b"runs), a fault of ledger_explore: its line 3, \"sn:2\\x09Num:1\\x09Deposit:20\\x09"
          b"Balance:10030\", is one that no outcome writes there\n")
    check("a real output in no outcome: the outcomes listed", out.startswith(
        b"pooled_ledger: 2 outcomes over 45 schedules"), True)
    # Written as they are found, the outcomes are kept nowhere: the fault is
    # found and said all the same.
    status, out, err2, _ = run([moved, "--full", "--all", "--runs", "4", "pooled_ledger"],
                               b"10 20 0")
    check("a real output in no outcome, --full --all: status and stderr", (status, err2), (3, err))
    check("a real output in no outcome, --full --all: the outcomes listed",
          out.startswith(b"outcome 1 of 2: "), True)
    status, out, err, offset = run([moved, "--runs", "4", "relay_ledger"], b"10 20 0")
    check("--runs without the program beside: refused before reading",
          (status, out, offset, err.startswith(b"ledger_explore: --runs needs relay_ledger "
                                               b"installed beside ledger_explore")),
          (2, b"", 0, True))

# A page that cannot be written stops the run before it reads, as a trace
# directory that cannot be made does.
with tempfile.TemporaryDirectory() as d:
    for option, path in [("--html", os.path.join(d, "no", "such", "p.html")),
                         ("--html", d),
                         ("--trace", os.path.join(d, "file", "sub"))]:
        open(os.path.join(d, "file"), "w").close()
        status, out, err, offset = run([explorer, option, path, "pooled_ledger"], b"10 20 0")
        check("%s %s: refused before reading" % (option, path),
              (status, out, offset, err.count(b"\n")), (2, b"", 0, 1))

# --help and --version wherever they are, for each tool.
for tool in [[explorer], [sys.executable, os.path.join(
        os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "timeline",
        "ledger_timeline")]]:
    for args, head in [(["--html", "--help"], b"usage: "), (["--bogus", "--version"], b"ledger"),
                       (["-h", "--version"], b"usage: ")]:
        status, out, err, offset = run(tool + args, b"10 0")
        check("%s %s" % (os.path.basename(tool[-1]), " ".join(args)),
              (status, out.lower().startswith(head), err, offset), (0, True, b"", 0))

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
