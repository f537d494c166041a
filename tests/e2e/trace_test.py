"""Runs a built program with and without LEDGER_TRACE and checks that the
trace changes nothing the run shows (stdout, stderr, exit status), that the
trace is valid JSON in the Chrome trace event format, and that it tells
what happened: every line event's sn and balance those of the printed line,
one worker (and, under a lock, one hold) per transaction, holds of one lock
never overlapping, each reading the balance the one before wrote. Then what
can go wrong with the file: one that cannot be opened stops the program
before it reads anything, and one whose writes fail (a full disk, the file
size limit, a pipe whose reader has gone) changes nothing the run shows.

usage: trace_test.py --input amounts|accounts PROGRAM [FAULTS_PROGRAM]
       trace_test.py --input amounts|accounts --emulator EMULATOR PROGRAM
  --input: what the program's input looks like (its ledger_program's
  INPUT): account 1's amounts up to a 0, or a table and then pairs. Every
  program gets the checks of its input's form; those of the four programs
  that came first are also checked for what each of them does in
  particular (no workers, one lane, three slots).
  FAULTS_PROGRAM: the program built with LEDGER_FAULTS (for branch_ledger's
  exits after a failed wait, and a failed write of stdout). With an emulator (a Windows build under Wine) only
  the runs themselves are checked, with paths as Wine names them; the cases
  of the file's failures need POSIX.
"""
import json
import os
import re
import resource
import selectors
import signal
import stat
import subprocess
import sys
import tempfile
import time

# Bounds a hang; measures nothing.
TIMEOUT_S = 60
OPENING = 10000
EMULATOR = []
ACCOUNTS = False  # the program reads a table, then pairs


def native(path):
    """The path as the program names it: under Wine, on its Z: drive."""
    return "Z:" + path.replace("/", "\\") if EMULATOR else path


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


def run(program, stdin, env_trace=None, stdin_file=None, **popen):
    """Runs program on stdin bytes, from a file (its reads never wait), or
    on an open file; returns (status, stdout, stderr). env_trace: the value
    of LEDGER_TRACE, None for unset."""
    if stdin_file is None:
        with tempfile.TemporaryFile() as f:
            f.write(stdin)
            f.seek(0)
            return run(program, None, env_trace, f, **popen)
    env = dict(os.environ)
    env.pop("LEDGER_TRACE", None)
    if env_trace is not None:
        env["LEDGER_TRACE"] = native(env_trace) if env_trace.startswith("/") else env_trace
    env.update(popen.pop("extra_env", {}))
    proc = subprocess.Popen(EMULATOR + [program], stdin=stdin_file,
                            stdout=popen.pop("stdout", subprocess.PIPE),
                            stderr=subprocess.PIPE, env=env, **popen)
    out, err = proc.communicate(timeout=TIMEOUT_S)
    return proc.returncode, out or b"", err


def load(path):
    with open(path, "rb") as f:
        text = f.read()
    try:
        doc = json.loads(text)
    except ValueError as e:
        raise Failure("the trace is not JSON (%s): %r" % (e, text[-300:]))
    check(isinstance(doc, dict) and isinstance(doc.get("traceEvents"), list),
          "no traceEvents list")
    return doc["traceEvents"]


def ns(micros):
    return round(micros * 1000)


class Hold:
    def __init__(self, worker, waits, hold):
        self.worker, self.waits, self.hold = worker, waits, hold
        self.start = ns(hold["ts"])
        self.end = self.start + ns(hold["dur"])


def check_trace(events, program):
    """What every trace shows; returns (line events, workers by sn, holds)."""
    names = {}
    for e in events:
        check(e.get("pid") == 1, "an event of another pid: %r" % e)
        check(isinstance(e.get("tid"), int), "an event without a tid: %r" % e)
        if e["ph"] == "M" and e["name"] == "thread_name":
            check(e["tid"] not in names, "lane %d named twice" % e["tid"])
            names[e["tid"]] = e["args"]["name"]
        elif e["ph"] == "M":
            check(e["name"] == "process_name" and e["args"]["name"] == program,
                  "process named %r" % e)
        else:
            check(ns(e["ts"]) >= 0, "a time before the start: %r" % e)
            if e["ph"] == "X":
                check(ns(e["dur"]) >= 0, "a negative duration: %r" % e)
            else:
                check(e["ph"] == "i" and e["s"] == "t", "an unknown event %r" % e)
    check(names.get(0) == "main", "the main lane is not named: %r" % names)
    lines, workers, holds = [], {}, []
    current = {}
    for e in events:
        tid = e["tid"]
        if e["ph"] != "M" and tid > 0:
            check(names.get(tid) == "slot %d" % tid, "lane %d named %r" % (tid, names.get(tid)))
        if e["name"] == "line":
            check(tid == 0, "a line off the main lane")
            lines.append(e)
        elif e["name"] in ("read", "slot wait", "final wait"):
            check(tid == 0 and e["ph"] == "X", "%r off the main lane" % e)
        elif e["name"] == "stdout failed":
            check(tid == 0 and e["ph"] == "i", "%r off the main lane" % e)
        elif e["name"] == "worker":
            sn = e["args"]["sn"]
            check(sn not in workers, "two workers of transaction %d" % sn)
            workers[sn] = {"worker": e, "waits": [], "holds": []}
            current[tid] = workers[sn]
        elif e["name"] in ("lock wait", "hold"):
            check(tid in current, "%s outside any worker" % e["name"])
            w = current[tid]
            start, end = ns(e["ts"]), ns(e["ts"]) + ns(e["dur"])
            wstart = ns(w["worker"]["ts"])
            check(wstart <= start and end <= wstart + ns(w["worker"]["dur"]),
                  "%r outside its worker %r" % (e, w["worker"]))
            w["waits" if e["name"] == "lock wait" else "holds"].append(e)
        elif e["ph"] != "M":
            raise Failure("an unknown event %r" % e)
    for w in workers.values():
        check(len(w["holds"]) <= 1 and len(w["waits"]) <= len(w["holds"]),
              "a worker with more than one hold or a wait without one: %r" % w)
        if w["waits"]:
            wait, hold = w["waits"][0], w["holds"][0]
            check(ns(wait["ts"]) + ns(wait["dur"]) == ns(hold["ts"]),
                  "a lock wait that does not end where its hold begins: %r" % w)
        if w["holds"]:
            holds.append(Hold(w["worker"], w["waits"], w["holds"][0]))
    return lines, workers, holds


def check_holds(holds, opening, closing, what):
    """The holds of one lock: one after another, each reading what the last
    wrote; a lock wait only after another hold of the lock had begun, and
    before that hold ended (within 1 ms: the end is read before the lock is
    let go, the ask before it is asked for)."""
    holds = sorted(holds, key=lambda h: h.start)
    balance = opening
    for i, h in enumerate(holds):
        if i > 0:
            check(holds[i - 1].end <= h.start, "%s: holds overlap: %r and %r"
                  % (what, holds[i - 1].hold, h.hold))
        check(h.hold["args"]["before"] == balance, "%s: hold %r does not read %d"
              % (what, h.hold, balance))
        check(h.hold["args"]["after"] == balance + h.worker["args"]["amount"],
              "%s: hold %r does not add its amount" % (what, h.hold))
        check(h.hold["args"]["account"] == h.worker["args"]["account"],
              "%s: hold of another account" % what)
        check(h.end - h.start >= 10 * 1000000, "%s: a hold shorter than 10 ms" % what)
        if h.waits:
            check(i > 0, "%s: the first hold waited" % what)
            asked = ns(h.waits[0]["ts"])
            check(asked <= holds[i - 1].end + 1000000,
                  "%s: a lock wait that began after the lock was free" % what)
        balance = h.hold["args"]["after"]
    check(balance == closing, "%s: the holds end at %d, the run at %d" % (what, balance, closing))


LINE = re.compile(r"^sn:(\d+)\tNum:1\t(?:Deposit:|WithDraw)(\d+)\tBalance:(-?\d+)$")


def check_single_account(program, name, events, out, values):
    """The single-account programs: lines, workers and holds against stdout."""
    lines, workers, holds = check_trace(events, name)
    printed = out.decode().splitlines()
    txn = [LINE.match(l) for l in printed if l.startswith("sn:")]
    check(all(txn), "unexpected lines: %r" % printed)
    check(len(lines) == len(txn), "%d line events for %d lines" % (len(lines), len(txn)))
    for event, m in zip(lines, txn):
        check(event["args"]["sn"] == int(m.group(1)) and event["args"]["balance"] == int(m.group(3)),
              "line event %r for the line %r" % (event["args"], m.group(0)))
    closing = int(printed[-1].rsplit(":", 1)[1])
    count = len(txn)
    if name == "direct_ledger":
        check(not workers, "direct_ledger has workers")
    if not workers:
        return  # every transaction applied on the main thread
    check(sorted(workers) == list(range(1, count + 1)), "workers %r for %d lines"
          % (sorted(workers), count))
    for sn, w in workers.items():
        args = w["worker"]["args"]
        check(args["amount"] == values[sn - 1] and args["account"] == 1, "worker %r" % args)
        check(ns(lines[sn - 1]["ts"]) <= ns(w["worker"]["ts"]),
              "worker %d released before its line" % sn)
    if name == "relay_ledger":
        check(not holds, "relay_ledger holds a lock")
        check(all(w["worker"]["tid"] == 1 for w in workers.values()), "relay off lane 1")
    if name == "pooled_ledger":
        check(holds, "pooled_ledger holds no lock")
        check(all(1 <= w["worker"]["tid"] <= 3 for w in workers.values()), "pooled off slots")
    if holds:
        check(len(holds) == count, "%d holds for %d transactions" % (len(holds), count))
        check_holds(holds, OPENING, closing, name)


def amounts(count):
    values = [(i * 37 % 101 + 1) * (1 if i % 3 else -1) for i in range(count)]
    return values, (" ".join(map(str, values)) + " 0\n").encode()


def same_run(program, data, tmp, label, equal_stdout=True):
    """Runs untraced and traced; returns the trace's events and stdout."""
    path = os.path.join(tmp, label + ".json")
    plain = run(program, data)
    traced = run(program, data, path)
    if equal_stdout:
        check(plain == traced, "%s: the run differs with a trace:\n%r\n%r" % (label, plain, traced))
    else:  # pooled_ledger's middle lines depend on timing
        check(plain[0] == traced[0] and plain[2] == traced[2],
              "%s: status or stderr differ with a trace" % label)
        a, b = plain[1].splitlines(), traced[1].splitlines()
        check(len(a) == len(b) and a[0] == b[0] and a[-1] == b[-1] and
              [l.rsplit(b":", 1)[0] for l in a] == [l.rsplit(b":", 1)[0] for l in b],
              "%s: the lines differ with a trace:\n%r\n%r" % (label, a, b))
    return load(path), traced[1]


def single_account_cases(program, name, tmp, whole=True):
    # pooled_ledger's lines after the first depend on timing: for it the
    # runs compare whole only where every line is fixed.
    fixed = name != "pooled_ledger"
    for label, values, tail in [
        ("zero", [], b"0\n"),
        ("one", [25], b"25 0\n"),
        ("smallest", [-2147483648], b"-2147483648 0"),
        ("bad_token", [100], b"100 1.5 0"),
        ("no_zero", [7], b"7"),
    ]:
        events, out = same_run(program, tail, tmp, label)
        check_single_account(program, name, events, out, values)
    values, data = amounts(12 if name == "pooled_ledger" or not whole else 400)
    events, out = same_run(program, data, tmp, "many", equal_stdout=fixed)
    check_single_account(program, name, events, out, values)
    check(not [e for e in events if e["name"] == "read"], "a read of a file waited")
    if name in ("relay_ledger", "pooled_ledger"):
        waits = [e for e in events if e["name"] == "slot wait"]
        expected = len(values) if name == "relay_ledger" else len(values) - 3
        check(len(waits) == expected, "%d slot waits for %d transactions" % (len(waits), len(values)))
    if not whole:
        return
    # A read that waits for the pipe shows as long as the wait.
    path = os.path.join(tmp, "pause.json")
    env = dict(os.environ, LEDGER_TRACE=path)
    proc = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
    sel = selectors.DefaultSelector()
    sel.register(proc.stdout, selectors.EVENT_READ)
    seen = b""
    proc.stdin.write(b"10\n")
    proc.stdin.flush()
    while b"sn:1\t" not in seen:
        check(sel.select(TIMEOUT_S), "no line came")
        chunk = os.read(proc.stdout.fileno(), 4096)
        check(chunk, "the output ended early: %r" % seen)
        seen += chunk
    pause = 0.3
    time.sleep(pause)
    proc.stdin.write(b"0\n")
    proc.stdin.close()
    proc.stdout.read()
    check(proc.wait(TIMEOUT_S) == 0, "the paused run failed")
    reads = [e for e in load(path) if e["name"] == "read"]
    check(reads and max(ns(e["dur"]) for e in reads) >= pause / 2 * 1e9,
          "no read as long as the pause: %r" % reads)


def branch_input(accounts, count):
    values = {a: a * 100 for a in range(1, accounts + 1)}
    parts = [str(accounts)] + ["%d %d" % (a, b) for a, b in sorted(values.items(), reverse=True)]
    pairs = []
    for i in range(count):
        pairs.append((i % accounts + 1, (i * 53 % 97 + 1) * (1 if i % 4 else -1)))
    parts += ["%d %d" % p for p in pairs] + ["1 0"]
    return values, pairs, ("\n".join(parts) + "\n").encode()


def check_branch(events, out, opening, pairs):
    lines, workers, holds = check_trace(events, "branch_ledger")
    check(not lines, "branch_ledger has line events")
    check(sorted(workers) == list(range(1, len(pairs) + 1)), "workers %r" % sorted(workers))
    for sn, (num, val) in enumerate(pairs, start=1):
        args = workers[sn]["worker"]["args"]
        check((args["account"], args["amount"]) == (num, val), "worker %d: %r" % (sn, args))
        check(1 <= workers[sn]["worker"]["tid"] <= 5, "a worker off the slots")
    check(len(holds) == len(pairs), "%d holds for %d transactions" % (len(holds), len(pairs)))
    final = {}
    for line in out.decode().split("-" * 40)[1].strip().splitlines():
        m = re.match(r"^Number:(\d+)\tBalance:(-?\d+)$", line)
        final[int(m.group(1))] = int(m.group(2))
    for account in opening:
        check_holds([h for h in holds if h.hold["args"]["account"] == account],
                    opening[account], final[account], "account %d" % account)


def branch_cases(program, faults, tmp, whole=True):
    for label, accounts, count in [("three", 3, 8), ("one", 1, 7), ("none", 2, 0)]:
        opening, pairs, data = branch_input(accounts, count)
        events, out = same_run(program, data, tmp, label)
        check_branch(events, out, opening, pairs)
        waits = [e for e in events if e["name"] == "slot wait"]
        check(len(waits) == max(0, count - 5), "%d slot waits for %d" % (len(waits), count))
    events, _ = same_run(program, b"2 1 100 2 200 1 5 x", tmp, "bad_pair")
    check_trace(events, "branch_ledger")
    if faults and whole:
        # A failed wait for a slot ends the run with -1Error and workers
        # still running; a failed final wait twice, with exit 2.
        _, _, data = branch_input(2, 7)
        for fault, status in [("wait:0", 255), ("wait:2,wait:3", 2)]:
            path = os.path.join(tmp, "faults.json")
            plain = run(faults, data, extra_env={"LEDGER_FAULTS": fault})
            traced = run(faults, data, path, extra_env={"LEDGER_FAULTS": fault})
            check(plain == traced and plain[0] == status, "%s: %r / %r" % (fault, plain, traced))
            _, workers, _ = check_trace(load(path), "branch_ledger")
            check(len(workers) <= 2, "%s: workers not seen to end shown: %r" % (fault, workers))


def file_cases(program, name, tmp):
    data = b"0\n" if not ACCOUNTS else b"1 1 100 1 0\n"
    plain = run(program, data)

    # Files that cannot be opened: one line, exit 2, nothing read or written.
    for path, reason in [(os.path.join(tmp, "no", "such", "dir.json"), os.strerror(2)),
                         (tmp, os.strerror(21))]:
        with tempfile.TemporaryFile() as stdin:
            stdin.write(data)
            stdin.seek(0)
            status, out, err = run(program, None, path, stdin_file=stdin)
            check(status == 2 and out == b"", "unopenable %s: exit %d, stdout %r" % (path, status, out))
            check(err.decode() == '%s: cannot open the trace file "%s": %s\n' % (name, path, reason),
                  "unopenable %s: stderr %r" % (path, err))
            check(os.lseek(stdin.fileno(), 0, os.SEEK_CUR) == 0, "stdin was read")

    # Empty: no trace, as unset.
    check(run(program, data, "") == plain, "LEDGER_TRACE= changed the run")

    # A new file: as the path says, relative to the working directory, 0644.
    sub = os.path.join(tmp, "cwd")
    os.makedirs(sub, exist_ok=True)
    check(run(program, data, "rel.json", cwd=sub, preexec_fn=lambda: os.umask(0o022)) == plain,
          "a relative trace path changed the run")
    st = os.stat(os.path.join(sub, "rel.json"))
    check(stat.S_IMODE(st.st_mode) == 0o644, "mode %o" % stat.S_IMODE(st.st_mode))
    load(os.path.join(sub, "rel.json"))

    # Writes that fail later change nothing: a full disk, the file size limit
    # (SIGXFSZ), a pipe whose reader has gone (SIGPIPE), at their defaults.
    big = amounts(200)[1] if not ACCOUNTS else branch_input(2, 12)[2]
    if name == "pooled_ledger":
        big = amounts(9)[1]
    bigplain = run(program, big)
    fixed = name != "pooled_ledger"
    for label, outcome in [
        ("full", run(program, big, "/dev/full")),
        ("limit", run(program, big, os.path.join(tmp, "limited.json"),
                      preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (512, 512)))),
    ]:
        check(outcome[0] == bigplain[0] and outcome[2] == bigplain[2] and
              (outcome[1] == bigplain[1] or not fixed), "%s: %r / %r" % (label, outcome, bigplain))
    check(os.path.getsize(os.path.join(tmp, "limited.json")) <= 512, "the limit did not hold")
    fifo = os.path.join(tmp, "fifo")
    os.mkfifo(fifo)
    env = dict(os.environ, LEDGER_TRACE=fifo)
    proc = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=env)
    with open(fifo, "rb"):
        pass  # the reader goes at once
    out, err = proc.communicate(big, timeout=TIMEOUT_S)
    check(proc.returncode == bigplain[0] and err == bigplain[2] and
          (out == bigplain[1] or not fixed),
          "a pipe without reader: exit %d (%s), stderr %r" % (
              proc.returncode, signal.Signals(-proc.returncode).name if proc.returncode < 0
              else "", err))

    # A closed stdout: the trace never takes its place.
    path = os.path.join(tmp, "closed.json")
    closed = run(program, data, stdout=subprocess.DEVNULL,
                 preexec_fn=lambda: os.close(1))
    traced = run(program, data, path, stdout=subprocess.DEVNULL, preexec_fn=lambda: os.close(1))
    check(closed == traced, "closed stdout: %r / %r" % (closed, traced))
    load(path)


def standard_stream_cases(program, name, tmp):
    """A trace file that is the same file as stdin, stdout or stderr (under
    its own path, or as /dev/stdin and the like) is refused before anything
    is truncated: one line, exit 2, the file as it was."""
    data = b"0\n" if not ACCOUNTS else b"1 1 100 1 0\n"
    old = data + b"an older file, longer than anything a trace would leave\n" * 4
    cases = [("stdin", "input", None), ("stdout", "output", None), ("stderr", "error", None)]
    if not EMULATOR:
        cases += [("stdin", "input", "/dev/stdin"), ("stdout", "output", "/dev/stdout"),
                  ("stderr", "error", "/dev/stderr"), ("stdout", "output", "/dev/fd/1")]
    for stream, word, alias in cases:
        path = os.path.join(tmp, "%s.txt" % stream)
        with open(path, "wb") as f:
            f.write(old)
        trace = alias or native(path)
        # Quoted as the programs quote a path (a backslash as \x5c), with
        # the platform's line end.
        message = ('%s: the trace file "%s" is standard %s%s' % (
            name, trace.replace("\\", "\\x5c"), word, "\r\n" if EMULATOR else "\n")).encode()
        env = dict(os.environ, LEDGER_TRACE=trace)
        with open(path, "rb") as f_in, open(path, "ab") as f_out:
            proc = subprocess.Popen(
                EMULATOR + [program], env=env,
                stdin=f_in if stream == "stdin" else subprocess.PIPE,
                stdout=f_out if stream == "stdout" else subprocess.PIPE,
                stderr=f_out if stream == "stderr" else subprocess.PIPE)
            out, err = proc.communicate(None if stream == "stdin" else data, timeout=TIMEOUT_S)
            if stream == "stdin":
                check(os.lseek(f_in.fileno(), 0, os.SEEK_CUR) == 0, "%s: stdin was read" % trace)
        with open(path, "rb") as f:
            now = f.read()
        what = "%s as standard %s" % (trace, word)
        check(proc.returncode == 2, "%s: exit %d" % (what, proc.returncode))
        check(now == old + (message if stream == "stderr" else b""), "%s: the file became %r" % (what, now[:200]))
        if stream != "stderr":
            check(err == message, "%s: stderr %r" % (what, err))
        if stream != "stdout":
            check(out == b"", "%s: stdout %r" % (what, out))
    if not EMULATOR:
        # A pipe is a file too: the trace never goes into it.
        for alias, word in [("/dev/stdout", "output"), ("/dev/stderr", "error")]:
            status, out, err = run(program, data, alias)
            check(status == 2 and out == b"" and
                  err == ('%s: the trace file "%s" is standard %s\n' % (name, alias, word)).encode(),
                  "%s as a pipe: %r" % (alias, (status, out, err)))


# Two fresh tmpfs, each with one file: in a new file system the first file
# takes the same inode number, so the two are on different devices with the
# same inode. The program reads the one and traces to the other.
SAME_INODE_SCRIPT = r"""
set -e
mount -t tmpfs none "$1"
mount -t tmpfs none "$2"
cat > "$1/input"
: > "$2/trace.json"
[ "$(stat -c %i "$1/input")" = "$(stat -c %i "$2/trace.json")" ] || exit 90
[ "$(stat -c %d "$1/input")" != "$(stat -c %d "$2/trace.json")" ] || exit 90
set +e
LEDGER_TRACE="$2/trace.json" "$3" < "$1/input" > /dev/null
echo "status $?"
wc -c < "$2/trace.json"
"""


def same_inode_case(program, name, tmp):
    """A trace file on another device, with the inode number of standard
    input, is not standard input: it is written. Needs a user and mount
    namespace (unshare) to make two file systems; where none can be had the
    case says so and is left out."""
    data = b"0\n" if not ACCOUNTS else b"1 1 100 1 0\n"
    dirs = [os.path.join(tmp, "same_inode_%s" % d) for d in ("a", "b")]
    for d in dirs:
        os.makedirs(d, exist_ok=True)
    try:
        proc = subprocess.run(["unshare", "-rm", "sh", "-c", SAME_INODE_SCRIPT, "sh"] + dirs +
                              [program], input=data, capture_output=True, timeout=TIMEOUT_S)
    except FileNotFoundError:
        print("%s: no unshare here: a trace file with stdin's inode on another device "
              "was not tried" % name)
        return
    if proc.returncode != 0:
        print("%s: no two file systems with the same inode here (unshare: exit %d, %r): "
              "not tried" % (name, proc.returncode, proc.stderr[-200:]))
        return
    lines = proc.stdout.decode().split()
    check(lines[:2] == ["status", "0"] and int(lines[2]) > 0 and proc.stderr == b"",
          "a trace file with stdin's inode on another device: %r, stderr %r" % (
              proc.stdout, proc.stderr))


def stdout_failure_cases(program, faults, name, tmp):
    """A write of stdout that fails leaves one event in the trace, which says
    how many bytes reached stdout: the lines past them never arrived."""
    data = amounts(30)[1] if not ACCOUNTS else branch_input(2, 6)[2]
    if name == "pooled_ledger":
        data = amounts(4)[1]
    for fault in ["write:0", "write:1"]:
        path = os.path.join(tmp, "stdout_failed.json")
        status, out, err = run(faults, data, path, extra_env={"LEDGER_FAULTS": fault})
        check(status == 2 and err.startswith(b"%s: cannot write standard output: " % name.encode()),
              "%s: exit %d, stderr %r" % (fault, status, err))
        events = load(path)
        check_trace(events, name)
        failed = [e for e in events if e["name"] == "stdout failed"]
        check(len(failed) == 1, "%s: %d stdout failed events" % (fault, len(failed)))
        args = failed[0]["args"]
        check(args["bytes"] == len(out) and args["error"] == 5 and args["reason"] == os.strerror(5),
              "%s: %r for %d bytes on stdout" % (fault, args, len(out)))
        lines = [e for e in events if e["name"] == "line"]
        before = events.index(failed[0])
        check(all(events.index(e) < before for e in lines), "%s: a line event after the failure" % fault)
        arrived = out.count(b"\nsn:") + out.startswith(b"sn:")
        check(len(lines) >= arrived, "%s: %d line events, %d lines arrived" % (fault, len(lines), arrived))


def killed_run_cases(program, name, tmp):
    """A run killed while it waits for input leaves the trace up to that
    wait: every line written before it, without the closing bracket."""
    first = b"10 20\n" if not ACCOUNTS else b"1 1 100 1 5 1 7\n"
    path = os.path.join(tmp, "killed.json")
    env = dict(os.environ, LEDGER_TRACE=path)
    proc = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
    try:
        proc.stdin.write(first)
        proc.stdin.flush()
        sel = selectors.DefaultSelector()
        sel.register(proc.stdout, selectors.EVENT_READ)
        seen = b""
        want = b"sn:2\t" if not ACCOUNTS else b"Initail Account:"
        while want not in seen:
            check(sel.select(TIMEOUT_S), "no output came")
            chunk = os.read(proc.stdout.fileno(), 4096)
            check(chunk, "the output ended early: %r" % seen)
            seen += chunk
        # The lines are out, flushed before the read that waits for more; the
        # trace goes out just after them, before that read.
        last = b'"sn":2' if not ACCOUNTS else b'"name":"main"'
        deadline = time.monotonic() + 15
        while last not in open(path, "rb").read():
            check(time.monotonic() < deadline, "the trace was not written before the wait")
            time.sleep(0.01)  # polls a file: no event says it was written
    finally:
        proc.kill()
        proc.wait(TIMEOUT_S)
        proc.stdin.close()
        proc.stdout.close()
    with open(path, "rb") as f:
        text = f.read()
    check(text.startswith(b'{"traceEvents":['), "the killed run's trace: %r" % text[:100])
    check(not text.rstrip().endswith(b"]}"), "the killed run's trace is closed")
    events = json.loads(text.rstrip().rstrip(b",") + b"\n]}")["traceEvents"]
    check_trace(events, name)
    if not ACCOUNTS:
        sns = [e["args"]["sn"] for e in events if e["name"] == "line"]
        check(sns == [1, 2], "the killed run's trace has lines %r" % sns)


def emulated_file_cases(program, name, tmp):
    path = os.path.join(tmp, "no", "such", "dir.json")
    status, out, err = run(program, b"0\n", path)
    check(status == 2 and out == b"" and err.count(b"\n") == 1 and
          err.startswith(('%s: cannot open the trace file "' % name).encode()),
          "unopenable: exit %d, stdout %r, stderr %r" % (status, out, err))


def main():
    global ACCOUNTS
    args = sys.argv[1:]
    if args[0] != "--input" or args[1] not in ("amounts", "accounts"):
        raise SystemExit(__doc__)
    ACCOUNTS = args[1] == "accounts"
    args = args[2:]
    if args[0] == "--emulator":
        EMULATOR.append(args[1])
        args = args[2:]
    program = args[0]
    faults = args[1] if len(args) > 1 else None
    name = os.path.basename(program)
    if name.endswith(".exe"):
        name = name[:-len(".exe")]
    whole = not EMULATOR
    with tempfile.TemporaryDirectory() as tmp:
        try:
            if ACCOUNTS:
                branch_cases(program, faults, tmp, whole)
            else:
                single_account_cases(program, name, tmp, whole)
            if whole:
                file_cases(program, name, tmp)
                killed_run_cases(program, name, tmp)
            else:
                emulated_file_cases(program, name, tmp)
            standard_stream_cases(program, name, tmp)
            if not EMULATOR:
                same_inode_case(program, name, tmp)
            if faults:
                stdout_failure_cases(program, faults, name, tmp)
        except Failure as e:
            raise SystemExit("%s: %s" % (name, e))
    print("%s: the trace matches the run" % name)


if __name__ == "__main__":
    main()
