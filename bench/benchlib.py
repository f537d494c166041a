"""What a benchmark is, for bench/run.py and the files in bench/cases/.

Each file bench/cases/<anything>.py defines BENCHES, a list of Bench; the
runner picks up every such file. See bench/cases/direct_ledger.py.
"""
import dataclasses
import random
from typing import Callable, Tuple


@dataclasses.dataclass
class Bench:
    # Shown in the report and matched by --only.
    name: str
    # Executable targets, found in the build directory by name.
    program: str
    baseline: str
    # Input size, and a function that makes the input bytes for a size.
    transactions: int
    make_input: Callable[[int, random.Random], bytes]
    # The program's time may be at most this many times the baseline's.
    target: float
    # Where stdout goes in the timed runs: "file" and/or "null" (/dev/null).
    # With "file", the program's output must equal the baseline's.
    stdout: Tuple[str, ...] = ("file",)
    # Also check that peak memory does not grow with the input: the program
    # runs on transactions // 10 and on transactions, stdout to /dev/null.
    streams: bool = False


def amounts(count, rng):
    """count nonzero 32-bit amounts of every sign and length, one per line,
    then the terminating 0: the input of the single-account programs."""
    values = []
    for _ in range(count):
        value = rng.randint(1, 10 ** rng.randint(1, 6))
        values.append(value if rng.random() < 0.5 else -value)
    values.append(0)
    return ("\n".join(map(str, values)) + "\n").encode()
