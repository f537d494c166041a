"""ledger_explore --max-memory bounds the whole process: its peak resident
memory, as the system counts it for the child (wait4's ru_maxrss), stays
within the bound and the stated margin in each phase that would pass it
(the search, the listing, the table, the page); what was found is listed,
what was left out is said, and the exit status is 2. A bound with room
changes nothing.

    python3 memory_test.py BUILD_DIR
"""
import os
import re
import sys
import tempfile
import unittest

BUILD = sys.argv[1]
del sys.argv[1:]
EXPLORER = os.path.join(BUILD, "explore", "ledger_explore")
MARGIN_MB = 16  # explore/memory_bound.h: kMarginBytes
PAGE_BYTES = 8 << 20  # explore/report_page.h: kPageBytes


def amounts(n):
    return (" ".join(str(1 << i) for i in range(n)) + " 0").encode()


# Three accounts, eleven transactions: a graph of over 100 MB, one outcome.
BRANCH = b"3 1 100 2 200 3 300 1 5 2 6 3 7 1 8 2 9 3 10 1 11 2 12 3 13 1 14 2 15 1 0"


def run(args, data):
    """(exit status, peak resident MB, stdout, stderr) of one run."""
    with tempfile.TemporaryFile() as i, tempfile.TemporaryFile() as o, \
            tempfile.TemporaryFile() as e:
        i.write(data)
        i.seek(0)
        pid = os.fork()
        if pid == 0:
            try:
                os.dup2(i.fileno(), 0)
                os.dup2(o.fileno(), 1)
                os.dup2(e.fileno(), 2)
                os.execv(EXPLORER, [EXPLORER] + args)
            finally:
                os._exit(127)
        _, status, usage = os.wait4(pid, 0)
        o.seek(0)
        e.seek(0)
        return (os.waitstatus_to_exitcode(status), usage.ru_maxrss / 1024,
                o.read().decode(), e.read().decode())


class WholeProcessBound(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="memory_test.")
        self.addCleanup(os.system, "rm -rf '%s'" % self.dir)

    def bounded(self, mb, args, data):
        status, peak, out, err = run(["--max-memory", str(mb)] + args, data)
        self.assertLessEqual(peak, mb + MARGIN_MB, (args, err))
        self.assertEqual(status, 2, err)
        self.assertEqual(err.count("\n"), 1, err)
        self.assertRegex(err, r"(its|the) memory bound of %d MB \(--max-memory\)" % mb)
        return out, err

    def table_window(self):
        """A bound at which the table's rows, and no phase before them, pass
        their share for --all of 10 transactions: the window between the
        outcomes kept (80 %) and the rows (95 %) is some 40 MB wide, and
        where it lies moves with the allocator, so it is found below the
        peak of the run that no phase cuts."""
        status, peak, _, err = run(["--all", "pooled_ledger"], amounts(10))
        self.assertEqual(status, 0, err)
        for mb in range(int(peak) - 2, int(peak * 0.7), -6):
            status, _, _, err = run(["--max-memory", str(mb), "--all", "pooled_ledger"],
                                    amounts(10))
            if status != 0:
                self.assertIn("the table reached", err, "no bound of the table's own below "
                              "a peak of %d MB" % peak)
                return mb
        self.fail("no bound below a peak of %d MB cuts the table" % peak)

    def test_each_phase_that_would_pass_the_bound_stops_at_it(self):
        page = os.path.join(self.dir, "page.html")
        # (what would pass the bound unbounded, MB, arguments, input, what
        # the message names). Unbounded, these peak at over 130 MB, 450 MB,
        # 460 MB and 4 GB.
        cases = [
            ("the search's graph", 60, ["branch_ledger"], BRANCH, "the search reached"),
            ("the count of outcomes", 100, ["pooled_ledger"], amounts(12),
             "the listing of the outcomes reached"),
            ("the listing's outcomes", 150, ["--all", "pooled_ledger"], amounts(10),
             "the listing reached"),
            ("the table's rows", self.table_window(), ["--all", "pooled_ledger"], amounts(10),
             "the table reached"),
            ("the page", 200, ["--all", "--html", page, "pooled_ledger"], amounts(10),
             "the listing reached"),
        ]
        for phase, mb, args, data, says in cases:
            with self.subTest(phase):
                out, err = self.bounded(mb, args, data)
                self.assertTrue(err.startswith("ledger_explore: " + says), err)
                lines = out.split("\n")
                summary = lines[0]
                if says == "the search reached":
                    self.assertIn(" by --max-memory: there may be more outcomes)", summary)
                elif says == "the listing of the outcomes reached":
                    # Every state, but not every outcome, counted.
                    self.assertIn("(every state explored: ", summary)
                    self.assertIn(", but the listing ran out of room at --max-memory: there may "
                                  "be more outcomes)", summary)
                else:
                    # Every outcome was counted: the rows listed are a part,
                    # and the table says how many it left out.
                    self.assertIn("(every state explored: ", summary)
                    n = int(re.search(r": (\d+) outcomes", summary).group(1))
                    shown = re.search(r"\.\.\. (\d+) more rows? not shown \(the memory bound, "
                                      r"--max-memory, was reached\)", out)
                    self.assertIsNotNone(shown, out[-2000:])
                    rows = [l for l in lines if re.match(r"\s+\d+(\s+\d+)+\s+[0-9.]+", l)]
                    self.assertGreater(len(rows), 1000)
                    self.assertEqual(len(rows) + int(shown.group(1)), n)

    def test_a_count_that_only_a_screen_follows_may_take_most_of_the_bound(self):
        # The table of 12 transactions keeps a screen of outcomes: its count
        # may take 90 % of the bound. --page 3 keeps 120, so its count stops
        # at 55 %: a bound the count fills to some 75 % tells them apart.
        status, peak, _, err = run(["pooled_ledger"], amounts(12))
        self.assertEqual(status, 0, err)
        mb = int(peak / 0.75) + 1
        status, bounded_peak, out, err = run(["--max-memory", str(mb), "pooled_ledger"],
                                             amounts(12))
        self.assertEqual((status, err), (0, ""))
        self.assertIn("(every state explored: ", out.split("\n")[0])
        self.assertLessEqual(bounded_peak, mb + MARGIN_MB)
        _, err = self.bounded(mb, ["--page", "3", "pooled_ledger"], amounts(12))
        self.assertTrue(err.startswith("ledger_explore: the listing of the outcomes reached"), err)

    def test_a_whole_listing_is_written_as_it_is_found_and_kept_nowhere(self):
        # Kept, 174896 outcomes take over 200 MB; written as they are
        # found, all of them are listed within 150.
        status, peak, out, err = run(["--max-memory", "150", "--full", "--all", "pooled_ledger"],
                                     amounts(10))
        self.assertEqual(status, 0, err)
        self.assertLessEqual(peak, 150 + MARGIN_MB)
        self.assertEqual(out.count("\noutcome "), 174895)
        self.assertTrue(out.startswith("outcome 1 of 174896: "), out[:200])
        self.assertTrue(out.endswith("174896 distinct outputs over 320100513474510 schedules "
                                     "(every state explored: 10640 states)\n"), out[-200:])

    def test_a_listing_cut_short_says_what_it_left_out(self):
        # Twelve transactions: the count is cut short, and the outcomes
        # found are kept for their headers' "of N".
        out, err = self.bounded(100, ["--full", "--all", "pooled_ledger"], amounts(12))
        # Not every outcome counted: each header says they were found.
        headers = re.findall(r"^outcome (\d+) of (\d+) found: ", out, re.M)
        self.assertGreater(len(headers), 100)
        self.assertEqual({n for _, n in headers}, {str(len(headers))})
        self.assertRegex(out.split("\n")[-2], r"^%d distinct outputs found over \d+ schedules "
                         r"\(every state explored: \d+ states, but the listing ran out of room at "
                         r"--max-memory: there may be more outcomes\)$" % len(headers))

    def test_the_page_keeps_to_its_size_and_says_what_it_left_out(self):
        page = os.path.join(self.dir, "page.html")
        status, peak, out, err = run(["--all", "--html", page, "pooled_ledger"], amounts(10))
        self.assertEqual(status, 0, err)
        size = os.path.getsize(page)
        self.assertLessEqual(size, PAGE_BYTES + (64 << 10))
        self.assertLess(peak, 400)
        with open(page, encoding="utf-8", errors="replace") as f:
            html = f.read()
        rows = html.count("<tr id=\"row-")
        self.assertGreater(rows, 5000)
        self.assertIn("<p class=\"summary\">174896 outcomes over 320100513474510 schedules "
                      "(every state explored: 10640 states)</p>", html)
        self.assertIn("more outcomes, not on this page (the page holds at most 8 MB)", html)
        self.assertIn("; ledger_explore --explain K tells those of outcome K.", html)
        # The timed outcome's steps are there, and a row links to steps only
        # where the page holds them.
        timed = re.search(r'<tr id="row-(\d+)" data-outcome="\d+" class="timed">', html)
        self.assertIsNotNone(timed)
        self.assertIn('<section class="outcome" id="outcome-%s">' % timed.group(1), html)
        for k in re.findall(r'data-outcome="(\d+)"', html):
            self.assertIn('id="outcome-%s"' % k, html)

    def test_the_play_pages_search_keeps_to_the_search_share(self):
        # Its search of every step told holds more than the listing's: at a
        # bound between the two, the listing is whole and the page plays one
        # schedule alone. Where the window lies is found from the listing's
        # own peak.
        page = os.path.join(self.dir, "play.html")
        branch10 = b"2 1 100 2 200 1 1 2 2 1 4 2 8 1 16 2 32 1 64 2 128 1 256 2 512 1 0"
        status, plain, _, err = run(["branch_ledger"], branch10)
        self.assertEqual(status, 0, err)
        for mb in range(int(plain * 2.6), int(plain * 1.6), -6):
            status, peak, out, err = run(["--max-memory", str(mb), "--play", page,
                                          "branch_ledger"], branch10)
            if status == 0:
                continue
            self.assertEqual(err, "ledger_explore: the play page's search reached the memory "
                             "bound of %d MB (--max-memory): it plays one schedule alone\n" % mb)
            self.assertEqual(status, 2)
            self.assertLessEqual(peak, mb + MARGIN_MB)
            self.assertIn(" (every state explored: ", out)
            with open(page, encoding="utf-8") as f:
                self.assertIn("the search that tells every step reached the memory bound: it "
                              "plays the timed row's schedule alone", f.read())
            return
        self.fail("no bound below %d MB cut the play page's search" % int(plain * 2.6))

    def test_a_bound_with_room_changes_nothing(self):
        # Read as kilobytes, or as anything smaller than megabytes, these
        # would be cut short.
        page = os.path.join(self.dir, "page.html")
        for args in (["--all", "pooled_ledger"], ["--full", "--all", "pooled_ledger"],
                     ["--html", page, "pooled_ledger"]):
            with self.subTest(args):
                status, _, bounded, err = run(["--max-memory", "100"] + args, amounts(8))
                self.assertEqual(status, 0, err)
                self.assertEqual(err, "")
                _, _, free, _ = run(args, amounts(8))
                self.assertEqual(bounded, free)
                self.assertIn(" (every state explored: ", bounded)


if __name__ == "__main__":
    unittest.main(verbosity=2)
