"""branch_ledger: two floors of its 10 ms holds, and its table load and
print against a least-work baseline.

Transactions spread round-robin over 50 accounts run five at a time, so n
of them take at least ceil(n / 5) x 10 ms; on one account they run one
after another under its lock, n x 10 ms. A table of 1,000,000 accounts in
shuffled order with only the terminating pair is read and printed twice.
"""
import math

from benchlib import Bench, values_of


def table_input(balances, transactions, rng):
    numbers = list(range(1, len(balances) + 1))
    rng.shuffle(numbers)
    parts = ["%d\n" % len(balances)]
    parts += ["%d %d\n" % (n, balances[n - 1]) for n in numbers]
    parts += ["%d %d\n" % t for t in transactions]
    parts.append("1 0\n")
    return "".join(parts).encode()


def spread(accounts):
    def make(count, rng):
        balances = [rng.randint(-10**6, 10**6) for _ in range(accounts)]
        moves = [(1 + t % accounts, rng.choice([-1, 1]) * rng.randint(1, 10**6))
                 for t in range(count)]
        return table_input(balances, moves, rng)
    return make


def accounts_only(count, rng):
    return table_input([rng.randint(-2**31, 2**31 - 1) for _ in range(count)], [], rng)


def expected_output(data):
    """The two blocks of the table that the input gives, before and after."""
    values = values_of(data)
    count = values[0]
    balances = [0] * count
    for i in range(count):
        number, balance = values[1 + 2 * i], values[2 + 2 * i]
        balances[number - 1] = balance
    final = list(balances)
    rest = values[1 + 2 * count:]
    for number, amount in zip(rest[0::2], rest[1::2]):
        if amount == 0:
            break
        final[number - 1] += amount

    def block(table):
        return ("".join("Number:%d\tBalance:%d\n" % (i + 1, b) for i, b in enumerate(table))
                + "-" * 40 + "\n")
    return ("Initail Account:\n" + block(balances) + block(final)).encode()


def table_check(data, output):
    return None if output == expected_output(data) else "not the expected table"


BENCHES = [
    Bench(name="branch_ledger spread", program="branch_ledger", size=500,
          make_input=spread(50), floor=lambda count: math.ceil(count / 5) * 0.010,
          target=1.04, check_output=table_check),
    Bench(name="branch_ledger one account", program="branch_ledger", size=200,
          make_input=spread(1), floor=lambda count: count * 0.010, target=1.02,
          check_output=table_check),
    Bench(name="branch_ledger table", program="branch_ledger", baseline="branch_baseline",
          size=1_000_000, make_input=accounts_only, target=1.5, peak_target=1.1,
          check_output=table_check),
]
