# branch_ledger: the table before and after the transactions, nothing between.
set(head "Initail Account:\n")
set(rule "----------------------------------------\n")

ledger_e2e(branch_example branch_ledger
  INPUT "2\n1 100\n2 200\n1 50\n2 -30\n1 -20\n1 0\n" OUTPUT
  "${head}Number:1\tBalance:100\nNumber:2\tBalance:200\n${rule}Number:1\tBalance:130\nNumber:2\tBalance:170\n${rule}")
ledger_e2e(branch_out_of_order_in_number_order branch_ledger
  INPUT "3  3 30  1 10  2 20  0 0" OUTPUT
  "${head}Number:1\tBalance:10\nNumber:2\tBalance:20\nNumber:3\tBalance:30\n${rule}Number:1\tBalance:10\nNumber:2\tBalance:20\nNumber:3\tBalance:30\n${rule}")
ledger_e2e(branch_no_accounts branch_ledger INPUT "0\n7 0\n" OUTPUT "${head}${rule}${rule}")
ledger_e2e(branch_negative_balances branch_ledger INPUT "1 1 -5 1 -2147483648 1 0" OUTPUT
  "${head}Number:1\tBalance:-5\n${rule}Number:1\tBalance:-2147483653\n${rule}")
ledger_e2e(branch_past_32_bits branch_ledger INPUT "1 1 2147483647 1 1 1 0" OUTPUT
  "${head}Number:1\tBalance:2147483647\n${rule}Number:1\tBalance:2147483648\n${rule}")
ledger_e2e(branch_terminating_pair_names_no_account branch_ledger INPUT "1 1 5 1 5 -99 0 1 x" OUTPUT
  "${head}Number:1\tBalance:5\n${rule}Number:1\tBalance:10\n${rule}")

# Refused while loading: nothing on stdout.
foreach(refused
    "empty=" "count_bad_token=1.5 1 1 0 0" "count_negative=-1 0 0"
    "count_too_large_to_allocate=2000000000 1 1 0 0"
    "record_truncated=2 1 10 2" "record_bad_balance=1 1 ten 0 0"
    "record_number_zero=1 0 10 0 0" "record_number_past_count=2 1 10 3 30 0 0"
    "record_number_negative=1 -1 10 0 0" "record_number_twice=2 1 10 1 20 0 0")
  string(FIND "${refused}" "=" eq)
  string(SUBSTRING "${refused}" 0 ${eq} case)
  math(EXPR from "${eq} + 1")
  string(SUBSTRING "${refused}" ${from} -1 input)
  ledger_e2e(branch_refuses_${case} branch_ledger INPUT "${input}" OUTPUT "" STDERR_LINES 1 EXIT 1)
endforeach()
# The sanitizers' allocators abort on a refused allocation unless told not to.
set_tests_properties(e2e.branch_refuses_count_too_large_to_allocate PROPERTIES ENVIRONMENT_MODIFICATION
  "ASAN_OPTIONS=string_append::allocator_may_return_null=1;TSAN_OPTIONS=string_append::allocator_may_return_null=1")

# Bad transactions: the started workers still finish before the final block.
ledger_e2e(branch_transaction_names_no_account branch_ledger INPUT "2 1 100 2 200 1 50 3 7 2 1 0 0"
  STDERR_LINES 1 EXIT 1 OUTPUT
  "${head}Number:1\tBalance:100\nNumber:2\tBalance:200\n${rule}Number:1\tBalance:150\nNumber:2\tBalance:200\n${rule}")
ledger_e2e(branch_transaction_bad_token branch_ledger INPUT "1 1 100 1 -1 1 1.5 1 1 0 0"
  STDERR_LINES 1 EXIT 1 OUTPUT
  "${head}Number:1\tBalance:100\n${rule}Number:1\tBalance:99\n${rule}")
ledger_e2e(branch_transaction_truncated branch_ledger INPUT "1 1 100 1 -1 1"
  STDERR_LINES 1 EXIT 1 OUTPUT
  "${head}Number:1\tBalance:100\n${rule}Number:1\tBalance:99\n${rule}")
ledger_e2e(branch_no_transactions_section branch_ledger INPUT "1 1 100"
  STDERR_LINES 1 EXIT 1 OUTPUT
  "${head}Number:1\tBalance:100\n${rule}Number:1\tBalance:100\n${rule}")

# Paths that only a fault of the thread layer reaches, through the program
# built with the faults injected.
set(six "1 1 0  1 1 1 1 1 1 1 1 1 1 1 1 0 0")
ledger_e2e(branch_failed_wait_for_a_slot branch_ledger_faults INPUT "${six}" EXIT 255 OUTPUT
  "${head}Number:1\tBalance:0\n${rule}-1Error\n")
set_tests_properties(e2e.branch_failed_wait_for_a_slot PROPERTIES ENVIRONMENT LEDGER_FAULTS=wait:0)
ledger_e2e(branch_worker_not_started branch_ledger_faults INPUT "${six}" STDERR_LINES 1 EXIT 2 OUTPUT
  "${head}Number:1\tBalance:0\n${rule}Number:1\tBalance:2\n${rule}")
set_tests_properties(e2e.branch_worker_not_started PROPERTIES ENVIRONMENT LEDGER_FAULTS=create:2)
ledger_e2e(branch_final_wait_fails_twice branch_ledger_faults INPUT "1 1 0 1 1 1 0" STDERR_LINES 1 EXIT 2 OUTPUT
  "${head}Number:1\tBalance:0\n${rule}")
set_tests_properties(e2e.branch_final_wait_fails_twice PROPERTIES ENVIRONMENT LEDGER_FAULTS=wait:0,wait:1)
