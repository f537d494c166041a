"""The line of progress ledger_explore shows on a terminal's standard error,
on a pseudo-terminal of a set width: shown in every phase that lasts (the
search, the count, the listing, the table, the page), with figures that
move, never wider than the terminal (so no row is left behind), wiped at
the end, and wiped when SIGINT or SIGTERM ends the process.

    python3 progress_test.py BUILD_DIR
"""
import fcntl
import os
import re
import select
import signal
import struct
import sys
import tempfile
import termios
import unittest

BUILD = sys.argv[1]
del sys.argv[1:]
EXPLORER = os.path.join(BUILD, "explore", "ledger_explore")


def amounts(n):
    return (" ".join(str(1 << i) for i in range(n)) + " 0").encode()


def one_outcome(n):
    """One account and n transactions on it: one outcome, whatever the order."""
    return b"1 1 100 " + b" ".join(b"1 %d" % (5 + i) for i in range(n)) + b" 1 0"


class Terminal:
    """ledger_explore with its standard error on a pseudo-terminal
    `columns` wide, its input from data and its output in a file."""

    def __init__(self, columns, args, data):
        self.columns = columns
        self.input = tempfile.TemporaryFile()
        self.input.write(data)
        self.input.seek(0)
        self.output = tempfile.TemporaryFile()
        master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
        self.pid = os.fork()
        if self.pid == 0:
            try:
                for s in (signal.SIGINT, signal.SIGTERM):
                    signal.signal(s, signal.SIG_DFL)
                os.dup2(self.input.fileno(), 0)
                os.dup2(self.output.fileno(), 1)
                os.dup2(slave, 2)
                os.execv(EXPLORER, [EXPLORER] + args)
            finally:
                os._exit(127)
        os.close(slave)
        self.master = master
        self.seen = b""

    def read(self, until=None, timeout=240):
        """Reads what the terminal shows, to its end or until `until` is in it."""
        while until is None or until not in self.seen:
            ready, _, _ = select.select([self.master], [], [], timeout)
            if not ready:
                raise AssertionError("nothing more on the terminal: %r" % self.seen[-200:])
            try:
                chunk = os.read(self.master, 65536)
            except OSError:  # EIO: the other end is closed
                chunk = b""
            if not chunk:
                break
            self.seen += chunk
        return self.seen

    def end(self):
        """The exit status; what the output holds is in self.out."""
        self.read()
        os.close(self.master)
        _, status, _ = os.wait4(self.pid, 0)
        self.output.seek(0)
        self.out = self.output.read()
        self.input.close()
        self.output.close()
        return status


class ProgressLine(unittest.TestCase):
    def check_line(self, columns, seen):
        """The texts shown, each checked to fit, and the line left wiped."""
        # No row left behind: nothing ends a line, and the last write wipes.
        self.assertNotIn(b"\n", seen)
        self.assertTrue(seen.endswith(b"\r" + b" " * (columns - 1) + b"\r"), seen[-200:])
        shown = seen.split(b"\r")
        for text in shown:
            self.assertLessEqual(len(text), columns - 1, text)
        return [t.rstrip(b" ").decode() for t in shown if t.strip(b" ")]

    def phases(self, texts):
        by = {}
        for t in texts:
            phase = re.match(r"(?:ledger_explore: )?([a-z ]+): ", t).group(1)
            by.setdefault(phase, []).append(t)
        return by

    def test_every_phase_shows_and_moves_within_the_width(self):
        with tempfile.TemporaryDirectory() as d:
            page = os.path.join(d, "page.html")
            t = Terminal(40, ["--html", page, "pooled_ledger"], amounts(12))
            seen = t.read()
            self.assertEqual(os.waitstatus_to_exitcode(t.end()), 0, seen[-300:])
        by = self.phases(self.check_line(40, seen))
        # Each phase is shown as it begins (the search too, where it lasts
        # a second); the long one moves.
        phases = ["counting outputs", "listing", "making the table", "writing the page"]
        self.assertIn(list(by), [phases, ["searching"] + phases])
        self.assertGreater(len(set(by["counting outputs"])), 2, by["counting outputs"])
        # Too narrow for the name: the figures come first.
        self.assertRegex(by["counting outputs"][-1], r"^counting outputs: \d+ steps?, \d+ ")
        self.assertRegex(by["listing"][0], r"^listing: \d+ of 3527096 outc")

    def test_a_wide_terminal_has_the_whole_line(self):
        t = Terminal(120, ["pooled_ledger"], amounts(12))
        seen = t.read()
        self.assertEqual(os.waitstatus_to_exitcode(t.end()), 0, seen[-300:])
        counting = self.phases(self.check_line(120, seen))["counting outputs"]
        self.assertGreater(len(set(counting)), 2, counting)
        for text in counting:
            self.assertRegex(text, r"^ledger_explore: counting outputs: \d+ steps?, \d+ MB$")

    def test_the_search_shows_its_states_runs_and_outputs(self):
        # The line shows once a search has lasted a second: the smallest of
        # these inputs whose search lasts over that long on this build and
        # machine, so that the test does not depend on how fast they are.
        for n in range(11, 15):
            t = Terminal(80, ["branch_ledger"], one_outcome(n))
            seen = t.read()
            self.assertEqual(os.waitstatus_to_exitcode(t.end()), 0, seen[-300:])
            # Nothing at all on the terminal where the whole run was that short.
            shown = self.phases(self.check_line(80, seen)) if seen else {}
            searching = shown.get("searching", [])
            if len(set(searching)) > 1:
                break
        self.assertGreater(len(set(searching)), 1)
        figures = [tuple(int(n) for n in re.findall(r"(\d+) (?:states|runs)", s)) for s in searching]
        self.assertEqual(figures, sorted(figures))
        self.assertEqual(len(set(f[1] for f in figures)), len(figures))  # the runs always move
        self.assertRegex(searching[-1], r"^ledger_explore: searching: \d+ states, \d+ runs, "
                         r"1 output, \d+ MB$")

    def test_an_ending_signal_wipes_the_line_and_ends_the_process(self):
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=sig.name):
                t = Terminal(60, ["pooled_ledger"], amounts(12))
                t.read(until=b"counting outputs:")
                os.kill(t.pid, sig)
                status = t.end()
                self.assertTrue(os.WIFSIGNALED(status), status)
                self.assertEqual(os.WTERMSIG(status), sig)
                self.assertTrue(t.seen.endswith(b"\r" + b" " * 59 + b"\r"), t.seen[-100:])
                self.assertEqual(t.out, b"")


if __name__ == "__main__":
    unittest.main(verbosity=2)
