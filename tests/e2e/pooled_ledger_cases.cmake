# pooled_ledger: only runs whose every line is fixed. The first line always
# shows the opening balance (its worker cannot run before the line is out),
# and the closing line shows every transaction applied; lines in between
# depend on timing and are checked in-process.
set(open " Num:1\tOriginal value:10000\n")

ledger_e2e(pooled_zero_alone pooled_ledger INPUT "0" OUTPUT
  "${open} Num:1\tFinal amount:10000\n")
ledger_e2e(pooled_deposit pooled_ledger INPUT "10\n0\n" OUTPUT
  "${open}sn:1\tNum:1\tDeposit:10\tBalance:10000\n Num:1\tFinal amount:10010\n")
ledger_e2e(pooled_withdrawal pooled_ledger INPUT "-1 0" OUTPUT
  "${open}sn:1\tNum:1\tWithDraw1\tBalance:10000\n Num:1\tFinal amount:9999\n")
ledger_e2e(pooled_nothing_after_zero_is_read pooled_ledger INPUT "5 0 7 1.5" OUTPUT
  "${open}sn:1\tNum:1\tDeposit:5\tBalance:10000\n Num:1\tFinal amount:10005\n")
ledger_e2e(pooled_smallest_value pooled_ledger INPUT "-2147483648 0" OUTPUT
  "${open}sn:1\tNum:1\tWithDraw2147483648\tBalance:10000\n Num:1\tFinal amount:-2147473648\n")
ledger_e2e(pooled_past_32_bits pooled_ledger INPUT "2147483647 0" OUTPUT
  "${open}sn:1\tNum:1\tDeposit:2147483647\tBalance:10000\n Num:1\tFinal amount:2147493647\n")

ledger_e2e(pooled_empty_input pooled_ledger INPUT "" STDERR_LINES 1 EXIT 1 OUTPUT
  "${open} Num:1\tFinal amount:10000\n")
ledger_e2e(pooled_no_terminating_zero pooled_ledger INPUT "100" STDERR_LINES 1 EXIT 1 OUTPUT
  "${open}sn:1\tNum:1\tDeposit:100\tBalance:10000\n Num:1\tFinal amount:10100\n")
ledger_e2e(pooled_bad_token_mid_stream pooled_ledger INPUT "100 1.5 0" STDERR_LINES 1 EXIT 1 OUTPUT
  "${open}sn:1\tNum:1\tDeposit:100\tBalance:10000\n Num:1\tFinal amount:10100\n")
ledger_e2e(pooled_bad_first_token pooled_ledger INPUT "0x10 0" STDERR_LINES 1 EXIT 1 OUTPUT
  "${open} Num:1\tFinal amount:10000\n")
ledger_e2e(pooled_out_of_range_token pooled_ledger INPUT "-30 2147483648 0" STDERR_LINES 1 EXIT 1 OUTPUT
  "${open}sn:1\tNum:1\tWithDraw30\tBalance:10000\n Num:1\tFinal amount:9970\n")

# Paths that only a fault reaches, through the program built with the seams'
# faults injected.
ledger_e2e(pooled_final_wait_fails_twice pooled_ledger_faults INPUT "100 0" STDERR_LINES 1 EXIT 2 OUTPUT
  "${open}sn:1\tNum:1\tDeposit:100\tBalance:10000\n")
set_tests_properties(e2e.pooled_final_wait_fails_twice PROPERTIES ENVIRONMENT LEDGER_FAULTS=wait:0,wait:1)
