#!/bin/sh
# Prints the test times a new build folder starts from (tests/cmake/TestCosts*.txt), taken from
# the times a build folder's runs recorded: every test that took over MIN seconds on average,
# longest first, as "name 1 seconds". CTest starts the longest tests first from these in a new
# build folder.
#   tools/test_costs.sh BUILD_DIR [MIN] > tests/cmake/TestCosts.txt           (Release)
#   tools/test_costs.sh build-asan > tests/cmake/TestCosts-address.txt         (AddressSanitizer)
#   tools/test_costs.sh build-tsan > tests/cmake/TestCosts-thread.txt          (ThreadSanitizer)
# Run the build's tests (all, or the threaded ones for ThreadSanitizer) at least once first.
set -eu
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 BUILD_DIR [MIN_SECONDS]" >&2
  exit 2
fi
record="$1/Testing/Temporary/CTestCostData.txt"
min="${2:-3}"
if [ ! -f "$record" ]; then
  echo "$0: no recorded test times in $record (run ctest there first)" >&2
  exit 1
fi
# Records end at a line "---" (the failed tests follow); a line is "name runs seconds", and a
# name holding spaces cannot be read back by CTest, so such lines are left out.
awk -v min="$min" '
  $0 == "---" { exit }
  NF == 3 && $2 > 0 && $3 > min { printf "%s 1 %.1f\n", $1, $3 }
' "$record" | sort -t' ' -k3,3 -g -r
