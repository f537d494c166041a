"""The programs' standard streams when they fail, block or are shared:
run on the built programs through real descriptors, files and pipes.

usage: streams_test.py BUILD_DIR   (POSIX only)
"""
import fcntl
import os
import re
import resource
import selectors
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

BUILD = sys.argv.pop(1) if len(sys.argv) > 1 else "build/release"
# Every program and the form of its input, as the build lists them.
with open(os.path.join(BUILD, "programs.txt")) as listed:
    INPUT = dict(line.split() for line in listed)
PROGRAMS = list(INPUT)
# Generous: this bounds a hang, it measures nothing.
TIMEOUT_S = 120
# For a run that would hang only through a fault (reading stdin when it
# should not, waiting on the wrong descriptor): the test fails in seconds.
SHORT_S = 15

# For each form of input: an input that stops at a bad token, the stdout
# lines the run writes before its message, and a complete input.
BAD = {"amounts": b"100 20 3x 40\n", "accounts": b"2 1 100 2 200 1 5 x\n"}
GOOD = {"amounts": b"100 -30 0\n", "accounts": b"2 1 100 2 200 1 5 2 -7 1 0\n"}
OPEN = b" Num:1\tOriginal value:10000\n"


def path(program, faults=False):
    folder = os.path.join(BUILD, "tests", "faults", program) if faults else os.path.join(BUILD, program)
    return os.path.join(folder, program)


def run(program, stdin=None, stdout=subprocess.PIPE, stderr=subprocess.PIPE, input=None,
        args=(), preexec_fn=None, env=None, timeout=TIMEOUT_S):
    return subprocess.run([path(program), *args], stdin=stdin, stdout=stdout, stderr=stderr,
                          input=input, timeout=timeout, preexec_fn=preexec_fn, env=env)


def one_line(test, err, program, start):
    test.assertEqual(err.count(b"\n"), 1, err)
    test.assertTrue(err.endswith(b"\n"), err)
    test.assertTrue(err.startswith((program + ": " + start).encode()), err)


class StdoutFails(unittest.TestCase):
    """A write that fails is reported with exit 2, never taken for success."""

    def test_full_device(self):
        for program in PROGRAMS:
            with self.subTest(program), open("/dev/full", "wb") as full:
                r = run(program, input=GOOD[INPUT[program]], stdout=full)
                self.assertEqual(r.returncode, 2)
                one_line(self, r.stderr, program,
                         "cannot write standard output: No space left on device")

    def test_closed_stdout(self):
        for program in PROGRAMS:
            with self.subTest(program):
                r = subprocess.run(["sh", "-c", 'exec "$0" >&-', path(program)],
                                   input=GOOD[INPUT[program]], stderr=subprocess.PIPE, timeout=TIMEOUT_S)
                self.assertEqual(r.returncode, 2)
                one_line(self, r.stderr, program,
                         "cannot write standard output: Bad file descriptor")

    def test_file_size_limit_keeps_a_clean_prefix(self):
        # With SIGXFSZ ignored the limit shows as a failed write: the file
        # holds a prefix of the whole output, never spliced lines.
        limit = 100 * 1024
        data = b" ".join(b"%d" % (i % 997 + 1) for i in range(20000)) + b" 0"
        expected = run("direct_ledger", input=data).stdout

        def limited():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

        with tempfile.TemporaryFile() as out:
            r = run("direct_ledger", input=data, stdout=out, preexec_fn=limited)
            out.seek(0)
            got = out.read()
        self.assertEqual(r.returncode, 2)
        one_line(self, r.stderr, "direct_ledger", "cannot write standard output: File too large")
        self.assertEqual(len(got), limit)
        self.assertEqual(got, expected[:limit])

    def test_reader_gone_with_sigpipe_ignored(self):
        data = b"5 " * 200000 + b"0"

        def ignore_sigpipe():
            signal.signal(signal.SIGPIPE, signal.SIG_IGN)

        for program in ["direct_ledger", "relay_ledger"]:
            with self.subTest(program):
                p = subprocess.Popen([path(program)], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     preexec_fn=ignore_sigpipe)
                feeder = threading.Thread(target=self._feed, args=(p.stdin, data))
                feeder.start()
                p.stdout.read(10)
                p.stdout.close()
                err = p.stderr.read()
                p.wait(TIMEOUT_S)
                feeder.join()
                self.assertEqual(p.returncode, 2)
                one_line(self, err, program, "cannot write standard output: Broken pipe")

    def test_reader_gone_with_sigpipe_default_ends_by_the_signal(self):
        p = subprocess.Popen([path("direct_ledger")], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        feeder = threading.Thread(target=self._feed, args=(p.stdin, b"5 " * 200000 + b"0"))
        feeder.start()
        p.stdout.read(10)
        p.stdout.close()
        p.wait(TIMEOUT_S)
        feeder.join()
        self.assertEqual(p.returncode, -signal.SIGPIPE)

    @staticmethod
    def _feed(pipe, data):
        try:
            pipe.write(data)
            pipe.close()
        except BrokenPipeError:
            pass


class StdinFails(unittest.TestCase):
    """A read that fails is not the end of the input."""

    def check(self, program, r, reason):
        self.assertEqual(r.returncode, 2)
        one_line(self, r.stderr, program, "cannot read standard input: " + reason)
        if INPUT[program] == "accounts":
            self.assertEqual(r.stdout, b"")
        else:
            self.assertEqual(r.stdout, OPEN + b" Num:1\tFinal amount:10000\n")

    def test_closed_stdin(self):
        for program in PROGRAMS:
            with self.subTest(program):
                r = subprocess.run(["sh", "-c", 'exec "$0" <&-', path(program)],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   timeout=TIMEOUT_S)
                self.check(program, r, "Bad file descriptor")

    def test_directory_as_stdin(self):
        for program in PROGRAMS:
            with self.subTest(program):
                root = os.open("/", os.O_RDONLY)
                try:
                    self.check(program, run(program, stdin=root), "Is a directory")
                finally:
                    os.close(root)

    def test_endless_bad_token_ends_at_once(self):
        for program in PROGRAMS:
            with self.subTest(program), open("/dev/zero", "rb") as zero:
                r = run(program, stdin=zero)
                self.assertEqual(r.returncode, 1)
                one_line(self, r.stderr, program, ("account count" if INPUT[program] == "accounts"
                                                   else "transaction 1") + ": bad token \"")
                self.assertIn(b'"' + b"\\x00" * 32 + b'"... at line 1, column 1', r.stderr)


class NonBlocking(unittest.TestCase):
    """A stream that would block is waited for, not taken for its end."""

    def test_slow_writer_on_non_blocking_stdin(self):
        for program in PROGRAMS:
            with self.subTest(program):
                expected = run(program, input=GOOD[INPUT[program]])
                rd, wr = os.pipe()
                fcntl.fcntl(rd, fcntl.F_SETFL, fcntl.fcntl(rd, fcntl.F_GETFL) | os.O_NONBLOCK)
                p = subprocess.Popen([path(program)], stdin=rd, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
                os.close(rd)
                words = GOOD[INPUT[program]].split(b" ")
                os.write(wr, b" ".join(words[:2]) + b" ")
                time.sleep(0.2)  # a pause in the input, not a synchronisation
                os.write(wr, b" ".join(words[2:]))
                os.close(wr)
                try:
                    out, err = p.communicate(timeout=SHORT_S)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.communicate()
                    self.fail("no end after the input ended: the read waits on the wrong stream?")
                self.assertEqual((p.returncode, out, err),
                                 (0, expected.stdout, b""))

    def test_slow_reader_on_non_blocking_stdout(self):
        data = b" ".join(b"%d" % (i % 997 - 498 or 1) for i in range(300000)) + b" 0"
        expected = run("direct_ledger", input=data).stdout
        self.assertGreater(len(expected), 1 << 20)
        with tempfile.TemporaryFile() as source:
            source.write(data)
            source.seek(0)
            rd, wr = os.pipe()
            fcntl.fcntl(wr, fcntl.F_SETFL, fcntl.fcntl(wr, fcntl.F_GETFL) | os.O_NONBLOCK)
            p = subprocess.Popen([path("direct_ledger")], stdin=source, stdout=wr,
                                 stderr=subprocess.PIPE)
            os.close(wr)
            got = bytearray()
            sel = selectors.DefaultSelector()
            with os.fdopen(rd, "rb", buffering=0) as reader:
                sel.register(reader, selectors.EVENT_READ)
                while True:
                    time.sleep(0.001)  # slow on purpose: the pipe fills
                    if not sel.select(SHORT_S):
                        p.kill()
                        p.wait()
                        self.fail("no output for %d s: the write waits on the wrong stream?" % SHORT_S)
                    chunk = reader.read(16384)
                    if not chunk:
                        break
                    got += chunk
            err = p.stderr.read()
            p.wait(SHORT_S)
        self.assertEqual((p.returncode, err), (0, b""))
        self.assertEqual(bytes(got), expected)


class SharedStdin(unittest.TestCase):
    """A regular file on stdin is left just after the last byte used."""

    CASES = [
        ("direct_ledger", b"5 0 rest\nof the file\n", b" rest\nof the file\n"),
        ("relay_ledger", b"5\n0\n7 8\n", b"\n7 8\n"),
        ("pooled_ledger", b"5 x rest", b" rest"),
        ("direct_ledger", b"5 " + b"y" * 40 + b" rest", b"y" * 8 + b" rest"),
        ("branch_ledger", b"1 1 10 1 5 1 0 after", b" after"),
    ]

    def test_the_rest_goes_to_the_next_reader(self):
        for program, data, rest in self.CASES:
            with self.subTest(program=program, data=data), tempfile.TemporaryFile() as f:
                f.write(data)
                f.seek(0)
                r = subprocess.run(["sh", "-c", '"$0" >/dev/null 2>&1; exec cat', path(program)],
                                   stdin=f, stdout=subprocess.PIPE, timeout=TIMEOUT_S)
                self.assertEqual(r.stdout, rest)


class MessageOrder(unittest.TestCase):
    """In 2>&1 the message comes after every line of stdout."""

    def test_message_comes_last(self):
        for program in PROGRAMS:
            with self.subTest(program):
                r = run(program, input=BAD[INPUT[program]], stderr=subprocess.STDOUT)
                self.assertEqual(r.returncode, 1)
                lines = r.stdout.decode().splitlines()
                bad = "transaction 2" if INPUT[program] == "accounts" else "transaction 3"
                self.assertTrue(lines[-1].startswith(program + ": " + bad + ": bad token"), lines)
                self.assertFalse(any(line.startswith(program) for line in lines[:-1]), lines)
                if INPUT[program] == "accounts":
                    self.assertEqual(lines[-2], "-" * 40)
                else:
                    self.assertEqual(lines[-2], " Num:1\tFinal amount:10120")

    def test_bad_input_then_a_failed_final_wait_gives_one_line(self):
        env = dict(os.environ, LEDGER_FAULTS="wait:0")
        r = subprocess.run([path("branch_ledger", faults=True)], input=b"2 1 100 2 200 1 1 2 x",
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                           timeout=TIMEOUT_S)
        self.assertEqual(r.returncode, 2)
        one_line(self, r.stderr, "branch_ledger", "transaction 2: bad token \"x\"")


def project_version():
    with open(os.path.join(BUILD, "CMakeCache.txt")) as cache:
        for line in cache:
            if line.startswith("CMAKE_PROJECT_VERSION:"):
                return line.split("=", 1)[1].strip()
    raise AssertionError("no CMAKE_PROJECT_VERSION in " + BUILD + "/CMakeCache.txt")


def copyright_line():
    licence = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "LICENSE")
    with open(licence) as f:
        return next(line.rstrip("\n") for line in f if line.startswith("Copyright (c) "))


class Options(unittest.TestCase):
    """--help and --version answer without reading stdin: the usage, the
    options, the exit statuses and the manual page; the version with the
    copyright and the licence of the LICENSE file."""

    def answer(self, program, option):
        rd, wr = os.pipe()  # never written: a read would wait
        try:
            r = run(program, stdin=rd, args=[option], timeout=SHORT_S)
        except subprocess.TimeoutExpired:
            self.fail("%s %s read stdin" % (program, option))
        finally:
            os.close(rd)
            os.close(wr)
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        return r.stdout.decode()

    def test_version(self):
        want = "{} " + project_version() + "\n" + copyright_line() + "\nLicense: MIT\n"
        for program in PROGRAMS:
            with self.subTest(program=program):
                self.assertEqual(self.answer(program, "--version"), want.format(program))

    def test_help(self):
        for program in PROGRAMS:
            with self.subTest(program=program):
                text = self.answer(program, "--help")
                self.assertTrue(text.startswith("Usage: " + program + " [--help | --version] < input\n\n"),
                                text)
                lines = text.split("\n")
                self.assertEqual(lines[-3:], ["", "Manual page: man " + program, ""])
                self.assertTrue(all(len(line) <= 80 for line in lines), text)
                # The options list, then the exit statuses, in that order.
                options = next(i for i, line in enumerate(lines) if line.startswith("Options"))
                self.assertRegex(lines[options + 1], r"^  --help +\S")
                self.assertRegex(lines[options + 2], r"^  --version +\S")
                status = next(i for i, line in enumerate(lines) if line.startswith("Exit status: 0 "))
                self.assertGreater(status, options + 2)

    def test_help_says_the_exit_statuses_of_the_manual_page(self):
        # Each status the page lists, and a worker that could not start only
        # where the page says a program has workers to start.
        man = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "man")
        for program in PROGRAMS:
            with self.subTest(program=program):
                with open(os.path.join(man, program + ".1")) as f:
                    page = f.read()
                section = page.split(".Sh EXIT STATUS\n", 1)[1].split(".Sh ", 1)[0]
                entries = re.split(r"^\.It (\d+)\n", section, flags=re.M)[1:]
                statuses = dict(zip(entries[0::2], entries[1::2]))
                text = self.answer(program, "--help")
                said = text[text.index("\nExit status: "):]
                for status, words in statuses.items():
                    self.assertRegex(said, r"[ \n]%s " % status)
                    if status == "2":
                        self.assertEqual("worker" in said, "worker" in words, said)

    def test_other_arguments_are_ignored(self):
        r = run("direct_ledger", input=GOOD["amounts"], args=["--helpx", "-v"])
        self.assertEqual(r.returncode, 0)
        self.assertEqual(r.stdout, run("direct_ledger", input=GOOD["amounts"]).stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
