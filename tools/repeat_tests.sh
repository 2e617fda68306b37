#!/bin/sh
# Runs the tests of a GoogleTest filter again and again, several copies at once, each run in a
# process of its own (as CTest runs them), and prints how many runs passed: per copy, in all,
# and the longest stretch of passes in a row. The copies load the machine as a busy CI runner
# would; a test that passes only now and then shows up as a failed run, whose output is kept.
#
#   tools/repeat_tests.sh -f gtest-filter [-n runs] [-j copies] [-b build-dir] [-o out-dir]
#   tools/repeat_tests.sh --help
#
#   -f  the tests to run (a --gtest_filter pattern; required)
#   -n  runs of the filter by each copy, one after the other (default 50)
#   -j  copies running at once (default 8)
#   -b  build directory (default build)
#   -o  where the failed runs' output and the summary are kept (default a fresh folder below /tmp)
#
# Run it at a low priority beside other work: nice -n 19 tools/repeat_tests.sh ...
# Needs a display for the OpenGL tests: DISPLAY as set, else a virtual X server is started for
# the runs (tools/xvfb_fixture.sh) and stopped afterwards. Exit status 0 when every run passed,
# 1 when any failed, 2 on bad arguments or when no test program holds the filter's tests.
set -u
case "${1:-}" in
  --help|-h)
    sed -n '2,/^set -u$/p' "$0" | sed -e '/^set -u$/d' -e 's/^# \{0,1\}//'
    exit 0 ;;
esac
filter=
runs=50
copies=8
build=build
out=
while getopts f:n:j:b:o: option; do
  case $option in
    f) filter=$OPTARG ;;
    n) runs=$OPTARG ;;
    j) copies=$OPTARG ;;
    b) build=$OPTARG ;;
    o) out=$OPTARG ;;
    *) echo "usage: $0 -f filter [-n runs] [-j copies] [-b build-dir] [-o out-dir]" >&2
       exit 2 ;;
  esac
done
if [ -z "$filter" ]; then
  echo "usage: $0 -f filter [-n runs] [-j copies] [-b build-dir] [-o out-dir]" >&2
  exit 2
fi
here=$(dirname "$0")
. "$here/test_runs.sh"
check_run_counts
# The test program that holds the filter's tests (one program holds them all).
find_test_program "$build"/tests/*_tests "$build"/tests/*Test
tests=$("$binary" --gtest_list_tests --gtest_filter="$filter" | grep -c '^  ')
[ -n "$out" ] || out=$(mktemp -d /tmp/repeat_tests.XXXXXX)
mkdir -p "$out"

start_display

# Copy c runs the filter `runs` times in a row; each run's exit status is a line of
# copy-<c>.status ("<run> <status> <seconds>"), a failed run's output is kept in
# copy-<c>-run-<r>.log.
started=$(date +%s)
c=1
while [ "$c" -le "$copies" ]; do
  (
    r=1
    while [ "$r" -le "$runs" ]; do
      log=$out/copy-$c-run-$r.log
      from=$(date +%s)
      "$binary" --gtest_filter="$filter" >"$log" 2>&1
      status=$?
      echo "$r $status $(( $(date +%s) - from ))" >>"$out/copy-$c.status"
      [ "$status" -eq 0 ] && rm -f "$log"
      r=$((r + 1))
    done
  ) &
  c=$((c + 1))
done
wait
[ -n "$xvfb" ] && sh "$here/xvfb_fixture.sh" stop "$xvfb"

{
  echo "$binary --gtest_filter='$filter' ($tests tests): $runs runs by each of $copies copies" \
       "at once, $(( $(date +%s) - started )) s"
  c=1
  while [ "$c" -le "$copies" ]; do
    cat "$out/copy-$c.status" 2>/dev/null | awk -v copy="$c" '
      { ++n; seconds += $3; if ($2 == 0) { ++passed; ++row; if (row > longest) longest = row }
        else { row = 0; failed = failed " " $1 } }
      END { printf "copy %d: %d of %d runs passed, longest %d in a row, mean %.0f s a run%s\n",
                   copy, passed, n, longest, n ? seconds / n : 0,
                   failed == "" ? "" : ", failed runs:" failed }'
    c=$((c + 1))
  done
} >"$out/summary.txt"
cat "$out/copy-"*.status 2>/dev/null | awk -v runs="$runs" -v copies="$copies" '
  { ++n; if ($2 == 0) ++passed }
  END { printf "in all: %d of %d runs passed\n", passed, runs * copies }' >>"$out/summary.txt"
cat "$out/summary.txt"
ls "$out"/copy-*-run-*.log >/dev/null 2>&1 && echo "output of the failed runs: $out/copy-*-run-*.log"
# Every run of every copy recorded and passed.
[ "$(cat "$out/copy-"*.status 2>/dev/null | awk '$2 == 0' | wc -l)" -eq $((runs * copies)) ]
