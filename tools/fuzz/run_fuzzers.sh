#!/bin/bash
# Builds the libFuzzer targets with clang and runs each one on its seed corpus.
#   tools/fuzz/run_fuzzers.sh [--seconds N] [--build-dir DIR] [--only NAME] [--jobs N]
# CI runs every fuzzer for about 30 s from a fixed seed, so a run is repeatable; pass a larger
# --seconds for long runs. New inputs found during a run go to a scratch corpus in the build
# folder, never into the committed seeds.
set -euo pipefail
cd "$(dirname "$0")/../.."
SECONDS_PER_FUZZER=30
BUILD_DIR=build-fuzz
ONLY=""
JOBS="$(nproc)"
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) SECONDS_PER_FUZZER="$2"; shift 2 ;;
    --build-dir) BUILD_DIR="$2"; shift 2 ;;
    --only) ONLY="$2"; shift 2 ;;
    --jobs) JOBS="$2"; shift 2 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done

if ! ls fuzz/*Fuzzer.cpp >/dev/null 2>&1; then
  echo "no fuzz targets"
  exit 0
fi

CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release \
  -DOKAAPI_BUILD_FUZZERS=ON -DOKAAPI_BUILD_TESTS=OFF -DOKAAPI_BUILD_TOOLS=OFF \
  -DOKAAPI_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)" --target okaapi_fuzzers

# Runs one fuzzer; its outcome goes to $BUILD_DIR/<name>.result (first line "ok" or "FAILED").
run_one() {
  local name="$1"
  local seeds="fuzz/corpus/${name%Fuzzer}"
  local scratch="$BUILD_DIR/corpus/$name"
  local log="$BUILD_DIR/$name.log"
  mkdir -p "$scratch"
  # A few header bytes may announce an image of up to the decoder's pixel limit (a 246-byte TGA
  # decodes to 14.7 megapixels), which takes seconds to decode under the fuzz build's
  # instrumentation when the cores are shared. The per-input limit stays well above that; a hang
  # still fails.
  if ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$PWD/tools/fuzz/lsan-suppressions.txt" UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
      "$BUILD_DIR/fuzz/$name" -max_total_time="$SECONDS_PER_FUZZER" -seed=1 -timeout=40 -rss_limit_mb=2048 \
      -artifact_prefix="$BUILD_DIR/$name-" -print_final_stats=1 "$scratch" $( [ -d "$seeds" ] && echo "$seeds" ) \
      2>"$log"; then
    { echo ok; grep -E '^stat::number_of_executed_units|^stat::average_exec_per_sec' "$log" || true
      grep -E 'cov:' "$log" | tail -1 || true; } >"$BUILD_DIR/$name.result"
  else
    { echo FAILED; tail -40 "$log"; } >"$BUILD_DIR/$name.result"
  fi
}

# The fuzzers run side by side, one per core; each keeps its own time budget.
names=()
for source in fuzz/*Fuzzer.cpp; do
  name="$(basename "$source" .cpp)"
  if [ -n "$ONLY" ] && [ "$name" != "$ONLY" ]; then continue; fi
  names+=("$name")
done
running=0
for name in "${names[@]}"; do
  if [ "$running" -ge "$JOBS" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  rm -f "$BUILD_DIR/$name.result"
  run_one "$name" &
  running=$((running + 1))
done
wait

status=0
for name in "${names[@]}"; do
  echo "--- $name (${SECONDS_PER_FUZZER}s)"
  if [ "$(head -n 1 "$BUILD_DIR/$name.result" 2>/dev/null)" != "ok" ]; then
    echo "FAILED: $name (see $BUILD_DIR/$name.log)"
    tail -n +2 "$BUILD_DIR/$name.result" 2>/dev/null || true
    status=1
  else
    tail -n +2 "$BUILD_DIR/$name.result"
  fi
done
exit $status
