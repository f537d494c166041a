from benchlib import Bench, amounts

BENCHES = [
    Bench(name="relay_ledger", program="relay_ledger", baseline="relay_baseline",
          size=20_000, make_input=amounts, target=1.10),
]
