# relay_ledger: each line shows the balance before its own transaction; the
# closing line is the first to show the last one.
set(open " Num:1\tOriginal value:10000\n")

ledger_e2e(relay_example relay_ledger INPUT "-10000\n-5\n7\n0\n" OUTPUT
  "${open}sn:1\tNum:1\tWithDraw10000\tBalance:10000\nsn:2\tNum:1\tWithDraw5\tBalance:0\nsn:3\tNum:1\tDeposit:7\tBalance:-5\n Num:1\tFinal amount:2\n")
ledger_e2e(relay_zero_alone relay_ledger INPUT "0" OUTPUT
  "${open} Num:1\tFinal amount:10000\n")
ledger_e2e(relay_deposit relay_ledger INPUT "100\n0\n" OUTPUT
  "${open}sn:1\tNum:1\tDeposit:100\tBalance:10000\n Num:1\tFinal amount:10100\n")
ledger_e2e(relay_deposit_then_withdrawal relay_ledger INPUT "100 -30 0" OUTPUT
  "${open}sn:1\tNum:1\tDeposit:100\tBalance:10000\nsn:2\tNum:1\tWithDraw30\tBalance:10100\n Num:1\tFinal amount:10070\n")
ledger_e2e(relay_nothing_after_zero_is_read relay_ledger INPUT "5 0 7 1.5" OUTPUT
  "${open}sn:1\tNum:1\tDeposit:5\tBalance:10000\n Num:1\tFinal amount:10005\n")
ledger_e2e(relay_smallest_value relay_ledger INPUT "-2147483648 -1 0" OUTPUT
  "${open}sn:1\tNum:1\tWithDraw2147483648\tBalance:10000\nsn:2\tNum:1\tWithDraw1\tBalance:-2147473648\n Num:1\tFinal amount:-2147473649\n")
ledger_e2e(relay_past_32_bits relay_ledger INPUT "2147483647 1 0" OUTPUT
  "${open}sn:1\tNum:1\tDeposit:2147483647\tBalance:10000\nsn:2\tNum:1\tDeposit:1\tBalance:2147493647\n Num:1\tFinal amount:2147493648\n")

ledger_e2e(relay_no_terminating_zero relay_ledger INPUT "100\n-30" STDERR_LINES 1 EXIT 1 OUTPUT
  "${open}sn:1\tNum:1\tDeposit:100\tBalance:10000\nsn:2\tNum:1\tWithDraw30\tBalance:10100\n Num:1\tFinal amount:10070\n")
ledger_e2e(relay_empty_input relay_ledger INPUT "" STDERR_LINES 1 EXIT 1 OUTPUT
  "${open} Num:1\tFinal amount:10000\n")
ledger_e2e(relay_bad_token_not_applied relay_ledger INPUT "100 1.5 0" STDERR_LINES 1 EXIT 1 OUTPUT
  "${open}sn:1\tNum:1\tDeposit:100\tBalance:10000\n Num:1\tFinal amount:10100\n")
ledger_e2e(relay_hex_is_bad relay_ledger INPUT "0x10 0" STDERR_LINES 1 EXIT 1 OUTPUT
  "${open} Num:1\tFinal amount:10000\n")

# Paths that only a fault reaches, through the program built with the seams'
# faults injected: both waits for the worker fail, so nothing vouches for a
# closing line, and the process ends at once underneath the worker.
ledger_e2e(relay_wait_fails_twice relay_ledger_faults INPUT "100 -30 0" STDERR_LINES 1 EXIT 2 OUTPUT
  "${open}sn:1\tNum:1\tDeposit:100\tBalance:10000\n")
set_tests_properties(e2e.relay_wait_fails_twice PROPERTIES ENVIRONMENT LEDGER_FAULTS=wait:0,wait:1)
