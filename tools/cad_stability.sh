#!/bin/sh
# Runs the CAD accuracy suite several times on the same input and prints, per object and
# sequence, the lowest, median and highest share of frames right over all runs, and the worst
# run, so that the spread of the runs can be read off.
#
# By default the suite runs as in the test gate: repeatable (detector inline, the tracker's
# particle noise seeded, frames fed one after the other), so every suite run prints the same
# figures whatever the load and the spread is nil. With -p the runs are paced like a live camera
# (the tests see CAD_PACED: frames at 30 per second, the detector on its own thread, noise from
# the random device), and the spread shows what the detector's thread and the load bring; the
# tests then print their figures without checking their bounds, and -t is the check.
#
#   tools/cad_stability.sh [-p] [-n runs] [-j copies] [-b build-dir] [-f gtest-filter]
#                          [-o out-dir] [-t threshold-percent]
#   tools/cad_stability.sh --help
#
#   -p  paced runs (CAD_PACED=1 in the tests' environment)
#   -n  suite runs in all (default 5); each suite run holds the test's own repeats (3 each)
#   -j  suite runs at once, to add load (default 1)
#   -b  build directory (default build)
#   -f  test filter (default *CADTargetAccuracy*)
#   -o  where the runs' output is kept (default a fresh folder below /tmp)
#   -t  least share right of the worst run on the orbit and the still view (default 85)
#
# Needs a display for the OpenGL tests: DISPLAY as set, else a virtual X server is started
# for the runs (tools/xvfb_fixture.sh) and stopped afterwards. Exit status 0 when every
# object's worst orbit and still-view run reaches the threshold and every suite run passed,
# 1 otherwise, 2 on bad arguments.
set -u
case "${1:-}" in
  --help|-h)
    sed -n '2,/^set -u$/p' "$0" | sed -e '/^set -u$/d' -e 's/^# \{0,1\}//'
    exit 0 ;;
esac
paced=
runs=5
copies=1
build=build
filter='*CADTargetAccuracy*'
out=
threshold=85
while getopts pn:j:b:f:o:t: option; do
  case $option in
    p) paced=1 ;;
    n) runs=$OPTARG ;;
    j) copies=$OPTARG ;;
    b) build=$OPTARG ;;
    f) filter=$OPTARG ;;
    o) out=$OPTARG ;;
    t) threshold=$OPTARG ;;
    *) echo "usage: $0 [-p] [-n runs] [-j copies] [-b build-dir] [-f filter] [-o out-dir] [-t percent]" >&2
       exit 2 ;;
  esac
done
here=$(dirname "$0")
. "$here/test_runs.sh"
check_run_counts
# The test program that holds the filter's tests (their labels decide which one it is).
find_test_program "$build"/tests/*_tests
if [ -n "$paced" ]; then
  CAD_PACED=1
  export CAD_PACED
fi
[ -n "$out" ] || out=$(mktemp -d /tmp/cad_stability.XXXXXX)
mkdir -p "$out"

start_display

# Suite runs 1 .. runs, `copies` at a time; each run's output in run-<k>.log, its exit status
# in run-<k>.status.
k=1
while [ "$k" -le "$runs" ]; do
  batch=0
  while [ "$batch" -lt "$copies" ] && [ "$k" -le "$runs" ]; do
    ( "$binary" --gtest_filter="$filter" >"$out/run-$k.log" 2>&1
      echo $? >"$out/run-$k.status" ) &
    k=$((k + 1))
    batch=$((batch + 1))
  done
  wait
done
[ -n "$xvfb" ] && sh "$here/xvfb_fixture.sh" stop "$xvfb"

echo "CAD accuracy: $runs ${paced:+paced }suite runs ($copies at once), output in $out"
failed=0
k=1
while [ "$k" -le "$runs" ]; do
  status=$(cat "$out/run-$k.status" 2>/dev/null || echo "?")
  if [ "$status" != 0 ]; then
    echo "suite run $k exited with $status"
    failed=1
  fi
  k=$((k + 1))
done

# The test prints one line per repeat:
#   <object> orbit run <r>: <right> of <frames> visible frames right (...)
#   <object> still run <r>: ...
#   <object> fast turn run <r>: <right> of <frames> turning frames right (...)
k=1
while [ "$k" -le "$runs" ]; do
  sed -n -e "s/^\([a-z0-9]*\) \(orbit\|still\) run \([0-9]*\): \([0-9]*\) of \([0-9]*\) visible frames right (\([0-9]*\) reported, first right \(-\?[0-9]*\)).*/\1 \2 $k.\3 \4 \5 \7/p" \
         -e "s/^\([a-z0-9]*\) fast turn run \([0-9]*\): \([0-9]*\) of \([0-9]*\) turning frames right (first right \(-\?[0-9]*\)).*/\1 turn $k.\2 \3 \4 \5/p" \
         "$out/run-$k.log"
  k=$((k + 1))
done | sort -k1,1 -k2,2 -k3,3n | awk -v threshold="$threshold" -v failed="$failed" '
  # Fields: object sequence run right frames firstRight.
  {
    key = $1 " " $2
    if (!(key in count)) order[++keys] = key
    n = ++count[key]
    share[key, n] = 100.0 * $4 / $5
    if (!(key in worst) || share[key, n] < worst[key]) {
      worst[key] = share[key, n]; worstRun[key] = $3; worstRight[key] = $4 " of " $5
      worstFirst[key] = $6
    }
  }
  END {
    printf "%-12s %-6s %5s %7s %7s %7s  %s\n", "object", "seq", "runs", "min%", "median%",
           "max%", "worst run (suite.repeat: frames right, first right frame)"
    bad = 0
    for (i = 1; i <= keys; ++i) {
      key = order[i]; n = count[key]
      for (a = 1; a <= n; ++a) v[a] = share[key, a]
      for (a = 2; a <= n; ++a) {
        x = v[a]
        for (b = a - 1; b >= 1 && v[b] > x; --b) v[b + 1] = v[b]
        v[b + 1] = x
      }
      median = n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
      split(key, part, " ")
      mark = ""
      if (part[2] != "turn" && v[1] < threshold) { mark = "  below " threshold " %"; bad = 1 }
      printf "%-12s %-6s %5d %7.1f %7.1f %7.1f  %s: %s, first %s%s\n", part[1], part[2], n, v[1],
             median, v[n], worstRun[key], worstRight[key], worstFirst[key], mark
    }
    if (keys == 0) { print "no figures found in the output"; bad = 1 }
    exit bad || failed
  }'
