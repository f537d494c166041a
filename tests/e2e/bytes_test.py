"""Bytes in, bytes out, on every platform: standard input is read as bytes
(a CR is white space, byte 0x1A a bad token, and the offset handed on to
the next reader of a file counts bytes), and standard output keeps the
platform's line ends (CR LF on Windows).

usage: bytes_test.py [--emulator EMULATOR] PROGRAM
  With an emulator the program is a Windows build run under it (Wine).
"""
import os
import subprocess
import sys
import tempfile

# Bounds a hang of a run that should end at once; measures nothing.
TIMEOUT_S = 60


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


def run_on_file(command, data):
    """Runs command with the bytes on stdin as a file; returns (status,
    stdout, stderr, the rest of the file after the offset it left)."""
    with tempfile.TemporaryFile() as f:
        f.write(data)
        f.seek(0)
        r = subprocess.run(command, stdin=f, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           timeout=TIMEOUT_S)
        # The program and this test share the file's offset.
        f.seek(os.lseek(f.fileno(), 0, os.SEEK_CUR))
        return r.returncode, r.stdout, r.stderr, f.read()


def main():
    args = sys.argv[1:]
    emulator = []
    if args[0] == "--emulator":
        emulator, args = [args[1]], args[2:]
    program = args[0]
    name = os.path.basename(program)
    if name.endswith(".exe"):
        name = name[:-len(".exe")]
    windows = bool(emulator)
    command = emulator + [program]
    branch = name == "branch_ledger"
    rest = b"\r\nline a\r\nline b\r\n"
    head = b"1\r\n1 100\r\n1 5\r\n1 0" if branch else b"10\r\n-3\r20 0"
    try:
        # The rest of a CR LF file goes to the next reader, byte for byte.
        status, out, err, left = run_on_file(command, head + rest)
        check((status, err) == (0, b""), "CR LF input: exit %d, stderr %r" % (status, err))
        check(left == rest, "CR LF input: the next reader gets %r" % left)
        lines = out.split(b"\n")
        check(lines[-1] == b"" and len(lines) > 2, "stdout %r" % out)
        ends = {line.endswith(b"\r") for line in lines[:-1]}
        check(ends == {windows}, "stdout's line ends are not the platform's: %r" % out)
        # Byte 0x1A is a bad token like any other, not the end of the input.
        bad = b"1 1 100 1 \x1a 1 0\n" if branch else b"10 \x1a 20 0\n"
        status, out, err, left = run_on_file(command, bad)
        check(status == 1, "0x1A: exit %d, stderr %r" % (status, err))
        check(err.count(b"\n") == 1 and b'bad token "\\x1a" at line 1, column ' in err, "0x1A: stderr %r" % err)
        check(left == bad[bad.index(b"\x1a") + 1:], "0x1A: the next reader gets %r" % left)
    except Failure as e:
        raise SystemExit("%s: %s" % (name, e))
    print("%s: bytes in, bytes out" % name)


if __name__ == "__main__":
    main()
