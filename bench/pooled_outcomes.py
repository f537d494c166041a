#!/usr/bin/env python3
"""Every output pooled_ledger can print for a list of amounts, enumerated
plainly from the program's steps, without the scheduler: a reference for
what the output set alone costs (bench/explore_vs_spin.py times it).

usage: bench/pooled_outcomes.py AMOUNT... (the terminating 0 left out)

Prints the count of distinct outputs, then each as the balances its lines
show, one output a line (the transaction lines', then the closing line's).

The steps, as the program takes them: the main thread, for each amount,
takes a worker slot (the first three are free; after them it waits until
a worker has ended and takes the first such slot in slot order), starts
the worker, writes the line with the balance the workers have written so
far and releases the worker; at the end it waits for all and writes the
closing line. A released worker applies its amount under the account's
lock (one step: nothing else can touch the balance meanwhile) and then
ends (a second step). Any of these steps may come next.
"""
import sys

OPENING = 10000
SLOTS = 3
RELEASED, UPDATED, ENDED = 0, 1, 2


def outputs(amounts):
    """The set of outputs, each a tuple of the balances its lines show."""
    # A state: the next amount's index, each slot's worker (its amount and
    # how far it has gone, or None) and the balance so far. What can still
    # be printed from a state does not depend on how it was reached, so
    # each state's set of endings is worked out once.
    memo = {}

    def endings(k, slots, balance):
        key = (k, slots, balance)
        if key in memo:
            return memo[key]
        found = set()
        for i, worker in enumerate(slots):
            if worker is None or worker[1] == ENDED:
                continue
            amount, phase = worker
            after = slots[:i] + ((amount, phase + 1),) + slots[i + 1:]
            found |= endings(k, after, balance + amount if phase == RELEASED else balance)
        if k == len(amounts):
            if all(w is None or w[1] == ENDED for w in slots):
                found.add((balance,))
        else:
            slot = k if k < SLOTS else next(
                (i for i, w in enumerate(slots) if w[1] == ENDED), None)
            if slot is not None:  # else the wait for a slot goes on
                after = slots[:slot] + ((amounts[k], RELEASED),) + slots[slot + 1:]
                found |= {(balance,) + rest for rest in endings(k + 1, after, balance)}
        memo[key] = found
        return found

    return endings(0, (None,) * SLOTS, OPENING)


def main():
    amounts = [int(a) for a in sys.argv[1:]]
    found = outputs(amounts)
    out = [str(len(found))]
    out += [" ".join(str(b) for b in o) for o in sorted(found)]
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
