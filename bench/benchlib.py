"""What a benchmark is, for bench/run.py and the files in bench/cases/.

Each file bench/cases/<program>.py defines BENCHES, a list of Bench; the
runner picks up every such file. A benchmark compares its program either
with a baseline program run beside it or, where the point is a bound that
the program's own rules set (10 ms held per update), with that floor.
"""
import dataclasses
import random
from typing import Callable, Optional, Tuple


@dataclasses.dataclass
class Bench:
    # Shown in the report and matched by --only.
    name: str
    # The executable target timed, found in the build directory by name.
    program: str
    # Input size (transactions, or accounts), and a function that makes the
    # input bytes for a size.
    size: int
    make_input: Callable[[int, random.Random], bytes]
    # The ratio to the baseline's time or to the floor may be at most this.
    target: float
    # Exactly one of the two: the executable target of the baseline, whose
    # output the program's must equal, or the floor in seconds for a size.
    baseline: Optional[str] = None
    floor: Optional[Callable[[int], float]] = None
    # For a floor, which has no output to compare with: judges the output
    # for the input, returning None when it is right or what is wrong.
    check_output: Optional[Callable[[bytes, bytes], Optional[str]]] = None
    # Where stdout goes in the timed runs: "file" and/or "null" (/dev/null).
    # With "file", the output is compared or judged.
    stdout: Tuple[str, ...] = ("file",)
    # Peak memory may be at most this many times the baseline's.
    peak_target: Optional[float] = None
    # Also check that peak memory does not grow with the input: the program
    # runs on size // 10 and on size, stdout to /dev/null.
    streams: bool = False
    # Timed runs (after one warm-up) unless --runs says otherwise; short
    # runs need more of them for a steady median.
    runs: int = 5

    def __post_init__(self):
        if (self.baseline is None) == (self.floor is None):
            raise ValueError("%s: give a baseline or a floor, not both" % self.name)
        if self.floor is not None and self.check_output is None:
            raise ValueError("%s: a floor needs check_output" % self.name)


def amounts(count, rng):
    """count nonzero 32-bit amounts of every sign and length, one per line,
    then the terminating 0: the input of the single-account programs."""
    values = []
    for _ in range(count):
        value = rng.randint(1, 10 ** rng.randint(1, 6))
        values.append(value if rng.random() < 0.5 else -value)
    values.append(0)
    return ("\n".join(map(str, values)) + "\n").encode()


def values_of(data):
    """The integers of an input, in order."""
    return [int(token) for token in data.split()]


def closing_line_check(data, output):
    """For the single-account programs: a line per transaction between the
    opening and closing lines, and the closing line exact, the one line
    whose balance does not depend on the order in which workers ran."""
    values = values_of(data)
    values = values[:values.index(0)]
    expected = " Num:1\tFinal amount:%d" % (10000 + sum(values))
    lines = output.decode(errors="replace").splitlines()
    if len(lines) != len(values) + 2:
        return "%d lines for %d transactions" % (len(lines), len(values))
    if lines[-1] != expected:
        return "last line %r, expected %r" % (lines[-1], expected)
    return None
