#!/usr/bin/env python3
"""Prints a Promela model of pooled_ledger or branch_ledger on one input.

usage: bench/promela_model.py pooled_ledger|branch_ledger < input

The model has the steps of the deterministic scheduler that ledger_explore
runs the programs on, so that a model checker reaches exactly the outputs
that ledger_explore lists:

- main, per transaction, one step: if every slot has been used, wait until
  a worker has ended and take the lowest-numbered ended slot; create the
  worker (creating is no switch point); pooled_ledger reads the balance for
  the transaction's line; release the worker.
- a worker: its locked update (enter, read, add, write back, leave) as one
  step, taken when the lock is free; then its end, a step of its own.
- main, last: wait for every worker, then print the output.

No switch point lies inside a held lock, so no step ever sees a lock held;
the locks are kept so that the model reads like the programs.

The end step prints one line, "OUTPUT" and the balances the output shows
in order (pooled_ledger: each transaction line's, then the final amount;
branch_ledger: the initial table, then the final one). The output is made
of nothing else, so distinct lines are distinct outputs.
"""
import sys

POOLED_SLOTS = 3
BRANCH_SLOTS = 5
OPENING_BALANCE = 10000


def pooled_input(data):
    """The amounts of a pooled_ledger input, up to its terminating 0."""
    amounts = []
    for token in data.split():
        value = int(token)
        if value == 0:
            return amounts
        amounts.append(value)
    raise ValueError("the input ends before its terminating 0")


def branch_input(data):
    """(balances by account number, [(account index, amount)]) of a
    branch_ledger input, up to the pair whose amount is 0."""
    values = [int(token) for token in data.split()]
    count = values[0]
    balances = [None] * count
    for i in range(count):
        number, balance = values[1 + 2 * i], values[2 + 2 * i]
        if not 1 <= number <= count or balances[number - 1] is not None:
            raise ValueError("account record %d: bad number %d" % (i + 1, number))
        balances[number - 1] = balance
    rest = values[1 + 2 * count:]
    moves = []
    for number, amount in zip(rest[0::2], rest[1::2]):
        if amount == 0:
            return balances, moves
        if not 1 <= number <= count:
            raise ValueError("transaction %d names no account" % (len(moves) + 1))
        moves.append((number - 1, amount))
    raise ValueError("the input ends before the pair whose amount is 0")


def take_slot(k, slots):
    """Main's choice of slot for transaction k (from 0): a fresh one while
    any is left, then the lowest-numbered one whose worker has ended. A
    slot is 0 unused, 1 its worker started, 2 its worker ended."""
    if k < slots:
        return "s = %d" % k
    ended = " || ".join("slot[%d] == 2" % i for i in range(slots))
    return "(%s) -> s = 0;\n    do :: slot[s] == 2 -> break :: else -> s++ od" % ended


def all_ended(slots):
    return " && ".join("slot[%d] != 1" % i for i in range(slots))


def output_printf(values):
    return 'printf("OUTPUT%s\\n", %s)' % (" %d" * len(values), ", ".join(values))


def model(header, declarations, setup, slots, update, start, steps, shown):
    """The model: a worker process per slot, which runs each worker that main
    starts there in turn, so that a state holds a fixed set of processes and
    an ended worker leaves nothing behind."""
    lines = [header] + declarations + [
        "byte slot[%d];  /* 0 unused, 1 its worker started, 2 ended */" % slots,
        "",
        "proctype Slot(byte s) {",
        "end:",
        "  do",
        "  :: atomic { slot[s] == 1 && %s };" % update,
        "     d_step { slot[s] = 2; %s }  /* the worker's end */" % start,
        "  od",
        "}",
        "",
        "init {",
        "  byte s;",
        "  atomic { %s };" % "; ".join(setup + ["run Slot(%d)" % i for i in range(slots)]),
    ] + ["  atomic { %s;\n    %s; s = 0 };" % (take_slot(k, slots), step)
         for k, step in enumerate(steps)]
    lines.append("  atomic { %s -> %s }" % (all_ended(slots), output_printf(shown)))
    lines.append("}")
    return "\n".join(lines) + "\n"


def pooled_model(amounts):
    n = len(amounts)
    return model(
        "/* pooled_ledger on %s */" % " ".join(map(str, amounts + [0])),
        ["int balance = %d;" % OPENING_BALANCE,
         "bit lock;",
         "int amount[%d];  /* each slot's worker's */" % POOLED_SLOTS,
         "int line[%d];  /* the balance each transaction line shows */" % max(n, 1)],
        [], POOLED_SLOTS,
        "lock == 0 -> lock = 1; balance = balance + amount[s]; lock = 0",
        "amount[s] = 0",
        # The line is read while the worker exists but before its release.
        ["amount[s] = %d; line[%d] = balance; slot[s] = 1" % (a, k)
         for k, a in enumerate(amounts)],
        ["line[%d]" % k for k in range(n)] + ["balance"])


def branch_model(balances, moves):
    count = max(len(balances), 1)
    return model(
        "/* branch_ledger on %d accounts and %d transactions */" % (len(balances), len(moves)),
        ["int balance[%d];" % count,
         "bit lock[%d];" % count,
         "byte account[%d];  /* each slot's worker's */" % BRANCH_SLOTS,
         "int amount[%d];" % BRANCH_SLOTS],
        ["balance[%d] = %d" % (i, b) for i, b in enumerate(balances)], BRANCH_SLOTS,
        "lock[account[s]] == 0 -> lock[account[s]] = 1;\n"
        "       balance[account[s]] = balance[account[s]] + amount[s]; lock[account[s]] = 0",
        "account[s] = 0; amount[s] = 0",
        ["account[s] = %d; amount[s] = %d; slot[s] = 1" % m for m in moves],
        [str(b) for b in balances] + ["balance[%d]" % i for i in range(len(balances))])


def check_int_range(start, amounts):
    # Promela's int has 32 bits: no balance may leave that range.
    if max(abs(b) for b in start) + sum(abs(a) for a in amounts) >= 2**31:
        raise ValueError("a balance could leave the 32-bit range of Promela's int")


def model_for(program, data):
    """The model of program (pooled_ledger or branch_ledger) on input bytes."""
    text = data.decode() if isinstance(data, bytes) else data
    if program == "pooled_ledger":
        amounts = pooled_input(text)
        check_int_range([OPENING_BALANCE], amounts)
        return pooled_model(amounts)
    if program == "branch_ledger":
        balances, moves = branch_input(text)
        check_int_range(balances + [0], [a for _, a in moves])
        return branch_model(balances, moves)
    raise ValueError("no model for %r (pooled_ledger or branch_ledger)" % program)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: promela_model.py pooled_ledger|branch_ledger < input")
    try:
        sys.stdout.write(model_for(sys.argv[1], sys.stdin.buffer.read()))
    except (ValueError, IndexError) as e:
        sys.exit("promela_model.py: %s" % (e or "the input ends early"))


if __name__ == "__main__":
    main()
