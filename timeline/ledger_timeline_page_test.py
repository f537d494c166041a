"""Tests of the page that `ledger_timeline --html` writes, opened in a
headless Chromium (tests/browser/chromium.py): its lanes and bars, the
details a click shows, that it fetches nothing, that text from a trace
stays text, and what it looks like.

    python3 ledger_timeline_page_test.py      # exit 77 (skipped) without Chromium

Environment: LEDGER_TIMELINE (the script; default: beside this file),
CHROMIUM (the browser; default: chromium on PATH).
"""
import os
import subprocess
import sys
import types
import unittest

# Nothing written beside the sources: the tree stays as checked out.
sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "browser"))
import chromium  # noqa: E402
from ledger_timeline_test import (  # noqa: E402
    TOOL, Scratch, amounts, meta, pixel, pooled_run, process, read_png, span)

# A process name, lane name and failure reason that would run script or
# make markup if any of them were pasted into the page unescaped.
HOSTILE_PROGRAM = "</script><script>window.pwned=1</script>\"q\" 'a' & \u2028<b>x"
HOSTILE_LANE = "<b>\"'&\u2028</b>"
HOSTILE_REASON = "<img src=x onerror=\"window.pwned=3\">\u2029</script>"


def write_page(scratch, name, trace):
    trace_path = scratch.write(name + ".json", trace)
    result = subprocess.run([sys.executable, TOOL, "--html", trace_path], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, timeout=120)
    if result.returncode != 0:
        raise AssertionError(result.stderr.decode(errors="replace"))
    return scratch.write(name + ".html", result.stdout)


def details(page):
    """The details panel: its heading and its (term, value) rows."""
    return page.eval("""(() => {
        const panel = document.getElementById("details");
        const terms = [...panel.querySelectorAll("dt")].map(e => e.textContent);
        const values = [...panel.querySelectorAll("dd")].map(e => e.textContent);
        return {heading: panel.querySelector("h2").textContent,
                rows: terms.map((t, i) => [t, values[i]])};
    })()""")


class PageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Wider than any picture, so that the screenshot holds it whole.
        cls.browser = chromium.Browser(timeout=30, window=(1700, 900))
        cls.browser.start()
        cls.scratch = Scratch(types.SimpleNamespace(addCleanup=cls.addClassCleanup))
        cls.amounts = amounts(12)
        cls.path = write_page(cls.scratch, "pooled", pooled_run(cls.amounts))
        cls.page = cls.browser.open(cls.path)

    @classmethod
    def tearDownClass(cls):
        cls.browser.stop()

    def test_lanes_bars_and_labels(self):
        dom = self.page.eval("""(() => ({
            lanes: [...document.querySelectorAll("svg g.lane")].map(e => e.dataset.name),
            holds: [...document.querySelectorAll("svg rect.hold")].map(e => ({
                sn: Number(e.dataset.sn), amount: Number(e.dataset.amount),
                title: e.querySelector("title").textContent})),
            labels: [...document.querySelectorAll("svg g.hold-label")].map(
                g => [...g.querySelectorAll("text")].map(t => t.textContent).join(" / ")),
            title: document.querySelector("h1").textContent,
        }))()""")
        self.assertEqual(dom["lanes"], ["main", "slot 1", "slot 2", "slot 3"])
        self.assertEqual(sorted((h["sn"], h["amount"]) for h in dom["holds"]),
                         list(enumerate(self.amounts, start=1)))
        for hold in dom["holds"]:
            self.assertIn("sn %d: %+d" % (hold["sn"], hold["amount"]), hold["title"])
        self.assertEqual(len(dom["labels"]), 12)
        for sn, amount in enumerate(self.amounts, start=1):
            head = "sn %d %+d" % (sn, amount)
            self.assertTrue(any(label.startswith(head) for label in dom["labels"]),
                            (sn, dom["labels"]))
        self.assertTrue(dom["title"].startswith("pooled_ledger \u00b7 12 transactions: %+d"
                                                % self.amounts[0]))

    def test_a_click_shows_the_details(self):
        page = self.page
        page.click('svg rect.hold[data-sn="3"]')
        hold = page.eval("""(() => { const e = document.querySelector('svg rect.hold[data-sn="3"]');
            return {title: e.querySelector("title").textContent, before: e.dataset.before,
                    after: e.dataset.after, tid: e.dataset.tid,
                    selected: e.classList.contains("selected")}; })()""")
        shown = details(page)
        self.assertEqual(shown["heading"], hold["title"])
        rows = dict(shown["rows"])
        self.assertEqual(rows["event"], "hold")
        self.assertEqual(rows["lane"], "slot %s" % hold["tid"])
        self.assertEqual(rows["transaction (sn)"], "3")
        self.assertEqual(rows["amount"], str(self.amounts[2]))
        self.assertEqual((rows["balance read"], rows["balance written"]),
                         (hold["before"], hold["after"]))
        self.assertRegex(rows["lasts"], r"^10\.\d{3} ms$")
        self.assertTrue(hold["selected"])
        # Another click moves the selection: a wait of the main thread.
        page.click("svg rect.slot-wait")
        rows = dict(details(page)["rows"])
        self.assertEqual((rows["event"], rows["lane"]), ("slot wait", "main"))
        self.assertNotIn("transaction (sn)", rows)
        self.assertEqual(page.eval("document.querySelectorAll('svg .selected').length"), 1)

    def test_nothing_is_fetched_and_no_other_script_runs(self):
        page = self.page
        self.assertEqual(page.requests, [page.url])
        self.assertEqual(page.errors, [])
        # The page's policy lets only its own script run: one added later does not.
        ran = page.eval("""new Promise(done => {
            const s = document.createElement("script");
            s.textContent = "window.injected = 1";
            document.body.appendChild(s);
            setTimeout(() => done(window.injected === undefined ? "blocked" : "ran"), 50);
        })""")
        self.assertEqual(ran, "blocked")

    def test_text_from_the_trace_stays_text(self):
        trace = pooled_run([5, -3])
        events = [e for e in trace["traceEvents"]
                  if e["name"] not in ("process_name", "thread_name")]
        events += [process(HOSTILE_PROGRAM), meta(0, "main"), meta(1, HOSTILE_LANE),
                   meta(2, "slot 2"), meta(3, "slot 3")]
        events.append({"name": "stdout failed", "ph": "i", "pid": 1, "tid": 0, "ts": 50,
                       "args": {"bytes": 7, "error": 5, "reason": HOSTILE_REASON}})
        events = [dict(e, args=dict(e["args"], note="<script>window.pwned=4</script>"))
                  if e["name"] == "hold" else e for e in events]
        path = write_page(Scratch(self), "hostile", {"traceEvents": events})
        page = self.browser.open(path)
        page.click("svg line.stdout-failed")
        dom = page.eval("""(() => ({
            pwned: typeof window.pwned, scripts: document.scripts.length,
            markup: document.querySelectorAll("body b, body img, body iframe, svg script").length,
            title: document.title, h1: document.querySelector("h1").textContent,
            svgTitle: document.querySelector("svg text.title").textContent,
            lane: document.querySelector('svg g.lane[data-tid="1"]').dataset.name,
            laneLabel: document.querySelector('svg g.lane[data-tid="1"] text').textContent,
            reason: [...document.querySelectorAll("#details dd")].map(e => e.textContent),
        }))()""")
        self.assertEqual((dom["pwned"], dom["scripts"], dom["markup"]), ("undefined", 1, 0))
        for where in ("title", "h1", "svgTitle"):
            self.assertIn(HOSTILE_PROGRAM, dom[where], where)
        self.assertEqual((dom["lane"], dom["laneLabel"]), (HOSTILE_LANE, HOSTILE_LANE))
        self.assertIn(HOSTILE_REASON, dom["reason"])
        self.assertEqual(page.requests, [page.url])
        self.assertEqual(page.errors, [])
        # As the browser's own --dump-dom sees it: still one script, the text escaped.
        dom_text = chromium.dump_dom(path, timeout=60)
        self.assertEqual(dom_text.count("<script"), 1)
        self.assertIn("&lt;/script&gt;&lt;script&gt;window.pwned=1&lt;/script&gt;", dom_text)

    def test_screenshot_shows_the_picture(self):
        png = os.path.join(self.scratch.dir, "page.png")
        width, height = self.page.screenshot(png)
        box = self.page.eval("""(() => {
            const svg = document.querySelector("svg").getBoundingClientRect();
            const e = document.querySelector("svg rect.hold").getBoundingClientRect();
            return {svg: [svg.width, svg.height],
                    hold: [e.x + window.scrollX, e.y + window.scrollY, e.width, e.height],
                    fill: document.querySelector("svg rect.hold").getAttribute("fill")};
        })()""")
        self.assertGreaterEqual(width, box["svg"][0])
        self.assertGreater(height, box["svg"][1])
        got_w, got_h, rows = read_png(png)
        self.assertEqual((got_w, got_h), (width, height))
        x, y, w, _ = box["hold"]
        # Near the bar's top edge, clear of its label and of any selection's stroke.
        self.assertEqual(pixel(rows, int(x + w / 2), int(y + 4)), box["fill"])
        self.assertEqual(pixel(rows, 2, 2), "#ffffff")


if __name__ == "__main__":
    chromium.skip_without_browser()
    program = unittest.main(exit=False, verbosity=2)
    sys.exit(0 if program.result.wasSuccessful() else 1)
