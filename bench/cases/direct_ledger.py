from benchlib import Bench, amounts

BENCHES = [
    Bench(name="direct_ledger", program="direct_ledger", baseline="direct_baseline",
          size=2_000_000, make_input=amounts, target=1.15, stdout=("file", "null"), streams=True,
          runs=21),
]
