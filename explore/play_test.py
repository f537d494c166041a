"""ledger_explore --play in a real browser (headless Chromium): a schedule
played by clicks prints what LEDGER_SIM_PATH replays of it, the count of
outcomes still possible agrees at every point with one made here from the
page's graph, undo gives back the view as it was, a goal is reached by the
buttons that keep it, and text from the input stays text. Exit 77
(skipped) where no Chromium is installed.

    python3 play_test.py BUILD_DIR HARNESS_DIR [SCREENSHOT.png [COMMITTED.png]]

The screenshot is the page for 10 20 30 40 0 mid-play, on its way to the
goal sn:4 10020; with COMMITTED (the README's picture), the test fails when
the two differ in more than a few pixels (the target play_picture makes it
anew).
"""
import json
import os
import struct
import zlib
import random
import re
import subprocess
import sys
import tempfile
import unittest

BUILD = sys.argv[1]
sys.dont_write_bytecode = True
sys.path.insert(0, sys.argv[2])
SCREENSHOT = sys.argv[3] if len(sys.argv) > 3 else None
COMMITTED = sys.argv[4] if len(sys.argv) > 4 else None
del sys.argv[1:]
import chromium  # noqa: E402

EXPLORER = os.path.join(BUILD, "explore", "ledger_explore")
HEADER = re.compile(r"outcome (\d+) of (\d+): (\d+) schedules?, replay with LEDGER_SIM_PATH=(.*)$")


def explore(args, data, env=None):
    p = subprocess.run([EXPLORER] + args, input=data, capture_output=True, timeout=120,
                       env=dict(os.environ, **(env or {})))
    return p.returncode, p.stdout.decode(), p.stderr.decode()


def replayed_lines(program, data, path):
    status, out, err = explore(["--full", program], data, {"LEDGER_SIM_PATH": path})
    assert status == 0, err
    lines = out.split("\n")
    assert HEADER.match(lines[0]), lines[0]
    return [l for l in lines[1:-2] if not l.startswith(("stderr: ", "exit status: "))]


def full_outputs(program, data):
    """Every outcome's stdout as --full --all lists it, as a set of texts."""
    status, out, err = explore(["--full", "--all", program], data)
    assert status == 0, err
    texts, current = [], None
    for line in out.split("\n")[:-2]:
        if HEADER.match(line):
            current = []
            texts.append(current)
        elif not line.startswith(("stderr: ", "exit status: ")):
            current.append(line)
    return {"\n".join(t) + "\n" for t in texts}


def traced(program, data, path):
    """The holds (worker, start ms, end ms, "read \u2192 written") and the
    lines (sn, ms) of the trace of path's run, as ledger_explore --trace
    writes it: a hold is the worker's whose span holds it on its lane."""
    where = tempfile.mkdtemp(prefix="play_test.")
    try:
        status, _, err = explore(["--trace", where, program], data, {"LEDGER_SIM_PATH": path})
        assert status == 0, err
        with open(os.path.join(where, "outcome-1.json"), encoding="utf-8") as f:
            events = json.load(f)["traceEvents"]
    finally:
        subprocess.run(["rm", "-rf", where])
    ms = lambda us: round(us / 1000, 6)
    workers = [e for e in events if e["name"] == "worker" and e["ph"] == "X"]
    holds = []
    for e in events:
        if e["name"] == "hold" and e["ph"] == "X":
            sn = next(w["args"]["sn"] for w in workers if w["tid"] == e["tid"] and
                      w["ts"] <= e["ts"] and e["ts"] + e["dur"] <= w["ts"] + w["dur"])
            holds.append((sn, ms(e["ts"]), ms(e["ts"] + e["dur"]),
                          "%d \u2192 %d" % (e["args"]["before"], e["args"]["after"])))
    lines = [(e["args"]["sn"], ms(e["ts"])) for e in events if e["name"] == "line"]
    return sorted(holds), sorted(lines)


DIGITS = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-_"


def png_pixels(path):
    """(width, height, rows of bytes) of an 8-bit RGB or RGBA PNG, as Chromium writes them."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    at, chunks, head = 8, [], None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            head = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            chunks.append(body)
        at += 12 + length
    width, height, depth, colour, _, _, interlace = head
    assert depth == 8 and colour in (2, 6) and interlace == 0, head
    bpp = 3 if colour == 2 else 4
    raw = zlib.decompress(b"".join(chunks))
    stride = width * bpp
    rows, prev = [], bytearray(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0
            b = prev[x]
            c = prev[x - bpp] if x >= bpp else 0
            if kind == 1:
                line[x] = (line[x] + a) & 255
            elif kind == 2:
                line[x] = (line[x] + b) & 255
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    return width, height, bpp, rows


class Graph:
    """The page's graph, read here on its own: outputs by plain paths."""

    def __init__(self, data):
        self.d = data
        self.first, at = [], 0
        for c in data["of"]:
            self.first.append(at)
            at += DIGITS.index(c)
        width = data["toWidth"] + data["toldWidth"]
        number = lambda text: sum(DIGITS.index(c) * 64 ** i for i, c in enumerate(reversed(text)))
        self.all = []
        for s in range(at):
            code = data["steps"][s * width:(s + 1) * width]
            self.all.append([number(code[:data["toWidth"]]) - 3, 0, number(code[data["toWidth"]:]), 0])
        for i in range(0, len(data["writes"]), 3):
            self.all[data["writes"][i]][1] = data["writes"][i + 1]
            self.all[data["writes"][i]][3] = data["writes"][i + 2]

    def start(self):
        """Where the start's one step leads, and what it writes."""
        to, w, _, _ = self.all[0]
        return to, self.text(w)

    def steps(self, n):
        of = DIGITS.index(self.d["of"][n])
        return [tuple(self.all[s]) for s in range(self.first[n], self.first[n] + of)]

    def text(self, w):
        return "".join(self.d["lines"][l] + "\n" for l in self.d["written"][w])

    def suffixes(self, n, memo):
        """Every distinct text the runs from node n still write."""
        if n in memo:
            return memo[n]
        found = set()
        for to, w, _told, _ending in self.steps(n):
            if to == -1:
                found.add(self.text(w))
            else:
                found |= {self.text(w) + rest for rest in self.suffixes(to, memo)}
        memo[n] = found
        return found


class PlayPage:
    def __init__(self, test, browser, program, data, options=()):
        self.dir = tempfile.mkdtemp(prefix="play_test.")
        test.addCleanup(subprocess.run, ["rm", "-rf", self.dir])
        self.path = os.path.join(self.dir, "play.html")
        status, _, err = explore([*options, "--play", self.path, program], data)
        test.assertEqual(status, 0, err)
        with open(self.path, encoding="utf-8") as f:
            html = f.read()
        self.data = json.loads(re.search(r'id="data">(.*?)</script>', html, re.S).group(1))
        self.tab = browser.open(self.path)

    def eval(self, js):
        return self.tab.eval(js)

    def buttons(self):
        return self.eval("document.querySelectorAll('#choices button').length")

    def count(self):
        return int(self.eval("document.getElementById('count').textContent").split()[0])

    def printed(self):
        return self.eval("[...document.querySelectorAll('#printed li.done')]"
                         ".map(li => li.firstChild.textContent)")

    def view(self):
        return self.eval("document.getElementById('play').innerHTML")


class Play(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.browser = chromium.Browser(timeout=60, window=(1280, 720)).__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.browser.__exit__(None, None, None)

    def play_at_random(self, program, data, seed):
        page = PlayPage(self, self.browser, program, data)
        graph = Graph(page.data)
        outputs = full_outputs(program, data)
        rng = random.Random(seed)
        memo = {}
        choices, counts, views = [], [], []
        node, written = graph.start()  # the start's one step, to the first point
        while True:
            views.append(page.view())
            # The outcomes still possible, from the graph by plain paths,
            # each one of those --full --all lists.
            if node == -1:
                possible = {written}
            else:
                possible = {written + rest for rest in graph.suffixes(node, memo)}
            self.assertTrue(possible <= outputs)
            counts.append(len(possible))
            self.assertEqual(page.count(), len(possible), "after %s" % choices)
            if node == -1:
                break
            of = page.buttons()
            self.assertEqual(of, len(graph.steps(node)))
            c = rng.randrange(of)
            page.tab.click("#choices button[data-choice='%d']" % c)
            choices.append(c)
            to, w, _, _ = graph.steps(node)[c]
            node, written = to, written + graph.text(w)
        path = ".".join(map(str, choices))
        self.assertEqual(page.printed(), [l.replace("\t", "  ") for l in
                                          replayed_lines(program, data, path)])
        self.assertIn("LEDGER_SIM_PATH=" + path, page.eval("document.getElementById('ended').textContent"))
        # Decided where the count first reaches 1 (the start's step is step 1).
        decided = page.eval("document.getElementById('decided').textContent")
        self.assertTrue(decided.startswith("Decided at step %d " % (counts.index(1) + 1)), decided)
        # Undo, step by step, gives back each view as it was.
        for earlier in reversed(views[:-1]):
            page.tab.click("#undo")
            self.assertEqual(page.view(), earlier)
        self.assertEqual(page.tab.requests, ["file://" + page.path])
        self.assertEqual(page.tab.errors, [])
        return page

    def test_random_plays_print_what_their_path_replays_and_count_what_is_left(self):
        for program, data, seed in (("pooled_ledger", b"10 20 30 40 0", 1),
                                    ("pooled_ledger", b"10 20 30 40 0", 2),
                                    ("pooled_ledger", b"5 -7 11 0", 3),
                                    ("relay_ledger", b"10 20 0", 4),
                                    ("branch_ledger", b"2 1 100 2 200 1 5 2 7 1 -3 1 0", 5)):
            with self.subTest(program=program, seed=seed):
                self.play_at_random(program, data, seed)

    def test_the_lanes_draw_each_hold_and_line_when_the_trace_of_the_same_path_has_it(self):
        # The page counts each thread's virtual clock along the path played;
        # the trace that LEDGER_SIM_PATH replays of that path is the layer's
        # own: every hold's start and end, and every line's time, agree.
        # SIX fills the five slots from account 1, then account 3 alone: its
        # worker, released after a wait, holds no earlier than the wait's end.
        SIX = b"3 1 100 2 200 3 300 1 10 1 20 1 30 1 40 1 50 3 60 1 0"
        cases = (("pooled_ledger", b"10 20 30 40 0", 11, ()),
                 ("pooled_ledger", b"10 20 30 40 0", 12, ()),
                 ("pooled_ledger", b"1 2 3 4 5 6 0", 13, ()),
                 ("pooled_ledger", b"1 2 3 4 5 6 0", 14, ()),
                 ("branch_ledger", b"3 1 100 2 200 3 300 3 50 1 10 1 -5 3 7 2 1 0", 15, ()),
                 ("branch_ledger", SIX, 16, ()),
                 ("branch_ledger", SIX, 17, ()),
                 # Past the bound the page plays one schedule, timed alike.
                 ("branch_ledger", SIX, 0, ("--max-states", "20")))
        for program, data, seed, options in cases:
            with self.subTest(program=program, seed=seed, options=options):
                page = PlayPage(self, self.browser, program, data, options)
                self.assertEqual("alone" in page.data, bool(options))
                rng = random.Random(seed)
                choices = []
                while page.buttons():
                    c = rng.randrange(page.buttons())
                    page.tab.click("#choices button[data-choice='%d']" % c)
                    choices.append(c)
                path = ".".join(map(str, page.data["alonePath"] if options else choices))
                drawn = page.eval("""[...document.querySelectorAll('#lanes g.step')].map(g => [
                    g.dataset.kind, Number(g.dataset.thread), Number(g.dataset.sn ?? -1),
                    Number(g.dataset.start), Number(g.dataset.end), g.querySelector('text')?.textContent ?? ''])""")
                holds = sorted((thread, start, end, label) for kind, thread, _, start, end, label in drawn
                               if kind == "hold")
                lines = sorted((sn, start) for kind, _, sn, start, _, _ in drawn if kind == "line" and sn >= 0)
                want_holds, want_lines = traced(program, data, path)
                self.assertEqual(holds, want_holds, path)
                self.assertEqual(lines, want_lines, path)
                self.assertEqual(page.tab.errors, [])

    def test_a_printed_line_says_which_earlier_amounts_it_holds_in_this_run(self):
        page = PlayPage(self, self.browser, "pooled_ledger", b"10 20 30 40 0")
        # Worker 1 writes before main prints sn:2; worker 2 has not by sn:3.
        while page.eval("document.querySelector('#choices button') !== null"):
            who = page.eval("[...document.querySelectorAll('#choices button .who')].map(w => w.textContent)")
            pick = next((i for i, w in enumerate(who) if w.startswith("worker 1")), 0)
            if len(page.printed()) >= 3:
                pick = next((i for i, w in enumerate(who) if w == "main"), 0)
            page.tab.click("#choices button[data-choice='%d']" % pick)
        why = page.eval("[...document.querySelectorAll('#printed li.done')].map(li =>"
                        " li.querySelector('.why')?.textContent ?? '')")
        lines = page.printed()
        sn2 = next(i for i, l in enumerate(lines) if l.startswith("sn:2"))
        self.assertTrue(lines[sn2].endswith("Balance:10010"), lines[sn2])
        self.assertEqual(why[sn2], "holds +10, leaves out none")
        sn4 = next(i for i, l in enumerate(lines) if l.startswith("sn:4"))
        self.assertTrue(why[sn4].startswith("holds +10"), why[sn4])
        # relay_ledger's worker tells its update made without a lock, which
        # ends before main reads on: sn:2 holds sn 1's amount.
        page = PlayPage(self, self.browser, "relay_ledger", b"10 20 0")
        while page.eval("document.querySelector('#choices button') !== null"):
            page.tab.click("#choices button[data-choice='0']")
        why = page.eval("[...document.querySelectorAll('#printed li.done')].map(li =>"
                        " li.querySelector('.why')?.textContent ?? '')")
        lines = page.printed()
        sn2 = next(i for i, l in enumerate(lines) if l.startswith("sn:2"))
        self.assertTrue(lines[sn2].endswith("Balance:10010"), lines[sn2])
        self.assertEqual(why[sn2], "holds +10, leaves out none")

    def test_a_goal_is_reached_by_the_buttons_that_keep_it_and_replays(self):
        data = b"10 20 30 40 0"
        page = PlayPage(self, self.browser, "pooled_ledger", data)
        goal = page.eval("[...document.querySelectorAll('#goals tbody tr')]"
                         ".find(r => r.cells[3].textContent === '10020').id")
        page.tab.click("#" + goal)
        self.assertIn("still reachable", page.eval("document.getElementById('goalstatus').textContent"))
        while page.eval("document.querySelector('#choices button') !== null"):
            self.assertGreater(page.eval("document.querySelectorAll('#choices button.keeps').length"), 0)
            page.tab.click("#choices button.keeps")
        status = page.eval("document.getElementById('goalstatus').textContent")
        self.assertTrue(status.startswith("Reached outcome"), status)
        path = status.rsplit("LEDGER_SIM_PATH=", 1)[1]
        self.assertEqual(replayed_lines("pooled_ledger", data, path)[4].rsplit(":", 1)[1], "10020")
        self.assertIn("Decided at step", page.eval("document.getElementById('decided').textContent"))
        # A step away from it says so.
        page.tab.click("#restart")
        self.assertEqual(page.eval("document.querySelectorAll('#choices button').length"),
                         page.eval("document.querySelectorAll('#choices button.keeps').length"
                                   " + document.querySelectorAll('#choices button.loses').length"))
        if SCREENSHOT:
            page.tab.click("#" + goal)
            for _ in range(5):
                page.tab.click("#choices button.keeps")
            page.eval("document.activeElement.blur()")
            page.tab.screenshot(SCREENSHOT)
            if COMMITTED:
                got, want = png_pixels(SCREENSHOT), png_pixels(COMMITTED)
                self.assertEqual(got[:2], want[:2], "the picture's size changed: make play_picture")
                bpp_got, bpp_want = got[2], want[2]
                differ = sum(1 for y in range(got[1]) for x in range(got[0])
                             if got[3][y][x * bpp_got:x * bpp_got + 3] != want[3][y][x * bpp_want:x * bpp_want + 3])
                self.assertLess(differ, got[0] * got[1] // 1000,
                                "%d pixels differ from %s: make play_picture" % (differ, COMMITTED))

    def test_the_keyboard_alone_plays_and_backspace_undoes(self):
        # Real key presses, as the browser takes them: Tab to the second
        # thread's button, Enter to press it, Backspace to take it back.
        page = PlayPage(self, self.browser, "pooled_ledger", b"10 20 0")

        def press(key, code, text=None):
            for kind in ("keyDown", "keyUp"):
                params = {"type": kind, "key": key, "code": key, "windowsVirtualKeyCode": code}
                if text and kind == "keyDown":
                    params["text"] = text
                page.tab.call("Input.dispatchKeyEvent", params)

        self.assertEqual(page.eval("document.activeElement.dataset.choice"), "0")
        before = page.view()
        press("Tab", 9)
        self.assertEqual(page.eval("document.activeElement.dataset.choice"), "1")
        second = page.eval("document.activeElement.querySelector('.who').textContent")
        press("Enter", 13, "\r")
        self.assertNotEqual(page.view(), before)
        self.assertEqual(page.eval("document.querySelector('#history li:last-child b').textContent"),
                         second)
        press("Backspace", 8)
        self.assertEqual(page.view(), before)
        self.assertEqual(page.tab.errors, [])

    def test_text_from_the_input_stays_text_and_nothing_is_fetched(self):
        hostile = "<script>window.pwned=1</script><img src=x onerror=window.pwned=2>\"'&amp;"
        data = b"10 20 " + hostile.encode() + b" 0"
        page = PlayPage(self, self.browser, "pooled_ledger", data)
        while page.eval("document.querySelector('#choices button') !== null"):
            page.tab.click("#choices button")
        self.assertIsNone(page.eval("window.pwned === undefined ? null : window.pwned"))
        self.assertEqual(page.eval("document.scripts.length"), 2)  # the data and the page's own
        self.assertEqual(page.eval("document.images.length"), 0)
        self.assertIn(hostile[:32], page.eval("document.querySelector('h1').textContent"))
        self.assertEqual(page.tab.requests, ["file://" + page.path])
        self.assertEqual(page.tab.errors, [])
        self.assertEqual(page.tab.console, [])

    def test_explain_counts_what_is_left_after_each_step_and_marks_the_decided_one(self):
        data = b"10 20 30 40 0"
        page = PlayPage(self, self.browser, "pooled_ledger", data)
        graph = Graph(page.data)
        memo = {}
        status, listing, err = explore(["--full", "--all", "pooled_ledger"], data)
        self.assertEqual(status, 0, err)
        paths = [[int(c) for c in m.group(4).split(".")]
                 for m in map(HEADER.match, listing.split("\n")) if m]
        self.assertEqual(len(paths), len(page.data["outcomes"]))
        for k, path in enumerate(paths):
            status, out, err = explore(["--explain", str(k + 1), "pooled_ledger"], data)
            self.assertEqual(status, 0, err)
            left = [int(n) for n in re.search(r"^  left +(.*)$", out, re.M).group(1).split()]
            steps = re.findall(r"^ +(\d+)\. (main|worker \d+) ", out, re.M)
            self.assertEqual(len(left), len(steps))
            # At each point of the path, what is left from the graph by plain
            # paths: every count after a step is one of them, fewer and fewer.
            node, at_points = graph.start()[0], []
            for c in path:
                at_points.append(len(graph.suffixes(node, memo)))
                node = graph.steps(node)[c][0]
            self.assertEqual(node, -1)
            self.assertTrue(set(left) <= set(at_points) | {1}, (k, left, at_points))
            self.assertEqual(left, sorted(left, reverse=True))
            self.assertEqual(left[-1], 1)
            self.assertLessEqual(left[0], at_points[0])
            decided = left.index(1)
            self.assertIn("Decided at step %d (%s)" % (decided + 1, steps[decided][1]) if decided
                          else "Decided at step 1, before any choice", out)

    def test_the_lanes_scroll_with_the_names_in_view_and_each_box_shows_its_value(self):
        # In a 1280 x 720 window: every box is whole in view, or the lanes
        # scroll and the thread names stay at their left edge. Four holds in
        # a row fit; eight on one account's lock (80 virtual ms) do not.
        eight = b"1 1 100 " + b" ".join(b"1 %d" % k for k in range(1, 9)) + b" 1 0"
        for program, data, scrolls in (("pooled_ledger", b"10 20 30 40 0", False),
                                       ("branch_ledger", eight, True)):
            with self.subTest(program=program):
                self.lanes_in_view(program, data, scrolls)

    def lanes_in_view(self, program, data, scrolls):
        page = PlayPage(self, self.browser, program, data)
        while page.eval("document.querySelector('#choices button') !== null"):
            page.tab.click("#choices button:last-child")
        box = page.eval("""(() => { const b = document.getElementById('lanesbox');
            const r = b.getBoundingClientRect();
            return {left: r.left, right: r.right, scroll: b.scrollWidth, client: b.clientWidth,
                    width: innerWidth}; })()""")
        self.assertLessEqual(box["right"], box["width"])
        self.assertEqual(box["scroll"] > box["client"], scrolls)
        for where in ("0", "b.scrollWidth"):
            seen = page.eval("""(() => { const b = document.getElementById('lanesbox');
                b.scrollLeft = %s;
                const r = b.getBoundingClientRect();
                const names = document.getElementById('lanenames').getBoundingClientRect();
                const all = [...document.querySelectorAll('#lanes g.step rect')]
                    .map(e => e.getBoundingClientRect());
                const boxes = all.filter(e => e.left >= names.right && e.right <= r.right);
                return {names: names.left - r.left, whole: boxes.length, all: all.length}; })()""" % where)
            self.assertLess(abs(seen["names"]), 2)
            if scrolls:
                self.assertGreater(seen["whole"], 2)
            else:
                self.assertEqual(seen["whole"], seen["all"])
        # What a box is about shows on it: a worker's read and write, the
        # balance a line printed.
        labels = page.eval("[...document.querySelectorAll('#lanes g.step')]"
                           ".map(g => [g.classList.contains('worker'), g.querySelector('text').textContent,"
                           " g.querySelector('title').textContent])")
        self.assertGreater(len(labels), 8)
        for worker, label, words in labels:
            if "writes" in words:
                self.assertRegex(label, r"^\d+ \u2192 \d+$")
            elif 'prints "sn:' in words:
                self.assertRegex(label, r"sn:\d+=\d+")

    def test_the_explore_pages_boxes_are_whole_at_1280_by_720(self):
        # The --html page's lanes fit the window: every box whole, and each
        # worker's box shows its read and write without a hover.
        path = os.path.join(tempfile.mkdtemp(prefix="play_test."), "report.html")
        self.addCleanup(subprocess.run, ["rm", "-rf", os.path.dirname(path)])
        status, _, err = explore(["--html", path, "pooled_ledger"], b"10 20 30 40 0")
        self.assertEqual(status, 0, err)
        tab = self.browser.open(path)
        for k in (1, 7, 22):
            tab.click("#row-%d" % k)
            boxes = tab.eval("""[...document.querySelectorAll('section.shown g.step')].map(g => {
                const r = g.querySelector('rect').getBoundingClientRect();
                const t = g.querySelector('text');
                return [r.left, r.right, innerWidth, t ? t.textContent : '',
                        g.querySelector('title').textContent]; })""")
            self.assertGreater(len(boxes), 5)
            for left, right, width, label, words in boxes:
                self.assertGreaterEqual(left, 0)
                self.assertLessEqual(right, width)
                if "writes" in words:
                    self.assertRegex(label, r"^\d+ \u2192 \d+$")
        self.assertEqual(tab.errors, [])

    def test_past_the_bound_it_says_what_it_left_out_and_plays_one_schedule(self):
        # Cut short by --max-states: no graph of every state to carry.
        path = os.path.join(tempfile.mkdtemp(prefix="play_test."), "play.html")
        self.addCleanup(subprocess.run, ["rm", "-rf", os.path.dirname(path)])
        status, _, err = explore(["--max-states", "20", "--play", path, "pooled_ledger"],
                                 b"10 20 30 40 0")
        self.assertEqual(status, 0, err)
        tab = self.browser.open(path)
        self.assertIn("cut short", tab.eval("document.getElementById('left').textContent"))
        while tab.eval("document.querySelector('#choices button') !== null"):
            tab.click("#choices button")
        self.assertIn("LEDGER_SIM_PATH=", tab.eval("document.getElementById('ended').textContent"))
        self.assertEqual(tab.errors, [])


if __name__ == "__main__":
    chromium.skip_without_browser()
    unittest.main(verbosity=2)
