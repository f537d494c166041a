"""pooled_ledger on a burst given all at once: its held updates keep the
account lock 10 ms each and run one after another, so n transactions take
at least n x 10 ms."""
from benchlib import Bench, closing_line_check


def burst(count, rng):
    values = []
    while len(values) < count:
        value = rng.randint(-1000, 1000)
        if value:
            values.append(value)
    return (" ".join(map(str, values)) + " 0\n").encode()


BENCHES = [
    Bench(name="pooled_ledger", program="pooled_ledger", size=200, make_input=burst,
          floor=lambda count: count * 0.010, target=1.02, check_output=closing_line_check),
]
