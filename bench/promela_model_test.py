#!/usr/bin/env python3
"""Tests of bench/promela_model.py and of how bench/explore_vs_spin.py reads
both tools' outputs. The model's text is checked without spin; where spin
and gcc are installed, small models are also checked end to end."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

# No __pycache__ left in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import explore_vs_spin  # noqa: E402
import promela_model  # noqa: E402


def main_steps(model):
    """The atomic steps of init after the one that starts the slots."""
    body = model[model.index("init {"):]
    return re.findall(r"  atomic \{ (.*?) \};?\n", body, re.S)[1:]


class PooledModelTest(unittest.TestCase):
    def setUp(self):
        self.model = promela_model.model_for("pooled_ledger", b"1 2 -4 8 16 0 99\n")
        self.steps = main_steps(self.model)

    def test_a_step_per_transaction_then_the_end(self):
        self.assertEqual(len(self.steps), 6)
        self.assertEqual(self.model.count("run Slot("), 3)
        amounts = [re.search(r"amount\[s\] = (-?\d+);", s).group(1) for s in self.steps[:5]]
        self.assertEqual(amounts, ["1", "2", "-4", "8", "16"])  # nothing after the 0

    def test_fresh_slots_first_then_the_lowest_ended(self):
        for k, step in enumerate(self.steps[:3]):
            self.assertTrue(step.startswith("s = %d;" % k), step)
            self.assertNotIn("== 2", step)
        for step in self.steps[3:5]:
            self.assertTrue(step.startswith("(slot[0] == 2 || slot[1] == 2 || slot[2] == 2) ->"))
            self.assertIn("s = 0;\n    do :: slot[s] == 2 -> break :: else -> s++ od", step)

    def test_the_end_waits_for_every_worker_and_prints_the_lines(self):
        self.assertEqual(self.steps[5], 'slot[0] != 1 && slot[1] != 1 && slot[2] != 1 -> printf('
                         '"OUTPUT %d %d %d %d %d %d\\n", line[0], line[1], line[2], line[3],'
                         ' line[4], balance)')

    def test_an_update_is_one_step_under_the_lock(self):
        self.assertIn("atomic { slot[s] == 1 && lock == 0 -> lock = 1; balance = balance +"
                      " amount[s]; lock = 0 };", self.model)


class BranchModelTest(unittest.TestCase):
    def test_accounts_by_number_five_slots_and_both_tables(self):
        data = b"2\n2 20\n1 10\n2 5\n1 -3\n1 1\n2 7\n1 2\n2 6\n1 0\n"
        model = promela_model.model_for("branch_ledger", data)
        steps = main_steps(model)
        self.assertIn("balance[0] = 10; balance[1] = 20; run Slot(0)", model)
        self.assertEqual(model.count("run Slot("), 5)
        self.assertEqual(len(steps), 7)
        moves = [re.search(r"account\[s\] = (\d+); amount\[s\] = (-?\d+)", s).groups()
                 for s in steps[:6]]
        self.assertEqual(moves, [("1", "5"), ("0", "-3"), ("0", "1"), ("1", "7"), ("0", "2"),
                                 ("1", "6")])
        self.assertNotIn("== 2", steps[4])
        self.assertTrue(steps[5].startswith("(slot[0] == 2 || slot[1] == 2 || slot[2] == 2 ||"
                                            " slot[3] == 2 || slot[4] == 2) ->"))
        self.assertIn('printf("OUTPUT %d %d %d %d\\n", 10, 20, balance[0], balance[1])', steps[6])
        self.assertIn("lock[account[s]] == 0 -> lock[account[s]] = 1;", model)


class InputTest(unittest.TestCase):
    def test_refused_inputs(self):
        cases = [
            ("pooled_ledger", b"1 2", "terminating 0"),
            ("pooled_ledger", b"2147483647 1 0", "32-bit"),
            ("branch_ledger", b"2\n1 10\n1 20\n1 0\n", "account record 2"),
            ("branch_ledger", b"1\n2 10\n1 0\n", "account record 1"),
            ("branch_ledger", b"1\n1 10\n2 5\n1 0\n", "transaction 1 names no account"),
            ("branch_ledger", b"1\n1 10\n1 5\n", "amount is 0"),
            ("direct_ledger", b"1 0", "no model"),
        ]
        for program, data, message in cases:
            with self.subTest(data=data):
                with self.assertRaisesRegex(ValueError, message):
                    promela_model.model_for(program, data)


class ListingTest(unittest.TestCase):
    def test_the_explorers_outcomes_as_balances(self):
        listing = ("outcome 1 of 2: 3 schedules, replay with LEDGER_SIM_PATH=0.0\n"
                   " Num:1\tOriginal value:10000\n"
                   "sn:1\tNum:1\tDeposit:1\tBalance:10000\n"
                   " Num:1\tFinal amount:10001\n"
                   "outcome 2 of 2: 1 schedule, replay with LEDGER_SIM_PATH=0.1\n"
                   "sn:1\tNum:1\tWithDraw5\tBalance:-7\n"
                   "2 distinct outputs over 4 schedules (every state explored: 3 states)\n")
        self.assertEqual(explore_vs_spin.explorer_listing(listing),
                         (2, {(10000, 10001), (-7,)}, 3))

    def test_a_listing_cut_short_is_none(self):
        self.assertIsNone(explore_vs_spin.explorer_listing(
            "1 distinct output over 5 schedules (cut short at 5 states by --max-states: not "
            "every output)\n"))
        self.assertIsNone(explore_vs_spin.explorer_listing(""))


@unittest.skipUnless(shutil.which("spin") and shutil.which("gcc"), "spin or gcc not installed")
class SpinTest(unittest.TestCase):
    """The model checked by SPIN, as the benchmark runs it, on inputs whose
    outputs are known: 1 2 4 by hand, 1 2 4 8 as ledger_explore lists it."""

    def outputs(self, program, data):
        with tempfile.TemporaryDirectory() as work:
            with open(os.path.join(work, "model.pml"), "w") as f:
                f.write(promela_model.model_for(program, data))
            for argv in (["spin", "-o2", "-a", "model.pml"],
                         ["gcc", "-O2", "-DSAFETY", "-DPRINTF", "-o", "pan", "pan.c"]):
                subprocess.run(argv, cwd=work, check=True, capture_output=True, timeout=60)
            pan = subprocess.run(["./pan"], cwd=work, check=True, capture_output=True, text=True,
                                 timeout=60).stdout
        self.assertIn("errors: 0", pan)
        return {line for line in pan.splitlines() if line.startswith("OUTPUT")}

    def test_pooled_outputs(self):
        self.assertEqual(self.outputs("pooled_ledger", b"1 2 4 0"), {
            "OUTPUT 10000 10000 10000 10007", "OUTPUT 10000 10000 10001 10007",
            "OUTPUT 10000 10000 10002 10007", "OUTPUT 10000 10000 10003 10007",
            "OUTPUT 10000 10001 10001 10007", "OUTPUT 10000 10001 10003 10007"})
        self.assertEqual(len(self.outputs("pooled_ledger", b"1 2 4 8 0")), 23)

    def test_branch_has_one_output(self):
        self.assertEqual(self.outputs("branch_ledger", b"2\n1 10\n2 20\n1 1\n2 2\n1 4\n1 0\n"),
                         {"OUTPUT 10 20 15 22"})


if __name__ == "__main__":
    unittest.main()
