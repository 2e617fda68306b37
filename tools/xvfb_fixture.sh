#!/bin/sh
# Starts or stops the virtual X server that the OpenGL tests draw on.
#   xvfb_fixture.sh start <state-dir>   Xvfb picks a free display itself (-displayfd); the
#                                       display number and the server's pid go to <state-dir>.
#   xvfb_fixture.sh stop <state-dir>    ends that server (by its recorded pid) and clears the state.
set -u
action=$1
dir=$2
mkdir -p "$dir"
case "$action" in
  start)
    rm -f "$dir/display" "$dir/pid"
    if ! command -v Xvfb >/dev/null 2>&1; then
      echo "Xvfb not installed; OpenGL tests will find no display" >&2
      exit 0
    fi
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$dir/display.tmp" \
      >"$dir/xvfb.log" 2>&1 &
    echo $! >"$dir/pid"
    i=0
    while [ ! -s "$dir/display.tmp" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
    if [ ! -s "$dir/display.tmp" ]; then
      echo "Xvfb did not start" >&2
      cat "$dir/xvfb.log" >&2
      exit 1
    fi
    tr -d '\n' <"$dir/display.tmp" >"$dir/display"
    rm -f "$dir/display.tmp"
    echo "Xvfb on :$(cat "$dir/display")"
    ;;
  stop)
    if [ -s "$dir/pid" ]; then kill "$(cat "$dir/pid")" 2>/dev/null; fi
    rm -f "$dir/display" "$dir/pid" "$dir/display.tmp"
    ;;
esac
exit 0
