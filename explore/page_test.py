"""ledger_explore --html in a real browser (headless Chromium): the page's
table holds the outcomes that --full lists, a click on a row shows that
outcome's schedule drawn and told, nothing is fetched, and text from the
input stays text. Exit 77 (skipped) where no Chromium is installed.

    python3 page_test.py BUILD_DIR HARNESS_DIR [SCREENSHOT.png]
"""
import base64
import hashlib
import os
import re
import subprocess
import sys
import tempfile
import unittest

BUILD = sys.argv[1]
# Nothing written beside the sources: the tree stays as checked out.
sys.dont_write_bytecode = True
sys.path.insert(0, sys.argv[2])
SCREENSHOT = sys.argv[3] if len(sys.argv) > 3 else None
del sys.argv[1:]
import chromium  # noqa: E402

EXPLORER = os.path.join(BUILD, "explore", "ledger_explore")
HEADER = re.compile(r"outcome (\d+) of (\d+): (\d+) schedules?, replay with LEDGER_SIM_PATH=(.*)$")


def explore(args, data):
    p = subprocess.run([EXPLORER] + args, input=data, capture_output=True, timeout=120)
    return p.returncode, p.stdout.decode(), p.stderr.decode()


def full_listing(program, data):
    """The outcomes as --full --all lists them: [(number, schedules, path, stdout lines)]."""
    status, out, err = explore(["--full", "--all", program], data)
    assert status == 0, err
    outcomes = []
    for line in out.split("\n")[:-2]:
        header = HEADER.match(line)
        if header:
            outcomes.append((int(header.group(1)), header.group(3), header.group(4), []))
        elif not line.startswith(("stderr: ", "exit status: ")):
            outcomes[-1][3].append(line)
    return outcomes


class Page:
    """A page written by ledger_explore --html, opened in the browser."""

    def __init__(self, test, browser, program, data, options=()):
        self.dir = tempfile.mkdtemp(prefix="page_test.")
        test.addCleanup(subprocess.run, ["rm", "-rf", self.dir])
        self.path = os.path.join(self.dir, "report.html")
        status, self.stdout, err = explore(list(options) + ["--html", self.path, program], data)
        test.assertEqual(status, 0, err)
        self.tab = browser.open(self.path)

    def eval(self, js):
        return self.tab.eval(js)

    def rows(self):
        return self.eval("""[...document.querySelectorAll('#outcomes tbody tr')].map(r =>
            [...r.cells].map(c => c.textContent))""")


class ExplorePage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.browser = chromium.Browser(timeout=30).__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.browser.__exit__(None, None, None)

    def test_the_table_holds_every_outcome_with_its_balances_count_and_path(self):
        data = b"10 20 30 40 0"
        page = Page(self, self.browser, "pooled_ledger", data)
        want = []
        for number, schedules, path, lines in full_listing("pooled_ledger", data):
            # The lines that differ are sn:2 to sn:4; a cell is its balance.
            balances = [line.rsplit("Balance:", 1)[1] for line in lines[2:5]]
            want.append([str(number)] + balances + [schedules, path])
        got = [[r[0]] + r[1:4] + [r[4], r[6]] for r in page.rows()]
        self.assertEqual(len(got), 22)
        self.assertEqual(got, want)
        self.assertEqual(page.eval("[...document.querySelectorAll('#outcomes th')]"
                                   ".map(h => h.textContent).slice(0, 5)"),
                         ["outcome", "sn:2", "sn:3", "sn:4", "schedules"])
        # The timed run's outcome is marked, and shown first.
        self.assertEqual(page.eval("[...document.querySelectorAll('tr.timed')]"
                                   ".map(r => r.dataset.outcome)"), ["1"])
        self.assertEqual(page.eval("document.querySelector('section.shown').id"), "outcome-1")
        self.assertEqual(page.tab.requests, ["file://" + page.path])
        self.assertEqual(page.tab.errors, [])

    def test_a_click_on_a_row_shows_its_schedule_drawn_and_told(self):
        data = b"10 20 30 40 0"
        page = Page(self, self.browser, "pooled_ledger", data)
        listed = full_listing("pooled_ledger", data)
        for k in (7, 22):
            page.tab.click("#row-%d" % k)
            self.assertEqual(page.eval("[...document.querySelectorAll('section.outcome')]"
                                       ".filter(s => getComputedStyle(s).display != 'none')"
                                       ".map(s => s.id)"), ["outcome-%d" % k])
            self.assertEqual(page.eval("document.querySelector('tr.chosen').dataset.outcome"),
                             str(k))
            section = "document.querySelector('#outcome-%d')" % k
            told = page.eval("[..." + section + ".querySelectorAll('ol.steps li')]"
                             ".map(li => li.textContent)")
            # What the steps print is the outcome's output, line by line.
            printed = [line for step in told for line in re.findall(r'prints "([^"]*)"', step)]
            want = [re.sub("\t", "  ", line) for line in listed[k - 1][3]]
            self.assertEqual(printed, want)
            boxes = page.eval(section + ".querySelectorAll('svg g.step').length")
            self.assertEqual(boxes, page.eval(section + ".querySelectorAll('ol.steps li').length"))
            self.assertEqual(page.eval(section + ".querySelectorAll('li.parts').length"), 1)
            # Each worker's box in the picture shows its read and write.
            self.assertIn("10000 \u2192 10010", page.eval(section + ".querySelector('svg')"
                                                               ".textContent"))
        self.assertEqual(page.tab.requests, ["file://" + page.path])
        if SCREENSHOT:
            page.tab.click("#row-7")
            width, height = page.tab.screenshot(SCREENSHOT)
            self.assertGreater(width, 600)
            self.assertGreater(height, 600)

    def test_the_policy_lets_in_the_pages_own_style_and_script_alone(self):
        page = Page(self, self.browser, "pooled_ledger", b"10 20 0")
        with open(page.path, encoding="utf-8") as f:
            html = f.read()
        policy = re.search(r'http-equiv="Content-Security-Policy" content="([^"]*)"', html).group(1)
        for tag, directive in (("style", "style-src"), ("script", "script-src")):
            texts = re.findall(r"<%s>(.*?)</%s>" % (tag, tag), html, re.S)
            self.assertEqual(len(texts), 1, tag)
            digest = base64.b64encode(hashlib.sha256(texts[0].encode()).digest()).decode()
            self.assertIn("%s 'sha256-%s'" % (directive, digest), policy)
        self.assertNotIn("unsafe", policy)
        self.assertTrue(policy.startswith("default-src 'none';"))
        # Both are let in: the style lays out the page, the script shows a row.
        self.assertEqual(page.eval("getComputedStyle(document.querySelector('section.outcome'))"
                                   ".display"), "block")
        self.assertEqual(page.tab.console, [])

    def test_text_from_the_input_stays_text(self):
        hostile = "<script>window.pwned=1</script><img src=x onerror=window.pwned=2>\"'&amp;"
        data = b"10 20 " + hostile.encode() + b" 0"
        page = Page(self, self.browser, "pooled_ledger", data)
        self.assertIsNone(page.eval("window.pwned === undefined ? null : window.pwned"))
        self.assertEqual(page.eval("document.scripts.length"), 1)
        self.assertEqual(page.eval("document.images.length"), 0)
        # The program reads a bad token's first 32 bytes, and the title
        # quotes no more than it read.
        title = page.eval("document.querySelector('h1').textContent")
        self.assertEqual(title, "pooled_ledger on 10 20 " + hostile[:32])
        self.assertIn('bad token "<script>', page.eval("document.querySelector('pre.shared')"
                                                       ".textContent"))
        self.assertEqual(page.tab.requests, ["file://" + page.path])

    def test_a_page_past_its_size_bound_keeps_the_rows_the_summary_and_the_timed_steps(self):
        # 174896 outcomes: every row's steps would take 1.8 GB.
        data = b" ".join(b"%d" % (1 << i) for i in range(10)) + b" 0"
        page = Page(self, self.browser, "pooled_ledger", data, ["--all"])
        self.assertLessEqual(os.path.getsize(page.path), (8 << 20) + (64 << 10))
        self.assertEqual(page.eval("document.querySelector('p.summary').textContent"),
                         "174896 outcomes over 320100513474510 schedules (every state explored: "
                         "10640 states)")
        rows = page.eval("document.querySelectorAll('#outcomes tbody tr').length")
        self.assertGreater(rows, 5000)
        notes = page.eval("[...document.querySelectorAll('p.note')].map(p => p.textContent)")
        self.assertIn("... and %d more outcomes, not on this page (the page holds at most 8 MB): "
                      "ledger_explore --all lists every row." % (174896 - rows), notes)
        self.assertTrue(any(n.endswith("ledger_explore --explain K tells those of outcome K.")
                            for n in notes), notes)
        # The timed row is shown first, with its steps; another row that
        # links to steps shows them.
        timed = page.eval("document.querySelector('tr.timed').dataset.outcome")
        self.assertEqual(page.eval("document.querySelector('section.shown').id"),
                         "outcome-" + timed)
        other = page.eval("[...document.querySelectorAll('tr[data-outcome]')]"
                          ".map(r => r.dataset.outcome).find(k => k !== '%s')" % timed)
        page.tab.click("#row-" + other)
        self.assertEqual(page.eval("document.querySelector('section.shown').id"),
                         "outcome-" + other)
        self.assertGreater(page.eval("document.querySelectorAll('section.shown ol.steps li')"
                                     ".length"), 10)
        # Rows past the steps the page holds link nowhere.
        last = page.eval("document.querySelector('#outcomes tbody tr:last-child').outerHTML")
        self.assertNotIn("data-outcome", last)
        self.assertEqual(page.tab.errors, [])

    def test_the_dumped_dom_holds_the_table(self):
        page = Page(self, self.browser, "branch_ledger", b"2 1 100 2 200 1 5 2 7 1 0")
        dom = chromium.dump_dom(page.path)
        self.assertIn('<table id="outcomes">', dom)
        self.assertIn("Number:2\tBalance:207", dom)
        self.assertEqual(len(page.rows()), 1)


if __name__ == "__main__":
    chromium.skip_without_browser()
    unittest.main(verbosity=2)
