# Shared steps of the scripts that run a test filter many times (sourced, POSIX sh).

# Exits with 2 unless $runs and $copies are whole numbers of at least 1.
check_run_counts() {
  case "$runs$copies" in
    *[!0-9]*|'') echo "runs and copies are whole numbers" >&2; exit 2 ;;
  esac
  if [ "$runs" -lt 1 ] || [ "$copies" -lt 1 ]; then
    echo "runs and copies are at least 1" >&2
    exit 2
  fi
}

# Sets $binary to the first of the given test programs that holds tests matching $filter;
# exits with 2 when none does.
find_test_program() {
  binary=
  for candidate in "$@"; do
    [ -x "$candidate" ] || continue
    if "$candidate" --gtest_list_tests --gtest_filter="$filter" 2>/dev/null | grep -q '^  '; then
      binary=$candidate
      break
    fi
  done
  if [ -z "$binary" ]; then
    echo "no test program in $build/tests holds tests matching $filter (build first)" >&2
    exit 2
  fi
}

# Without a display, starts Xvfb under $out/xvfb (tools/xvfb_fixture.sh) and exports its
# DISPLAY; $xvfb names the fixture to stop afterwards, empty when none was started.
start_display() {
  xvfb=
  if [ -z "${DISPLAY:-}" ]; then
    xvfb=$out/xvfb
    sh "$here/xvfb_fixture.sh" start "$xvfb" >/dev/null
    if [ -s "$xvfb/display" ]; then
      DISPLAY=:$(cat "$xvfb/display")
      export DISPLAY
    fi
  fi
}
