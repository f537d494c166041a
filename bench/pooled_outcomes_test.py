#!/usr/bin/env python3
"""Tests of bench/pooled_outcomes.py, the plain enumerator of
pooled_ledger's outputs: by hand on three amounts, and by the counts
ledger_explore gives (bench/explore_vs_spin.py checks them at each run)."""
import os
import sys
import unittest

# No __pycache__ left in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import pooled_outcomes  # noqa: E402


class PooledOutcomesTest(unittest.TestCase):
    def test_three_amounts_by_hand(self):
        # A line shows the amounts applied before it, from the second on;
        # all three slots are free, so no line waits for a worker.
        self.assertEqual(pooled_outcomes.outputs([1, 2, 4]), {
            (10000, 10000, 10000, 10007), (10000, 10000, 10001, 10007),
            (10000, 10000, 10002, 10007), (10000, 10000, 10003, 10007),
            (10000, 10001, 10001, 10007), (10000, 10001, 10003, 10007)})

    def test_the_fourth_line_waits_for_a_worker(self):
        # It shows at least the first amount applied, of the one that ended.
        fourth = {o[3] for o in pooled_outcomes.outputs([10, 20, 30, 40])}
        self.assertEqual(fourth, {10010, 10020, 10030, 10040, 10050, 10060})

    def test_counts_as_ledger_explore_gives_them(self):
        for n, count in ((4, 23), (6, 433), (8, 8677)):
            with self.subTest(n=n):
                self.assertEqual(len(pooled_outcomes.outputs([1 << i for i in range(n)])), count)

    def test_a_withdrawal_lowers_the_lines_that_show_it(self):
        self.assertEqual(pooled_outcomes.outputs([-5]), {(10000, 9995)})


if __name__ == "__main__":
    unittest.main()
