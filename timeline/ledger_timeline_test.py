"""Tests of ledger_timeline: the structure of the SVG it draws, and the
picture a real SVG renderer (librsvg's rsvg-convert) makes of it.

    python3 ledger_timeline_test.py DrawingTest     # the SVG's structure
    python3 ledger_timeline_test.py RenderTest PngReaderTest   # rendered to PNG (exit 77 without rsvg-convert)
    python3 ledger_timeline_test.py --trace run.json [--trace other.json]

--trace runs every check on trace files written by the programs. The
synthetic traces here are shaped like pooled_ledger's and branch_ledger's
runs: 3 or 5 slots, 10 ms holds under one lock or one lock per account.
Environment: LEDGER_TIMELINE (the script; default: beside this file),
RSVG_CONVERT (the renderer; default: rsvg-convert on PATH).
"""
import base64
import bisect
import hashlib
import itertools
import json
import math
import os
import random
import re
import runpy
import shutil
import struct
import subprocess
import sys
import tempfile
import types
import unittest
import xml.etree.ElementTree as ET
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.environ.get("LEDGER_TIMELINE") or os.path.join(HERE, "ledger_timeline")
RENDERER = os.environ.get("RSVG_CONVERT") or shutil.which("rsvg-convert")
SVG_NS = "{http://www.w3.org/2000/svg}"
# Coordinates are written to a hundredth of a pixel.
PX_TOL = 0.015
# The font is monospace: each character advances 0.6 em.
EM_ADVANCE = 0.6


# --- synthetic traces ---------------------------------------------------------------


def meta(tid, name):
    return {"name": "thread_name", "ph": "M", "pid": 1, "tid": tid, "args": {"name": name}}


def process(name):
    return {"name": "process_name", "ph": "M", "pid": 1, "tid": 0, "args": {"name": name}}


def span(name, tid, ts, dur, **args):
    event = {"name": name, "ph": "X", "pid": 1, "tid": tid, "ts": ts, "dur": dur}
    if args:
        event["args"] = args
    return event


def take_slot(slot_end, t, events, rng):
    """The slot the next worker takes at time t, as the programs take it: a
    free one while any is left, then the lowest whose worker has ended,
    after a "slot wait" when none had ended yet. Returns (slot, time)."""
    if None not in slot_end:
        first_end = min(slot_end)
        if first_end > t:
            events.append(span("slot wait", 0, t, first_end - t + rng.randint(5, 30)))
            t = events[-1]["ts"] + events[-1]["dur"]
        return min(s for s in range(len(slot_end)) if slot_end[s] <= t), t
    return slot_end.index(None), t


def pooled_run(amounts, slots=3, hold_us=10_000, opening=10_000, seed=1, read_us=40,
               program="pooled_ledger"):
    """The events of a pooled_ledger run on a burst of amounts: one lock,
    the first `slots` transactions start at once, each later one waits for a
    worker to end and takes the lowest ended slot; a line shows the balance
    written back by the holds that had ended when it was written. hold_us
    may be a function of sn. read_us: how long the main thread waits for
    each amount to arrive (the first at once)."""
    rng = random.Random(seed)
    events = [process(program), meta(0, "main")]
    events += [meta(s + 1, "slot %d" % (s + 1)) for s in range(slots)]
    events.append(span("read", 0, 12, 40))
    t = 60
    slot_end = [None] * slots
    lock_free = 0
    balance = opening
    written = []  # (time written back, balance then)
    for sn, amount in enumerate(amounts, start=1):
        if sn > 1 and read_us > 40:
            events.append(span("read", 0, t, read_us))
            t += read_us
        slot, t = take_slot(slot_end, t, events, rng)
        t += rng.randint(2, 9)
        shown = opening
        for when, value in written:
            if when <= t:
                shown = value
        events.append({"name": "line", "ph": "i", "s": "t", "pid": 1, "tid": 0, "ts": t,
                       "args": {"sn": sn, "balance": shown}})
        release = t + rng.randint(1, 4)
        ask = release + rng.randint(3, 20)
        grant = max(ask, lock_free + rng.randint(1, 6))
        if grant > ask:
            events.append(span("lock wait", slot + 1, ask, grant - ask))
        dur = (hold_us(sn) if callable(hold_us) else hold_us) + rng.randint(50, 300)
        events.append(span("hold", slot + 1, grant, dur, account=1, before=balance, after=balance + amount))
        balance += amount
        written.append((grant + dur, balance))
        lock_free = grant + dur
        end = grant + dur + rng.randint(2, 12)
        events.append(span("worker", slot + 1, release, end - release, sn=sn, amount=amount, account=1))
        slot_end[slot] = end
        t += rng.randint(3, 10)
    last = max(e for e in slot_end if e is not None)
    events.append(span("final wait", 0, t, max(last - t, 0) + 5))
    return {"traceEvents": events}


def branch_run(openings, pairs, slots=5, hold_us=10_000, seed=2):
    """The events of a branch_ledger run: one lock per account, up to
    `slots` workers at once; branch_ledger writes no transaction lines."""
    rng = random.Random(seed)
    events = [process("branch_ledger"), meta(0, "main")]
    events += [meta(s + 1, "slot %d" % (s + 1)) for s in range(slots)]
    events.append(span("read", 0, 10, 80))
    t = 100
    slot_end = [None] * slots
    lock_free = {n: 0 for n in openings}
    balance = dict(openings)
    for sn, (num, amount) in enumerate(pairs, start=1):
        slot, t = take_slot(slot_end, t, events, rng)
        release = t + rng.randint(2, 9)
        ask = release + rng.randint(3, 20)
        grant = max(ask, lock_free[num] + rng.randint(1, 6))
        if grant > ask:
            events.append(span("lock wait", slot + 1, ask, grant - ask))
        dur = hold_us + rng.randint(50, 300)
        events.append(span("hold", slot + 1, grant, dur, account=num, before=balance[num],
                           after=balance[num] + amount))
        balance[num] += amount
        lock_free[num] = grant + dur
        end = grant + dur + rng.randint(2, 12)
        events.append(span("worker", slot + 1, release, end - release, sn=sn, amount=amount, account=num))
        slot_end[slot] = end
        t = release + rng.randint(3, 10)
    last = max(e for e in slot_end if e is not None)
    events.append(span("final wait", 0, t, max(last - t, 0) + 5))
    return {"traceEvents": events}


def relay_run(amounts, read_us=0, opening=10_000, seed=5):
    """The events of a relay_ledger run: each transaction's line, then its
    one worker (slot 0, tid 1), which takes no lock, and the main thread's
    wait for it to end; read_us: how long each later amount takes to come
    (or a function of sn)."""
    rng = random.Random(seed)
    events = [process("relay_ledger"), meta(0, "main"), meta(1, "slot 1")]
    t, balance = 20, opening
    for sn, amount in enumerate(amounts, start=1):
        wait = read_us(sn) if callable(read_us) else read_us
        if sn > 1 and wait:
            events.append(span("read", 0, t, wait))
            t += wait
        t += rng.randint(2, 9)
        events.append({"name": "line", "ph": "i", "s": "t", "pid": 1, "tid": 0, "ts": t,
                       "args": {"sn": sn, "balance": balance}})
        balance += amount
        start = t + rng.randint(1, 3)
        end = start + rng.randint(4, 9)
        events.append(span("worker", 1, start, end - start, sn=sn, amount=amount, account=1))
        wait = start + 1
        t = end + rng.randint(5, 40)
        events.append(span("slot wait", 0, wait, t - wait))
    return {"traceEvents": events}


def amounts(count, seed=3):
    rng = random.Random(seed)
    return [rng.choice([1, -1]) * rng.randint(1, 500) for _ in range(count)]


def branch_pairs(accounts, count, seed=4):
    rng = random.Random(seed)
    return [(rng.randint(1, accounts), rng.choice([1, -1]) * rng.randint(1, 500)) for _ in range(count)]


# --- running the tool and reading what it drew ----------------------------------------


class Scratch:
    """A directory for one test's files, removed afterwards."""

    def __init__(self, test):
        self.dir = tempfile.mkdtemp(prefix="ledger_timeline_test.")
        test.addCleanup(shutil.rmtree, self.dir, True)

    def write(self, name, content):
        path = os.path.join(self.dir, name)
        mode = "wb" if isinstance(content, bytes) else "w"
        with open(path, mode) as out:
            out.write(content if isinstance(content, (bytes, str)) else json.dumps(content))
        return path


def run_tool(*args, stdout=subprocess.PIPE):
    return subprocess.run([sys.executable, TOOL, *args], stdout=stdout, stderr=subprocess.PIPE, timeout=120)


def draw(test, trace_path):
    """The SVG text the tool writes for a trace file; the run must succeed."""
    result = run_tool(trace_path)
    test.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
    test.assertEqual(result.stderr, b"")
    return result.stdout.decode("ascii")


def read_trace(path):
    """This test's own reading of a trace: the events of pid 1 by kind."""
    with open(path, encoding="utf-8") as f:
        doc = json.load(f)
    events = doc["traceEvents"] if isinstance(doc, dict) else doc
    kinds = {}
    for e in events:
        if isinstance(e, dict) and e.get("pid", 1) == 1:
            kinds.setdefault((e.get("name"), e.get("ph")), []).append(e)
    return {
        "holds": kinds.get(("hold", "X"), []),
        "workers": kinds.get(("worker", "X"), []),
        "lock waits": kinds.get(("lock wait", "X"), []),
        "lines": kinds.get(("line", "i"), []) + kinds.get(("line", "I"), []),
        "waits": [e for name in MAIN_WAITS for e in kinds.get((name, "X"), [])],
    }


# The main thread's waits, and the class each is drawn with (relay_ledger's
# slot wait is the wait for its one worker).
MAIN_WAITS = ("read", "slot wait", "final wait")
WAIT_CLASSES = ("read", "slot-wait", "final-wait", "worker-wait")
# The widest picture drawn, lane names included.
MAX_WIDTH = 1600


class Picture:
    """The drawn elements of an SVG, found by their classes."""

    def __init__(self, text):
        self.root = ET.fromstring(text)
        self.found = {}
        self.width = float(self.root.get("width"))
        self.height = float(self.root.get("height"))

    def all(self, cls, tag=None):
        return [e for e in self.root.iter()
                if cls in (e.get("class") or "").split() and (tag is None or e.tag == SVG_NS + tag)]

    def box(self, e):
        return float(e.get("x")), float(e.get("y")), float(e.get("width")), float(e.get("height"))

    def lanes(self):
        """tid -> (top, bottom) of its lane band."""
        out = {}
        for lane in self.all("lane", "g"):
            band = [c for c in lane if c.get("class") == "lane-band"][0]
            _, y, _, h = self.box(band)
            out[int(lane.get("data-tid"))] = (y, y + h)
        return out

    def ticks(self):
        """(ms, x) of each axis tick."""
        out = []
        for tick in self.all("tick", "g"):
            line = tick.find(SVG_NS + "line")
            out.append((float(tick.get("data-ms")), float(line.get("x1"))))
        return out

    def scale(self):
        """Pixels a microsecond: the axis's one scale."""
        return float(self.all("axis", "g")[0].get("data-px-per-ms")) / 1000

    def stretches(self, cls):
        """(ts, dur, x, width, element) of the axis's pieces or of its cuts, in order."""
        if cls not in self.found:
            out = [(float(e.get("data-ts")), float(e.get("data-dur")), float(e.get("data-x")),
                    float(e.get("data-width")), e) for e in self.all(cls, "g")]
            self.found[cls] = sorted(out, key=lambda p: p[0])
        return self.found[cls]

    def piece_of(self, start, end):
        """The axis piece that holds start..end whole, or None (a cut is in it)."""
        for piece in self.stretches("axis-piece"):
            if piece[0] - 1e-6 <= start and end <= piece[0] + piece[1] + 1e-6:
                return piece
        return None

    def x_of_us(self):
        """Microseconds -> x, read off the axis: the x of the piece that holds
        the time, and the one scale. A time inside a cut has no x."""
        scale, pieces = self.scale(), self.stretches("axis-piece")

        def x_of(us):
            for ts, dur, x, _, _ in pieces:
                if ts - 1e-6 <= us <= ts + dur + 1e-6:
                    return x + (us - ts) * scale
            raise AssertionError("%s us is inside a cut" % us)
        return x_of


def close(a, b, tol=PX_TOL):
    return abs(a - b) <= tol


# --- the checks, on any trace file --------------------------------------------------


def check_picture(test, trace_path):
    """Every structural check of the picture of one trace file: bars and
    marks where the trace puts them, nothing overlapping that should not.
    Returns the Picture for further checks."""
    trace = read_trace(trace_path)
    pic = Picture(draw(test, trace_path))
    x_of = pic.x_of_us()
    lanes = pic.lanes()
    check_axis(test, pic)
    check_cuts(test, pic, trace)

    # One hold bar per hold event, with its data, where the axis puts it;
    # every bar of a worker's (its life, lock waits, hold) its true length
    # at the axis's scale, on one piece of the axis: no cut is inside it.
    bars = pic.all("hold", "rect")
    test.assertEqual(sorted(hold_key(h) for h in trace["holds"]), sorted(bar_key(b) for b in bars))
    for bar in bars + pic.all("worker", "rect") + pic.all("lock-wait", "rect"):
        x, y, w, h = pic.box(bar)
        ts, dur = float(bar.get("data-ts")), float(bar.get("data-dur"))
        test.assertIsNotNone(pic.piece_of(ts, ts + dur), "a cut inside the bar at %s us" % ts)
        test.assertTrue(close(x, x_of(ts)), (x, x_of(ts)))
        test.assertTrue(close(x + w, x_of(ts + dur), 2 * PX_TOL), (x + w, x_of(ts + dur)))
        top, bottom = lanes[int(bar.get("data-tid"))]
        test.assertTrue(top <= y and y + h <= bottom)
    check_waits(test, pic, trace)

    # One hold bar per transaction: inside each worker's life exactly one
    # (where the program takes locks at all), and one worker per line.
    workers = pic.all("worker", "rect")
    test.assertEqual(len(workers), len(trace["workers"]))
    by_lane = {}
    for bar in bars:
        by_lane.setdefault(bar.get("data-tid"), []).append(pic.box(bar))
    for worker in workers if bars else []:
        x, _, w, _ = pic.box(worker)
        inside = [b for b in by_lane.get(worker.get("data-tid"), [])
                  if x - PX_TOL <= b[0] and b[0] + b[2] <= x + w + PX_TOL]
        test.assertEqual(len(inside), 1, "worker sn %s" % worker.get("data-sn"))
    if trace["lines"] and trace["workers"]:
        test.assertEqual(len(trace["lines"]), len(trace["workers"]))
    test.assertEqual(len(pic.all("lock-wait", "rect")), len(trace["lock waits"]))

    # Holds of one account that do not overlap in the trace do not overlap
    # in the picture either.
    for account in {b.get("data-account") for b in bars}:
        mine = [(float(b.get("data-ts")), float(b.get("data-ts")) + float(b.get("data-dur")), pic.box(b))
                for b in bars if b.get("data-account") == account]
        by_end = sorted(mine, key=lambda m: m[1])
        drawn_end, i = -math.inf, 0
        for start, _, box in sorted(mine, key=lambda m: m[0]):
            while i < len(by_end) and by_end[i][1] <= start:
                drawn_end = max(drawn_end, by_end[i][2][0] + by_end[i][2][2])
                i += 1
            test.assertLessEqual(drawn_end, box[0] + 1e-6, "account %s" % account)

    # One mark per line, at its time, with its sn and balance, in its lane.
    marks = pic.all("line-mark", "line")
    test.assertEqual(sorted((l["args"]["sn"], l["args"]["balance"], float(l["ts"])) for l in trace["lines"]),
                     sorted((int(m.get("data-sn")), int(m.get("data-balance")), float(m.get("data-ts"))) for m in marks))
    for mark in marks:
        test.assertTrue(close(float(mark.get("x1")), x_of(float(mark.get("data-ts")))))
        test.assertEqual(mark.get("x1"), mark.get("x2"))
        top, bottom = lanes[int(mark.get("data-tid"))]
        test.assertTrue(top <= float(mark.get("y1")) < float(mark.get("y2")) <= bottom)

    # What the picture answers: the holds that had ended when a line was
    # written are the bars that end left of its mark, the others end right
    # of it (within the rounding to a hundredth of a pixel).
    ends = sorted((float(b.get("data-ts")) + float(b.get("data-dur")), sum(pic.box(b)[::2])) for b in bars)
    drawn_max = list(itertools.accumulate((d for _, d in ends), max))
    drawn_min = list(itertools.accumulate((d for _, d in reversed(ends)), min))[::-1]
    for mark in marks:
        mx, ts = float(mark.get("x1")), float(mark.get("data-ts"))
        ended = bisect.bisect_right([e for e, _ in ends], ts)
        if ended:
            test.assertLessEqual(drawn_max[ended - 1], mx + 2 * PX_TOL, "sn %s" % mark.get("data-sn"))
        if ended < len(ends):
            test.assertGreaterEqual(drawn_min[ended], mx - 2 * PX_TOL, "sn %s" % mark.get("data-sn"))

    check_labels(test, pic)
    return pic


def hold_key(e):
    a = e["args"]
    return (e["tid"], a["account"], a["before"], a["after"], float(e["ts"]), float(e["dur"]))


def bar_key(b):
    return (int(b.get("data-tid")), int(b.get("data-account")), int(b.get("data-before")),
            int(b.get("data-after")), float(b.get("data-ts")), float(b.get("data-dur")))


def check_axis(test, pic):
    """The axis: pieces of time at one scale, one after another with a cut
    between two, within the widest picture. Ticks at a round step (1, 2 or 5
    times a power of ten ms), each where its piece puts its time, evenly
    spaced within a piece, their labels apart, a sensible number of them."""
    test.assertLessEqual(pic.width, MAX_WIDTH)
    scale, x_of = pic.scale(), pic.x_of_us()
    pieces, cuts = pic.stretches("axis-piece"), pic.stretches("cut")
    test.assertEqual(len(pieces), len(cuts) + 1)
    for ts, dur, x, width, _ in pieces:
        test.assertTrue(close(width, dur * scale, 2 * PX_TOL), (width, dur * scale))
    for before, cut, after in zip(pieces, cuts, pieces[1:]):
        test.assertTrue(math.isclose(before[0] + before[1], cut[0], rel_tol=1e-12, abs_tol=1e-6))
        test.assertTrue(math.isclose(cut[0] + cut[1], after[0], rel_tol=1e-12, abs_tol=1e-6))
        test.assertTrue(close(before[2] + before[3], cut[2], 2 * PX_TOL))
        test.assertTrue(close(cut[2] + cut[3], after[2], 2 * PX_TOL))

    ticks = []  # (ms, x, label, piece)
    for i, (_, _, _, _, element) in enumerate(pieces):
        for tick in element.iter(SVG_NS + "g"):
            if tick.get("class") == "tick":
                ticks.append((float(tick.get("data-ms")), float(tick.find(SVG_NS + "line").get("x1")),
                              tick.find(SVG_NS + "text").text, i))
    # A piece between two cuts may be too short for a tick; the cuts say their time.
    test.assertGreaterEqual(len(ticks), 1 if cuts else 2)
    test.assertLessEqual(len(ticks), 40)
    steps = [b[0] - a[0] for a, b in zip(ticks, ticks[1:]) if a[3] == b[3]]
    step = min(steps) if steps else None
    if step:
        mantissa = step / 10 ** math.floor(math.log10(step) + 1e-9)
        test.assertTrue(any(close(mantissa, m, 1e-6) for m in (1, 2, 5)), step)
        for ms, _, _, _ in ticks:
            test.assertTrue(close(ms / step, round(ms / step), 1e-6), (ms, step))
        for diff in steps:
            test.assertTrue(close(diff, step, step * 1e-6), (diff, step))
    for ms, x, _, _ in ticks:
        test.assertTrue(close(x, x_of(ms * 1000), 2 * PX_TOL), (ms, x, x_of(ms * 1000)))
    extents = sorted((x - len(label) * 11 * EM_ADVANCE / 2, x + len(label) * 11 * EM_ADVANCE / 2)
                     for _, x, label, _ in ticks)
    for (_, right), (left, _) in zip(extents, extents[1:]):
        test.assertLess(right, left)


def check_cuts(test, pic, trace):
    """Each cut leaves out a stretch where no thread did anything but wait:
    no worker, lock wait, hold or line in it. It shortens the picture, and
    says how much it leaves out."""
    scale = pic.scale()
    busy = [(float(e["ts"]), float(e["ts"]) + float(e["dur"]))
            for e in trace["workers"] + trace["holds"] + trace["lock waits"]]
    busy += [(float(e["ts"]), float(e["ts"])) for e in trace["lines"]]
    for ts, dur, _, width, element in pic.stretches("cut"):
        test.assertGreater(dur * scale, width)
        for start, end in busy:
            test.assertTrue(end < ts or start > ts + dur, (start, end, ts, dur))
        title = element.find(SVG_NS + "title").text
        test.assertIn("cut out", title)
        label = [t.text for t in element.iter(SVG_NS + "text")]
        for text in label + [title]:
            amount = float(text.replace("\u2702", "").split()[0])
            test.assertTrue(math.isclose(amount, dur / 1000, rel_tol=0.01), (text, dur))


def check_waits(test, pic, trace):
    """The main thread's waits: each drawn whole, or where a cut passes
    through it as its parts either side, each part its true length on one
    piece of the axis; what is not drawn of a wait lies in the cuts."""
    x_of = pic.x_of_us()
    cuts = [(ts, ts + dur) for ts, dur, _, _, _ in pic.stretches("cut")]
    drawn = {}
    for cls in WAIT_CLASSES:
        for bar in pic.all(cls, "rect"):
            key = (int(bar.get("data-tid")), float(bar.get("data-ts")), float(bar.get("data-dur")))
            x, _, w, _ = pic.box(bar)
            ts = float(bar.get("data-part-ts", bar.get("data-ts")))
            dur = float(bar.get("data-part-dur", bar.get("data-dur")))
            test.assertIsNotNone(pic.piece_of(ts, ts + dur))
            test.assertTrue(close(x, x_of(ts)) and close(x + w, x_of(ts + dur), 2 * PX_TOL))
            drawn.setdefault(key, []).append((ts, ts + dur))
    for e in trace["waits"]:
        ts, dur = float(e["ts"]), float(e["dur"])
        parts = sorted(drawn.pop((e["tid"], ts, dur), []))
        for (_, end), (start, _) in zip(parts, parts[1:]):
            test.assertLessEqual(end, start)
        left_out = sum(max(0.0, min(ts + dur, c1) - max(ts, c0)) for c0, c1 in cuts)
        test.assertTrue(math.isclose(sum(b - a for a, b in parts) + left_out, dur,
                                     rel_tol=1e-9, abs_tol=1e-6), (e, parts, left_out))
    test.assertEqual(drawn, {})


def text_extent(e, size):
    """(left, right) of a text element, from its anchor and a monospace width."""
    x = float(e.get("x"))
    w = len(e.text) * size * EM_ADVANCE
    anchor = e.get("text-anchor") or "start"
    return {"start": (x, x + w), "middle": (x - w / 2, x + w / 2), "end": (x - w, x)}[anchor]


def label_forms(bar, with_account):
    """The labels a bar may carry, each a list of lines: its sn and amount,
    its account (with_account: where several are traced), and the balances
    before -> after of a hold or of a worker's update without a lock, in as
    much as fits."""
    sn, amount, account = bar.get("data-sn"), bar.get("data-amount"), bar.get("data-account")
    balances = None
    if bar.get("data-before") is not None:
        balances = "%s \u2192 %s" % (bar.get("data-before"), bar.get("data-after"))
    named = "account " + account if with_account and account is not None else None
    if sn is None:
        forms = [[named + ": " + balances], [named, balances]] if named and balances else []
        return forms + [[balances]]
    head = "sn %s %+d" % (sn, int(amount))
    forms = []
    if named:
        full = head + ", " + named
        forms = ([[full + ": " + balances], [full, balances]] if balances else []) + [[full]]
    if balances:
        forms += [[head + ": " + balances], [head, balances]]
    return forms + [[head], ["sn " + sn], [sn]]


def check_labels(test, pic):
    """Each hold's label, and each of a worker with no hold, fits inside its
    bar and names its sn and amount (and the hold's balances) as far as they
    fit; every hold says all of it in its title. Line labels of one row
    never overlap and stay inside the picture."""
    bars = {(b.get("class"), b.get("data-tid"), b.get("data-ts")): b
            for b in pic.all("hold", "rect") + pic.all("worker", "rect")}
    accounts = {b.get("data-account") for b in bars.values()} - {None}
    title = " ".join(t.text or "" for t in pic.all("title", "text"))
    with_account = len(accounts) > 1 or title.startswith("branch_ledger")
    labelled = set()
    for kind in ("hold", "worker"):
        for label in pic.all(kind + "-label", "g"):
            key = (kind, label.get("data-tid"), label.get("data-ts"))
            bar = bars[key]
            labelled.add(key)
            lines = [t for t in label if t.tag == SVG_NS + "text"]
            test.assertIn([t.text for t in lines], label_forms(bar, with_account))
            x, y, w, h = pic.box(bar)
            for line in lines:
                centre, half = float(line.get("x")), len(line.text) * 10 * EM_ADVANCE / 2
                test.assertTrue(x <= centre - half and centre + half <= x + w, line.text)
                test.assertTrue(y + 10 * 0.7 <= float(line.get("y")) <= y + h, line.text)
    for (kind, tid, ts), bar in bars.items():
        x, y, w, h = pic.box(bar)
        head = label_forms(bar, False)[-3][0] if bar.get("data-sn") else None
        if kind == "hold":
            title = bar.find(SVG_NS + "title").text
            test.assertIn("%s \u2192 %s" % (bar.get("data-before"), bar.get("data-after")), title)
            if head:
                test.assertIn("sn %s: %+d" % (bar.get("data-sn"), int(bar.get("data-amount"))), title)
        # Where the sn and amount fit, they are there.
        if head and w >= len(head) * 10 * EM_ADVANCE + 6 and h >= 13 and (
                kind == "hold" or not pic.all("hold", "rect")):
            test.assertIn((kind, tid, ts), labelled, head)
    rows = {}
    for label in pic.all("line-label", "text"):
        rows.setdefault(label.get("data-row"), []).append(text_extent(label, 11))
    for extents in rows.values():
        extents.sort()
        for (_, right), (left, _) in zip(extents, extents[1:]):
            test.assertLess(right, left)
        test.assertGreaterEqual(extents[0][0], 0)
        test.assertLessEqual(extents[-1][1], pic.width)


# --- decoding the renderer's PNG ------------------------------------------------------


def read_png(path):
    """(width, height, rows of RGBA bytes) of an 8-bit RGB or RGBA PNG."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    pos, idat, header = 8, [], None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat.append(body)
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace:
        raise ValueError("PNG of a kind this reader does not decode: %r" % (header,))
    bpp = 4 if colour == 6 else 3
    raw = zlib.decompress(b"".join(idat))
    stride = width * bpp
    rows, prev = [], bytearray(stride)
    for r in range(height):
        kind = raw[r * (stride + 1)]
        row = bytearray(raw[r * (stride + 1) + 1:(r + 1) * (stride + 1)])
        if kind == 1:
            for i in range(bpp, stride):
                row[i] = (row[i] + row[i - bpp]) & 0xFF
        elif kind == 2:
            row = bytearray((a + b) & 0xFF for a, b in zip(row, prev))
        elif kind == 3:
            for i in range(stride):
                left = row[i - bpp] if i >= bpp else 0
                row[i] = (row[i] + ((left + prev[i]) >> 1)) & 0xFF
        elif kind == 4:
            for i in range(stride):
                a = row[i - bpp] if i >= bpp else 0
                b = prev[i]
                c = prev[i - bpp] if i >= bpp else 0
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                row[i] = (row[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        prev = row
        if bpp == 3:
            row = bytearray(b"".join(bytes(row[i:i + 3]) + b"\xff" for i in range(0, stride, 3)))
        rows.append(row)
    return width, height, rows


def render(test, svg_path, png_path):
    result = subprocess.run([RENDERER, "--format", "png", "--output", png_path, svg_path],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
    test.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
    return read_png(png_path)


def pixel(rows, x, y):
    r, g, b, a = rows[y][4 * x:4 * x + 4]
    return "#%02x%02x%02x" % (r, g, b) if a == 255 else "#%02x%02x%02x/%d" % (r, g, b, a)


def free_columns(left, right, avoid):
    """Whole pixel columns strictly inside [left, right], 2 px from any x in avoid."""
    return [c for c in range(math.ceil(left + 1), math.floor(right - 2) + 1)
            if all(abs(c + 0.5 - a) > 2.5 for a in avoid)]


def check_rendering(test, trace_path):
    """The picture as librsvg draws it: the hold bars in their account's
    colour, the line marks in the mark colour, lock waits and worker lives
    where the SVG puts them, on a white ground."""
    scratch = Scratch(test)
    svg_path = scratch.write("picture.svg", draw(test, trace_path))
    with open(svg_path) as f:
        pic = Picture(f.read())
    width, height, rows = render(test, svg_path, os.path.join(scratch.dir, "picture.png"))
    test.assertTrue(abs(width - pic.width) <= 1 and abs(height - pic.height) <= 1, (width, height))
    test.assertEqual(pixel(rows, 1, 1), "#ffffff")

    # The stable palette: one colour per account, and the marks in another.
    bars = pic.all("hold", "rect")
    fills = {}
    for bar in bars:
        fills.setdefault(bar.get("data-account"), set()).add(bar.get("fill"))
    test.assertTrue(all(len(f) == 1 for f in fills.values()), fills)
    marks = pic.all("line-mark", "line")
    mark_colours = {m.get("stroke") for m in marks}
    test.assertLessEqual(len(mark_colours), 1)
    test.assertFalse(mark_colours & set().union(*fills.values()) if fills else False)

    guides = [float(g.get("x1")) for g in pic.all("line-guide", "line")]
    sampled = 0
    for bar in bars:
        x, y, w, h = pic.box(bar)
        columns = free_columns(x, x + w, guides)
        if not columns:
            continue
        # Near the top edge: clear of the label written across the middle.
        row = math.ceil(y + 1)
        test.assertEqual(pixel(rows, columns[len(columns) // 2], row), bar.get("fill"),
                         "hold sn %s at x %.1f" % (bar.get("data-sn"), x))
        sampled += 1
    if any(pic.box(b)[2] >= 8 for b in bars):
        test.assertGreater(sampled, 0)
    for mark in marks:
        y = (float(mark.get("y1")) + float(mark.get("y2"))) / 2
        test.assertEqual(pixel(rows, math.floor(float(mark.get("x1"))), math.floor(y)), mark.get("stroke"),
                         "line mark sn %s" % mark.get("data-sn"))
    for wait in pic.all("lock-wait", "rect"):
        x, y, w, h = pic.box(wait)
        columns = free_columns(x, x + w, guides)
        if columns:
            test.assertEqual(pixel(rows, columns[len(columns) // 2], math.floor(y + h / 2)), wait.get("fill"))
    holds_by_lane = {}
    for bar in bars:
        holds_by_lane.setdefault(bar.get("data-tid"), []).append(pic.box(bar))
    for worker in pic.all("worker", "rect"):
        x, y, w, h = pic.box(worker)
        covered = [edge for b in holds_by_lane.get(worker.get("data-tid"), []) for edge in (b[0], b[0] + b[2])]
        columns = [c for c in free_columns(x, x + w, guides + covered)
                   if not any(b[0] <= c <= b[0] + b[2] for b in holds_by_lane.get(worker.get("data-tid"), []))]
        if columns:
            test.assertEqual(pixel(rows, columns[len(columns) // 2], math.ceil(y + 1)), worker.get("fill"))
    return pic


# --- the tests ------------------------------------------------------------------------


def load_tool():
    """The script as a module, for checks that call it in-process."""
    return types.SimpleNamespace(**runpy.run_path(TOOL, run_name="ledger_timeline"))


class DrawingTest(unittest.TestCase):
    def picture_of(self, trace):
        return check_picture(self, Scratch(self).write("trace.json", trace))

    def test_pooled_burst_labels_every_hold_and_line(self):
        # The README's burst: three lines before any hold ends, the fourth
        # after the first hold has written its balance back.
        pic = self.picture_of(pooled_run([10, 20, 30, 40]))
        self.assertEqual(sorted([t.text for t in g] for g in pic.all("hold-label", "g")),
                         [["sn 1 +10: 10000 \u2192 10010"], ["sn 2 +20: 10010 \u2192 10030"],
                          ["sn 3 +30: 10030 \u2192 10060"], ["sn 4 +40: 10060 \u2192 10100"]])
        labels = sorted(e.text for e in pic.all("line-label", "text"))
        self.assertEqual(labels, ["sn 1: 10000", "sn 2: 10000", "sn 3: 10000", "sn 4: 10010"])
        self.assertEqual(len(pic.all("line-guide", "line")), 4)
        self.assertEqual([l.get("data-name") for l in pic.all("lane", "g")], ["main", "slot 1", "slot 2", "slot 3"])

    def test_labels_tell_an_update_without_a_lock_and_the_account(self):
        # relay_ledger's worker takes no lock: its bar tells the balance it
        # read and the one it wrote. branch_ledger's holds name their
        # account where several are traced; pooled_ledger's one account is
        # not named (the burst's labels above).
        relay = {"traceEvents": [
            process("relay_ledger"), meta(0, "main"), meta(1, "slot 1"),
            {"name": "line", "ph": "i", "s": "t", "pid": 1, "tid": 0, "ts": 0,
             "args": {"sn": 1, "balance": 10000}},
            span("worker", 1, 0, 20_000, sn=1, amount=100, account=1, before=10000, after=10100),
            span("slot wait", 0, 0, 20_000),
            {"name": "line", "ph": "i", "s": "t", "pid": 1, "tid": 0, "ts": 20_000,
             "args": {"sn": 2, "balance": 10100}},
            span("worker", 1, 20_000, 20_000, sn=2, amount=-30, account=1, before=10100,
                 after=10070),
            span("slot wait", 0, 20_000, 20_000),
        ]}
        pic = self.picture_of(relay)
        self.assertEqual(sorted([t.text for t in g] for g in pic.all("worker-label", "g")),
                         [["sn 1 +100: 10000 \u2192 10100"], ["sn 2 -30: 10100 \u2192 10070"]])
        titles = [r.find(SVG_NS + "title").text for r in pic.all("worker", "rect")]
        self.assertTrue(all("update without a lock" in t for t in titles), titles)

        trace = branch_run({1: 100, 2: 200, 3: 300}, [(3, 50), (1, 10), (3, -20)], hold_us=40_000)
        holds = {str(e["ts"]): e["args"]["account"] for e in trace["traceEvents"]
                 if e["name"] == "hold"}
        pic = self.picture_of(trace)
        labels = {g.get("data-ts"): " ".join(t.text for t in g) for g in pic.all("hold-label", "g")}
        self.assertEqual(set(labels), set(holds))
        for ts, text in labels.items():
            self.assertIn("account %d" % holds[ts], text)

    def test_pooled_and_branch_runs(self):
        cases = [
            ("pooled, 3 slots", pooled_run(amounts(40)), 4),
            ("pooled, withdrawals only", pooled_run([-5] * 12), 4),
            ("branch, 5 slots, 4 accounts", branch_run({1: 100, 2: 200, 3: 300, 4: 400}, branch_pairs(4, 60)), 6),
            ("branch, 5 slots, 1 account", branch_run({1: 100}, branch_pairs(1, 20)), 6),
        ]
        for name, trace, lanes in cases:
            with self.subTest(name):
                pic = self.picture_of(trace)
                self.assertEqual(len(pic.all("lane", "g")), lanes)

    def test_branch_holds_on_different_accounts_are_drawn_side_by_side(self):
        pic = self.picture_of(branch_run({1: 100, 2: 200, 3: 300}, branch_pairs(3, 30)))
        spans = [(pic.box(b), b.get("data-account")) for b in pic.all("hold", "rect")]
        parallel = [(a, b) for (ba, a) in spans for (bb, b) in spans
                    if a != b and ba[0] < bb[0] + bb[2] and bb[0] < ba[0] + ba[2]]
        self.assertTrue(parallel)

    def test_labels_only_where_they_fit(self):
        # Long holds among short ones: the long ones are labelled, the short
        # ones are not, and nothing is drawn over anything else's label.
        trace = pooled_run(amounts(30), hold_us=lambda sn: 40_000 if sn % 10 == 1 else 200)
        holds = [e for e in trace["traceEvents"] if e["name"] == "hold"]
        pic = self.picture_of(trace)
        labelled = {l.get("data-ts") for l in pic.all("hold-label", "g")}
        self.assertEqual(labelled, {str(h["ts"]) for h in holds if h["dur"] > 40_000})

    def test_idle_stretches_are_cut_and_marked(self):
        # Input that comes slowly: 400 ms between amounts, 10 ms holds. The
        # waits for input are cut, each marked with the time it leaves out,
        # and every hold is wide enough for its sn, amount and balances.
        # The tiny slot waits lie wholly in the cuts: not drawn, not in the legend.
        trace = pooled_run([100, -30, 250, -10000, 40, -5, 7, 8], read_us=400_000)
        reads = [e for e in trace["traceEvents"] if e["name"] == "read"][1:]
        trace["traceEvents"] += [span("slot wait", 0, r["ts"] + 200_000, 5) for r in reads]
        pic = self.picture_of(trace)
        cuts = pic.stretches("cut")
        self.assertEqual(len(cuts), 7)
        self.assertTrue(all(350_000 < dur < 400_000 for _, dur, _, _, _ in cuts), cuts)
        self.assertEqual(len(pic.all("cut-label", "text")), 7)
        self.assertIn("7 idle stretches cut", pic.all("header", "text")[0].text)
        labels = {g.get("data-ts"): [t.text for t in g] for g in pic.all("hold-label", "g")}
        for bar in pic.all("hold", "rect"):
            self.assertIn(labels[bar.get("data-ts")], label_forms(bar, False)[:2])
        self.assertEqual(pic.all("slot-wait", "rect"), [])
        legend = {e.get("data-kind") for e in pic.all("legend-text", "text")}
        self.assertNotIn("slot-wait", legend)
        self.assertIn("cut", legend)

    def test_cuts_are_the_longest_idle_stretches_and_bounded_in_number(self):
        # Amounts that come after waits of 50 ms or of 10 s, at random: more
        # long waits than breaks have room for. The longest are cut, as many
        # as fit, and the picture stays within its width.
        rng = random.Random(8)
        most = (MAX_WIDTH - 52 - 56) // 88  # breaks of 22 px, at most one per 88 px of plot
        cases = [("10 long waits", [10_000_000] * 10 + [50_000] * 50, 10),
                 ("30 long waits", [10_000_000 + 1000 * i for i in range(30)] + [50_000] * 30, most)]
        for name, waits, count in cases:
            with self.subTest(name):
                rng.shuffle(waits)
                trace = relay_run(amounts(61), read_us=lambda sn: waits[sn - 2])
                pic = self.picture_of(trace)
                cuts = pic.stretches("cut")
                reads = [e for e in trace["traceEvents"] if e["name"] == "read"]
                cut = [any(r["ts"] <= c[0] and c[0] + c[1] <= r["ts"] + r["dur"] for c in cuts)
                       for r in reads]
                self.assertEqual(sum(cut), len(cuts))
                self.assertEqual(len(cuts), count)
                self.assertLessEqual(max(r["dur"] for r, c in zip(reads, cut) if not c),
                                     min(r["dur"] for r, c in zip(reads, cut) if c))

    def test_title_names_the_program_and_its_input(self):
        unnamed = pooled_run([3, 4])
        unnamed["traceEvents"] = [e for e in unnamed["traceEvents"] if e["name"] != "process_name"]
        lines = [process("direct_ledger")] + [
            {"name": "line", "ph": "i", "pid": 1, "tid": 0, "ts": 10 * sn,
             "args": {"sn": sn, "balance": sn}} for sn in range(1, 7)]
        cases = [
            (pooled_run([10, 20, 30, 40]), "pooled_ledger \u00b7 4 transactions: +10 +20 +30 +40"),
            (pooled_run([-5]), "pooled_ledger \u00b7 1 transaction: -5"),
            (branch_run({1: 100, 2: 200}, [(1, 5), (2, -7)]),
             "branch_ledger \u00b7 2 transactions (account amount): 1 +5, 2 -7"),
            (relay_run([1, -2]), "relay_ledger \u00b7 2 transactions: +1 -2"),
            (unnamed, "a program the trace does not name \u00b7 2 transactions: +3 +4"),
            ({"traceEvents": lines}, "direct_ledger \u00b7 6 lines"),
        ]
        for trace, title in cases:
            with self.subTest(title):
                pic = self.picture_of(trace)
                self.assertEqual([e.text for e in pic.all("title", "text")], [title])
        # A long input: its first amounts and its last two, within the picture.
        many = amounts(500)
        pic = self.picture_of(pooled_run(many))
        title = pic.all("title", "text")[0]
        head, _, tail = title.text.partition(" \u2026 ")
        self.assertTrue(head.startswith("pooled_ledger \u00b7 500 transactions: %+d %+d"
                                        % tuple(many[:2])), head)
        self.assertEqual(tail, "%+d %+d" % tuple(many[-2:]))
        self.assertLessEqual(len(title.text) * 13 * EM_ADVANCE + float(title.get("x")), pic.width)

    def test_each_program_named_for_what_it_does(self):
        # relay_ledger's wait is for its one worker; branch_ledger prints its
        # accounts, not transaction lines; pooled_ledger's waits are for slots.
        relay = Picture(draw(self, Scratch(self).write("relay.json", relay_run([5, -3, 8]))))
        self.assertEqual(len({e.get("data-ts") for e in relay.all("worker-wait", "rect")}), 3)
        self.assertEqual(relay.all("slot-wait", "rect"), [])
        self.assertNotIn("slot wait", "".join(relay.root.itertext()))
        self.assertEqual(len(relay.all("worker-label", "g")), 3)
        pooled = self.picture_of(pooled_run(amounts(8)))
        self.assertGreater(len(pooled.all("slot-wait", "rect")), 0)
        self.assertTrue(pooled.all("header", "text")[0].text.startswith("8 lines \u00b7 8 workers"))
        branch = self.picture_of(branch_run({1: 100, 2: 200, 3: 300}, branch_pairs(3, 12)))
        header = branch.all("header", "text")[0].text
        self.assertTrue(header.startswith("3 accounts in the holds, printed before and after"), header)
        self.assertNotIn("0 lines", header)

    def test_legend_lists_only_what_is_drawn(self):
        slow = pooled_run([1, 2, 3], read_us=300_000)
        # A wait too short to see beside the 10 ms holds.
        slow["traceEvents"].append(span("slot wait", 0, 100, 0.5))
        cases = [
            ("pooled", pooled_run(amounts(10))),
            ("branch", branch_run({1: 100, 2: 200, 3: 300}, branch_pairs(3, 20))),
            ("relay", relay_run([5, -3, 8])),
            ("slow input", slow),
            ("lines only", {"traceEvents": [{"name": "line", "ph": "i", "tid": 0, "ts": 5,
                                             "args": {"sn": 1, "balance": 2}}]}),
        ]
        for name, trace in cases:
            with self.subTest(name):
                pic = self.picture_of(trace)
                drawn = {}  # class -> colours, of what is drawn a pixel wide or more
                for group in ("bars", "line-marks"):
                    for e in pic.all(group, "g")[0]:
                        if e.tag == SVG_NS + "rect" and float(e.get("width")) < 1:
                            continue
                        drawn.setdefault(e.get("class"), set()).add(e.get("fill") or e.get("stroke"))
                if pic.stretches("cut"):
                    drawn["cut"] = set()
                swatches = {e.get("data-kind"): e.get("fill") for e in pic.all("legend-swatch")}
                entries = {e.get("data-kind") for e in pic.all("legend-text", "text")}
                self.assertEqual(entries - {"account"}, set(drawn) - {"line-guide"})
                colours = set().union(*drawn.values())
                for e in pic.all("legend-swatch"):
                    if e.get("data-kind") == "account":
                        self.assertIn(e.get("fill"), colours)
                self.assertTrue(set(swatches) <= set(drawn) | {"account"})

    def test_failed_writes_of_standard_output_are_marked(self):
        trace = pooled_run([10, 20])
        trace["traceEvents"].append({"name": "stdout failed", "ph": "i", "s": "t", "pid": 1, "tid": 0,
                                     "ts": 70, "args": {"bytes": 12, "error": 28,
                                                        "reason": "No space left on device"}})
        pic = self.picture_of(trace)
        marks = pic.all("stdout-failed", "line")
        self.assertEqual(len(marks), 1)
        self.assertEqual((marks[0].get("data-bytes"), marks[0].get("data-reason")),
                         ("12", "No space left on device"))
        self.assertIn("after 12 bytes: No space left on device", marks[0].find(SVG_NS + "title").text)
        self.assertIn("stdout-failed", {e.get("data-kind") for e in pic.all("legend-swatch")})

    def test_html_page_is_the_picture_and_fetches_nothing(self):
        # The page holds the SVG as drawn, allows its own style and script by
        # their hashes and nothing else, and names no resource to fetch.
        scratch = Scratch(self)
        path = scratch.write("trace.json", pooled_run(amounts(6)))
        svg = draw(self, path)
        result = run_tool("--html", path)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        page = result.stdout.decode("ascii")
        self.assertTrue(page.startswith("<!DOCTYPE html>\n"))
        self.assertIn(svg, page)
        policy = re.search(r'<meta http-equiv="Content-Security-Policy" content="([^"]*)">', page)
        directives = dict(d.strip().split(" ", 1) for d in policy.group(1).split(";"))
        self.assertEqual(directives["default-src"], "'none'")
        for tag, directive in (("script", "script-src"), ("style", "style-src")):
            body = re.findall(r"<%s>(.*?)</%s>" % (tag, tag), page, re.S)
            self.assertEqual(len(body), 1)
            digest = base64.b64encode(hashlib.sha256(body[0].encode()).digest()).decode()
            self.assertEqual(directives[directive], "'sha256-%s'" % digest)
        outside = page.replace(svg, "")
        self.assertNotRegex(outside, r"(?i)\b(src|href|action)\s*=|url\(|@import|https?:")
        self.assertNotRegex(svg.replace('xmlns="http://www.w3.org/2000/svg"', ""),
                            r"(?i)\b(src|href)\s*=|url\(|https?:")

    def test_large_trace_thins_out(self):
        # 5,000 transactions, 10 ms each: every bar and mark is there, the
        # labels that would not fit are not, and the picture stays bounded.
        trace = pooled_run(amounts(5000))
        pic = self.picture_of(trace)
        holds = len(pic.all("hold", "rect"))
        self.assertEqual(holds, 5000)
        self.assertLess(len(pic.all("hold-label", "g")), holds // 50)
        line_labels = pic.all("line-label", "text")
        self.assertGreater(len(line_labels), 0)
        self.assertLess(len(line_labels), 5000 // 20)
        self.assertEqual(len(pic.all("line-guide", "line")), len(line_labels))
        self.assertLessEqual(pic.width, MAX_WIDTH)
        self.assertLessEqual(pic.height, 400)

    def test_axis_at_every_scale(self):
        # From a run of microseconds to one of hours, and one whose clock
        # started late (times before 0): round ticks, room for their labels.
        for start, hold in [(3, 7), (0, 900), (100, 10_000), (-2_500, 10_000), (0, 3_000_000),
                            (0, 7_200_000_000)]:
            with self.subTest(start=start, hold=hold):
                events = [span("worker", 1, start, hold + 20, sn=1, amount=5, account=1),
                          span("hold", 1, start + 10, hold, account=1, before=0, after=5),
                          {"name": "line", "ph": "i", "pid": 1, "tid": 0, "ts": start, "args": {"sn": 1, "balance": 0}}]
                self.picture_of({"traceEvents": events})

    def test_many_lanes_shrink_and_thin_their_labels(self):
        events = []
        for tid in range(1, 201):
            events.append(span("worker", tid, tid * 10, 5000, sn=tid, amount=1, account=tid % 3 + 1))
            events.append(span("hold", tid, tid * 10 + 100, 4000, account=tid % 3 + 1, before=0, after=1))
        pic = self.picture_of({"traceEvents": events})
        lanes = pic.lanes()
        self.assertEqual(len(lanes), 201)
        bands = sorted(lanes.values())
        for (_, bottom), (top, _) in zip(bands, bands[1:]):
            self.assertLessEqual(bottom, top)
        labels = pic.all("lane-label", "text")
        self.assertLess(len(labels), 201)
        self.assertGreater(len(labels), 10)
        self.assertLessEqual(pic.height, 1000)

    def test_order_and_other_events_change_nothing(self):
        trace = pooled_run(amounts(25))
        scratch = Scratch(self)
        plain = draw(self, scratch.write("plain.json", trace))
        events = [dict(e, args=dict(e.get("args", {}), note="extra")) if e["name"] == "hold" else e
                  for e in trace["traceEvents"]]
        events += [
            {"name": "process_name", "ph": "M", "pid": 2, "tid": 0, "args": {"name": "other"}},
            {"name": "balance", "ph": "C", "pid": 1, "tid": 0, "ts": 5, "args": {"value": 1}},
            {"name": "hold", "ph": "B", "pid": 1, "tid": 1, "ts": 7},
            {"name": "hold", "ph": "X", "pid": 2, "tid": 1, "ts": 7, "dur": 9, "args": {}},
            {"name": "something new", "ph": "X", "pid": 1, "tid": 9, "ts": 1, "dur": "?"},
            {"ph": "i", "ts": 3},
        ]
        random.Random(5).shuffle(events)
        mixed = draw(self, scratch.write("mixed.json", {"traceEvents": events, "displayTimeUnit": "ms"}))
        self.assertEqual(plain, mixed)
        bare = draw(self, scratch.write("bare.json", trace["traceEvents"]))
        self.assertEqual(plain, bare)

    def test_trace_text_is_escaped(self):
        names = {
            1: '<script>alert("x")</script> & co',
            2: "tab\tbell\x07",
            3: "half \ud800 pair",
        }
        trace = pooled_run([1, 2, 3])
        trace["traceEvents"] = [e for e in trace["traceEvents"] if e["name"] != "thread_name"]
        trace["traceEvents"] += [meta(tid, name) for tid, name in names.items()]
        text = json.dumps(trace)  # keeps "\ud800" as JSON's own escape
        pic = Picture(draw(self, Scratch(self).write("trace.json", text)))
        tags = {e.tag for e in pic.root.iter()}
        self.assertNotIn(SVG_NS + "script", tags)
        got = {int(l.get("data-tid")): l.get("data-name") for l in pic.all("lane", "g")}
        self.assertEqual(got[1], '<script>alert("x")</script> & co'[:19] + "\u2026")
        self.assertEqual(got[2], "tab\\x09bell\\x07")
        self.assertEqual(got[3], "half \ufffd pair")
        self.assertEqual({e.text for e in pic.all("lane-label", "text")}, set(got.values()))

    def test_malformed_input_is_refused(self):
        good = pooled_run([10, 20])["traceEvents"]
        hold = next(e for e in good if e["name"] == "hold")

        def with_hold(**change):
            return {"traceEvents": good + [dict(hold, **change)]}

        cases = [
            ("empty file", b""),
            ("not JSON", b"this is not a trace"),
            ("a wrong delimiter", json.dumps({"traceEvents": good}).replace(", {", "; {", 1).encode()),
            ("more after the trace", json.dumps({"traceEvents": good}).encode() + b" []"),
            ("ends before the events begin", b'{"traceEv'),
            ("not UTF-8", b'{"traceEvents": [], "x": "\xff"}'),
            ("a number", b"42"),
            ("no traceEvents", b'{"events": []}'),
            ("traceEvents not a list", b'{"traceEvents": {}}'),
            ("an event not an object", {"traceEvents": good + [7]}),
            ("NaN time", json.dumps(with_hold(ts=float("nan"))).encode()),
            ("time a string", with_hold(ts="12")),
            ("time out of range", b'{"traceEvents": [{"name": "read", "ph": "X", "tid": 0, "ts": 1e999, "dur": 1}]}'),
            ("times no run spans", {"traceEvents": [span("read", 0, -1e308, 1), span("read", 0, 1e308, 1)]}),
            ("duration no run lasts", with_hold(dur=1e308)),
            ("no duration", with_hold(dur=None)),
            ("negative duration", with_hold(dur=-1)),
            ("tid a string", with_hold(tid="1")),
            ("args not an object", with_hold(args=[1])),
            ("hold without balances", with_hold(args={"account": 1})),
            ("balance a float", with_hold(args={"account": 1, "before": 1.5, "after": 2})),
            ("sn a boolean", {"traceEvents": [{"name": "line", "ph": "i", "tid": 0, "ts": 1,
                                               "args": {"sn": True, "balance": 1}}]}),
            ("lane name a number", {"traceEvents": [meta(1, 7)]}),
            ("process name a number", {"traceEvents": [process(7)]}),
            ("failed write without its bytes", {"traceEvents": [{
                "name": "stdout failed", "ph": "i", "tid": 0, "ts": 1, "args": {"reason": "x"}}]}),
            ("nesting too deep", b"[" * 100000 + b"]" * 100000),
            ("integer too long", b'{"traceEvents": [{"name": "read", "ph": "X", "tid": 0, "ts": '
                                 + b"9" * 5000 + b', "dur": 1}]}'),
        ]
        scratch = Scratch(self)
        for i, (name, content) in enumerate(cases):
            with self.subTest(name):
                self.assert_refused(run_tool(scratch.write("case%d.json" % i, content)))
        for name, args in [("missing file", [os.path.join(scratch.dir, "none.json")]),
                           ("a directory", [scratch.dir]),
                           ("no argument", []),
                           ("two arguments", ["a.json", "b.json"])]:
            with self.subTest(name):
                self.assert_refused(run_tool(*args))

    def assert_refused(self, result):
        err = result.stderr.decode("ascii")
        self.assertEqual(result.returncode, 2, err)
        self.assertEqual(result.stdout, b"")
        self.assertEqual(err.count("\n"), 1, err)
        self.assertTrue(err.startswith("ledger_timeline: ") and err.endswith("\n"), err)

    def test_damaged_traces_are_drawn_or_refused_never_crash(self):
        # Any value anywhere replaced by one of the wrong kind: the tool
        # either draws the trace or refuses it with its own error.
        tool = load_tool()
        base = pooled_run(amounts(6))["traceEvents"]
        rng = random.Random(6)
        junk = [None, True, -1, 0, 2 ** 70, 1.5, -1e308, 1e308, 1e15, "", "x", [], {}, [1], {"a": 1}]
        for _ in range(400):
            events = json.loads(json.dumps(base))
            for _ in range(rng.randint(1, 3)):
                event = rng.choice(events)
                target = event.get("args") if rng.random() < 0.4 and "args" in event else event
                key = rng.choice(list(target) + ["extra"])
                target[key] = rng.choice(junk)
            data = json.dumps({"traceEvents": events}).encode()
            try:
                self.assertIsInstance(tool.svg_of(data), str)
                self.assertIsInstance(tool.page_of(data), str)
            except tool.TraceError:
                pass

    def test_a_message_names_the_place_once(self):
        bad = b'{"traceEvents": [\n{"name": "a\x01b", "ph": "X"}\n]}\n'
        result = run_tool(Scratch(self).write("bad.json", bad))
        self.assert_refused(result)
        self.assertRegex(result.stderr.decode(),
                         r": not JSON: Invalid control character at line 2, column 12\n$")

    def test_a_hold_that_starts_with_its_worker_is_that_workers(self):
        # A slot's second worker starts as its first ends, and takes the
        # lock at that same instant (as in virtual time).
        trace = {"traceEvents": [
            span("worker", 1, 0, 100, sn=1, amount=5, account=1),
            span("hold", 1, 50, 40, account=1, before=0, after=5),
            span("worker", 1, 100, 100, sn=2, amount=7, account=1),
            span("hold", 1, 100, 60, account=1, before=5, after=12),
        ]}
        pic = Picture(draw(self, Scratch(self).write("trace.json", trace)))
        got = {float(h.get("data-ts")): h.get("data-sn") for h in pic.all("hold", "rect")}
        self.assertEqual(got, {50.0: "1", 100.0: "2"})

    def test_a_trace_cut_short_is_drawn_as_far_as_it_goes(self):
        # Written as the programs write it, then cut where a killed run may
        # leave it: at every byte of its last events.
        events = pooled_run(amounts(4))["traceEvents"]
        pieces = [json.dumps(e, separators=(",", ":")) for e in events]
        head = '{"traceEvents":[\n'
        whole = head + ",\n".join(pieces) + "\n]}\n"
        scratch = Scratch(self)
        pic = Picture(draw(self, scratch.write("whole.json", whole)))
        self.assertEqual(pic.all("cut-short"), [])
        last_two = len(whole) - len(pieces[-1]) - len(pieces[-2]) - 8
        for cut in list(range(last_two, len(whole) - 3)) + [len(head) + len(pieces[0]) + 1]:
            text = whole[:cut]
            with self.subTest(ends_with=text[-12:]):
                wholly = sum(1 for i in range(len(pieces))
                             if len(head) + sum(len(p) + 2 for p in pieces[:i + 1]) - 2 <= cut)
                pic = Picture(draw(self, scratch.write("cut.json", text)))
                self.assertEqual(len(pic.all("cut-short", "text")), 1)
                self.assertEqual(len(pic.all("trace-end", "line")), 1)
                kept = [e for e in events[:wholly] if e["name"] == "hold"]
                self.assertEqual(len(pic.all("hold", "rect")), len(kept))

    def test_command_line(self):
        result = run_tool("--help")
        self.assertEqual(result.returncode, 0)
        self.assertIn(b"Usage: ledger_timeline [--max-bytes N] TRACE > run.svg", result.stdout)
        empty = draw(self, Scratch(self).write("empty.json", {"traceEvents": []}))
        self.assertEqual([l.get("data-name") for l in Picture(empty).all("lane", "g")], ["main"])

    @unittest.skipUnless(os.path.exists("/dev/full"), "needs /dev/full")
    def test_failed_write_is_reported(self):
        path = Scratch(self).write("trace.json", pooled_run([1]))
        with open("/dev/full", "wb") as full:
            result = run_tool(path, stdout=full)
        self.assertEqual(result.returncode, 2)
        self.assertRegex(result.stderr.decode(), r"^ledger_timeline: cannot write standard output: .+\n$")


def run_closed(args, closed):
    """The tool with a standard stream closed (">&-" or "2>&-")."""
    return subprocess.run(["sh", "-c", 'exec "$0" "$@" %s' % closed, sys.executable, TOOL, *args],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=SHORT_S)


# Bounds a hang of a run that should end at once; measures nothing.
SHORT_S = 20


@unittest.skipUnless(os.name == "posix", "needs POSIX descriptors and devices")
class CommandTest(unittest.TestCase):
    """The tool's own arguments and streams: answers, one stderr line and
    exit 2 for whatever fails, never a traceback."""

    def assert_one_line(self, result, status, start):
        err = result.stderr.decode("ascii")
        self.assertEqual(result.returncode, status, err)
        self.assertEqual(err.count("\n"), 1, err)
        self.assertTrue(err.startswith("ledger_timeline: " + start), err)

    def test_help_and_version_answer_without_a_file(self):
        scratch = Scratch(self)
        helps = []
        for option in ("--help", "-h"):
            r = subprocess.run([sys.executable, TOOL, option], cwd=scratch.dir, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, timeout=SHORT_S)
            self.assertEqual((r.returncode, r.stderr), (0, b""))
            helps.append(r.stdout.decode())
        self.assertEqual(helps[0], helps[1])
        text = helps[0]
        self.assertTrue(text.startswith("Usage: ledger_timeline "), text)
        for part in ("Options:", "--html", "--max-bytes N", "-h, --help", "--version", "Exit status:"):
            self.assertIn(part, text)
        self.assertEqual(text.splitlines()[-1], "Manual page: man ledger_timeline")
        r = subprocess.run([sys.executable, TOOL, "--version"], cwd=scratch.dir, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=SHORT_S)
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertEqual(r.stdout, b"ledger_timeline 0.1.0\nCopyright (c) 2026 the ledgers authors\n"
                                   b"License: MIT\n")

    def test_help_and_version_are_taken_wherever_they_are(self):
        # The first of them decides, whatever else is given, as the standard
        # tools do; after "--" they are names of files.
        for args, help in [(["--html", "--help"], True), (["-x", "--version"], False),
                           (["--max-bytes", "-h"], True), (["a.json", "--version", "-h"], False)]:
            with self.subTest(args=args):
                r = run_tool(*args)
                self.assertEqual((r.returncode, r.stderr), (0, b""))
                self.assertTrue(r.stdout.startswith(b"Usage: " if help else b"ledger_timeline 0."),
                                r.stdout[:40])

    def test_bad_arguments(self):
        scratch = Scratch(self)
        trace = scratch.write("trace.json", pooled_run([1]))
        for args, start in [
            (["-x", trace], 'unknown option "-x"'),
            (["--max-bytes", "0", trace], "--max-bytes takes"),
            (["--max-bytes=1k", trace], "--max-bytes takes"),
            (["--max-bytes"], "--max-bytes takes"),
            (["--", "-h"], "cannot read -h: "),
            ([trace, trace], "Usage: "),
        ]:
            with self.subTest(args=args):
                r = run_tool(*args)
                self.assert_one_line(r, 2, start)
                self.assertEqual(r.stdout, b"")

    def test_a_dash_reads_standard_input(self):
        # As the other tools and the standard ones take it, after -- too;
        # what fails there is named as standard input.
        scratch = Scratch(self)
        trace = scratch.write("trace.json", pooled_run([1, 2]))
        drawn = draw(self, trace)
        for args in (["-"], ["--", "-"]):
            with self.subTest(args=args), open(trace, "rb") as f:
                r = subprocess.run([sys.executable, TOOL, *args], stdin=f, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, timeout=SHORT_S)
                self.assertEqual((r.returncode, r.stderr), (0, b""))
                self.assertEqual(r.stdout.decode("ascii"), drawn)
        r = subprocess.run([sys.executable, TOOL, "-"], stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=SHORT_S)
        self.assert_one_line(r, 2, "standard input: not a trace: the file is empty")
        self.assert_one_line(run_closed(["-"], "<&-"), 2,
                             "cannot read standard input: Bad file descriptor")

    def test_failed_standard_streams(self):
        scratch = Scratch(self)
        trace = scratch.write("trace.json", pooled_run([1, 2]))
        for args in (["--help"], ["--version"], [trace]):
            with self.subTest(args=args, stdout="closed"):
                self.assert_one_line(run_closed(args, ">&-"), 2,
                                     "cannot write standard output: Bad file descriptor")
            with self.subTest(args=args, stdout="/dev/full"):
                with open("/dev/full", "wb") as full:
                    r = subprocess.run([sys.executable, TOOL, *args], stdout=full, stderr=subprocess.PIPE,
                                       timeout=SHORT_S)
                self.assert_one_line(r, 2, "cannot write standard output: No space left on device")
        # With stderr closed the status still tells.
        self.assertEqual(run_closed([os.path.join(scratch.dir, "none.json")], "2>&-").returncode, 2)
        self.assertEqual(run_closed(["-x"], "2>&-").returncode, 2)
        ok = run_closed([trace], "2>&-")
        self.assertEqual(ok.returncode, 0)
        self.assertTrue(ok.stdout.startswith(b"<svg "))

    def test_input_is_bounded(self):
        scratch = Scratch(self)
        text = json.dumps(pooled_run(amounts(5))).encode()
        trace = scratch.write("trace.json", text)
        r = run_tool("--max-bytes", str(len(text)), trace)
        self.assertEqual(r.returncode, 0, r.stderr)
        r = run_tool("--max-bytes=%d" % (len(text) - 1), trace)
        self.assert_one_line(r, 2, "%s: larger than %d bytes" % (trace, len(text) - 1))
        # Endless input: refused at its first byte, or at the bound.
        for device, args in [("/dev/zero", []), ("/dev/urandom", ["--max-bytes", "4000000"])]:
            with self.subTest(device):
                r = subprocess.run([sys.executable, TOOL, *args, device], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, timeout=SHORT_S)
                self.assert_one_line(r, 2, device + ": ")

    def test_memory_follows_what_is_drawn_not_the_file(self):
        # 64 MB of events that are not drawn, under a 300 MB address space:
        # the file read whole and parsed at once would need several times it.
        import resource
        filler = json.dumps({"name": "balance", "ph": "C", "pid": 1, "tid": 0, "ts": 5,
                             "args": {"value": 1}})
        count = 64 * 1024 * 1024 // (len(filler) + 2)
        path = os.path.join(Scratch(self).dir, "big.json")
        with open(path, "w") as f:
            f.write('{"traceEvents":[\n')
            f.write(",\n".join(itertools.repeat(filler, count)))
            f.write(",\n" + json.dumps(span("read", 0, 1, 2)) + "\n]}\n")
        limit = 300 * 1024 * 1024

        def limited():
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

        r = subprocess.run([sys.executable, TOOL, path], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           preexec_fn=limited, timeout=300)
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertEqual(len(Picture(r.stdout.decode()).all("read", "rect")), 1)


class RenderTest(unittest.TestCase):
    def rendered(self, trace):
        return check_rendering(self, Scratch(self).write("trace.json", trace))

    def test_pooled_run(self):
        pic = self.rendered(pooled_run(amounts(12)))
        self.assertEqual(len(pic.all("line-mark", "line")), 12)

    def test_branch_run(self):
        self.rendered(branch_run({1: 100, 2: 200, 3: 300, 4: 400, 5: 500}, branch_pairs(5, 40)))

    def test_lines_only(self):
        # direct_ledger's trace: lines on the main thread, no worker.
        events = [{"name": "line", "ph": "i", "pid": 1, "tid": 0, "ts": 12 + 2 * sn,
                   "args": {"sn": sn, "balance": 10000 + sn}} for sn in range(1, 7)]
        pic = self.rendered({"traceEvents": events})
        self.assertEqual(len(pic.all("line-mark", "line")), 6)

    def test_large_trace(self):
        self.rendered(pooled_run(amounts(5000)))


class PngReaderTest(unittest.TestCase):
    """The reader above, on images made here with every filter type."""

    def encode(self, width, rows, bpp, filters):
        colour = {3: 2, 4: 6}[bpp]
        raw, prev = b"", bytes(width * bpp)
        for row, kind in zip(rows, filters):
            out = bytearray()
            for i, value in enumerate(row):
                a = row[i - bpp] if i >= bpp else 0
                b = prev[i]
                c = prev[i - bpp] if i >= bpp else 0
                p = a + b - c
                paeth = a if abs(p - a) <= abs(p - b) and abs(p - a) <= abs(p - c) else b if abs(p - b) <= abs(p - c) else c
                out.append((value - [0, a, b, (a + b) >> 1, paeth][kind]) & 0xFF)
            raw += bytes([kind]) + bytes(out)
            prev = row

        def chunk(kind, body):
            return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

        header = struct.pack(">IIBBBBB", width, len(rows), 8, colour, 0, 0, 0)
        return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")

    def test_every_filter_in_rgb_and_rgba(self):
        rng = random.Random(7)
        for bpp in (3, 4):
            with self.subTest(bpp=bpp):
                width, filters = 5, [0, 1, 2, 3, 4, 4, 3, 2, 1, 0]
                rows = [bytes(rng.randrange(256) for _ in range(width * bpp)) for _ in filters]
                path = Scratch(self).write("image.png", self.encode(width, rows, bpp, filters))
                got_w, got_h, got = read_png(path)
                self.assertEqual((got_w, got_h), (width, len(rows)))
                if bpp == 3:
                    rows = [b"".join(r[i:i + 3] + b"\xff" for i in range(0, len(r), 3)) for r in rows]
                self.assertEqual([bytes(r) for r in got], rows)


def trace_file_tests(paths):
    """A suite that runs every check on each given trace file."""
    suite = unittest.TestSuite()
    for path in paths:
        case = type("TraceFileTest", (unittest.TestCase,), {
            "test_picture": lambda self, p=path: check_picture(self, p),
            "test_rendering": lambda self, p=path: check_rendering(self, p),
        })
        suite.addTests(unittest.defaultTestLoader.loadTestsFromTestCase(case))
    return suite


def main(argv):
    if "--trace" in argv:
        paths = [argv[i + 1] for i, a in enumerate(argv[:-1]) if a == "--trace"]
        if RENDERER is None:
            print("rsvg-convert not found (Debian: apt-get install librsvg2-bin)")
            return 77
        result = unittest.TextTestRunner(verbosity=2).run(trace_file_tests(paths))
        return 0 if result.wasSuccessful() else 1
    if "RenderTest" in " ".join(argv[1:]) and RENDERER is None:
        print("rsvg-convert not found (Debian: apt-get install librsvg2-bin): the rendering is not checked")
        return 77
    program = unittest.main(argv=argv, exit=False, verbosity=2)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
