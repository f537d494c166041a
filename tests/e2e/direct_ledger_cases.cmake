# direct_ledger: each line shows the balance after its own transaction.
set(open " Num:1\tOriginal value:10000\n")

ledger_e2e(direct_example direct_ledger INPUT "-10000\n-5\n7\n0\n" OUTPUT
  "${open}sn:1\tNum:1\tWithDraw10000\tBalance:0\nsn:2\tNum:1\tWithDraw5\tBalance:-5\nsn:3\tNum:1\tDeposit:7\tBalance:2\n Num:1\tFinal amount:2\n")
ledger_e2e(direct_example_one_line direct_ledger INPUT "-10000 -5 7 0" OUTPUT
  "${open}sn:1\tNum:1\tWithDraw10000\tBalance:0\nsn:2\tNum:1\tWithDraw5\tBalance:-5\nsn:3\tNum:1\tDeposit:7\tBalance:2\n Num:1\tFinal amount:2\n")
ledger_e2e(direct_zero_alone direct_ledger INPUT "0\n" OUTPUT
  "${open} Num:1\tFinal amount:10000\n")
ledger_e2e(direct_deposit direct_ledger INPUT "100\n0\n" OUTPUT
  "${open}sn:1\tNum:1\tDeposit:100\tBalance:10100\n Num:1\tFinal amount:10100\n")
ledger_e2e(direct_nothing_after_zero_is_read direct_ledger INPUT "5 0 7 1.5" OUTPUT
  "${open}sn:1\tNum:1\tDeposit:5\tBalance:10005\n Num:1\tFinal amount:10005\n")
ledger_e2e(direct_minus_zero_ends direct_ledger INPUT "5 -0 7" OUTPUT
  "${open}sn:1\tNum:1\tDeposit:5\tBalance:10005\n Num:1\tFinal amount:10005\n")
string(ASCII 11 vt)
string(ASCII 12 ff)
ledger_e2e(direct_white_space_of_every_kind direct_ledger INPUT "\t+5\r\n${vt}-0007${ff}  0\r\n" OUTPUT
  "${open}sn:1\tNum:1\tDeposit:5\tBalance:10005\nsn:2\tNum:1\tWithDraw7\tBalance:9998\n Num:1\tFinal amount:9998\n")
ledger_e2e(direct_smallest_value direct_ledger INPUT "-2147483648 0" OUTPUT
  "${open}sn:1\tNum:1\tWithDraw2147483648\tBalance:-2147473648\n Num:1\tFinal amount:-2147473648\n")
ledger_e2e(direct_past_32_bits direct_ledger INPUT "2147483647 2147483647 0" OUTPUT
  "${open}sn:1\tNum:1\tDeposit:2147483647\tBalance:2147493647\nsn:2\tNum:1\tDeposit:2147483647\tBalance:4294977294\n Num:1\tFinal amount:4294977294\n")

# Bad or truncated input: the lines read so far, the closing line, one
# stderr line, exit 1.
ledger_e2e(direct_no_terminating_zero direct_ledger INPUT "100\n-30\n" STDERR_LINES 1 EXIT 1 OUTPUT
  "${open}sn:1\tNum:1\tDeposit:100\tBalance:10100\nsn:2\tNum:1\tWithDraw30\tBalance:10070\n Num:1\tFinal amount:10070\n")
ledger_e2e(direct_empty_input direct_ledger INPUT "" STDERR_LINES 1 EXIT 1 OUTPUT
  "${open} Num:1\tFinal amount:10000\n")
ledger_e2e(direct_bad_token_not_applied direct_ledger INPUT "100 1.5 0" STDERR_LINES 1 EXIT 1 OUTPUT
  "${open}sn:1\tNum:1\tDeposit:100\tBalance:10100\n Num:1\tFinal amount:10100\n")
ledger_e2e(direct_token_with_trailing_letters direct_ledger INPUT "12abc 0" STDERR_LINES 1 EXIT 1 OUTPUT
  "${open} Num:1\tFinal amount:10000\n")
ledger_e2e(direct_out_of_range direct_ledger INPUT "7 2147483648 0" STDERR_LINES 1 EXIT 1 OUTPUT
  "${open}sn:1\tNum:1\tDeposit:7\tBalance:10007\n Num:1\tFinal amount:10007\n")

# A failed read or write of a standard stream, through the program built with
# the seams' faults injected: exit 2, one message, nothing written after a
# failed write.
ledger_e2e(direct_read_fails direct_ledger_faults INPUT "5 6 0" STDERR_LINES 1 EXIT 2 OUTPUT
  "${open} Num:1\tFinal amount:10000\n")
set_tests_properties(e2e.direct_read_fails PROPERTIES ENVIRONMENT LEDGER_FAULTS=read:0)
ledger_e2e(direct_first_write_fails direct_ledger_faults INPUT "5 6 0" STDERR_LINES 1 EXIT 2 OUTPUT "")
set_tests_properties(e2e.direct_first_write_fails PROPERTIES ENVIRONMENT LEDGER_FAULTS=write:0)
