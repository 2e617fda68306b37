#!/bin/bash
# Builds the libFuzzer targets with clang and runs each one on its seed corpus.
#   tools/fuzz/run_fuzzers.sh [--seconds N] [--build-dir DIR] [--only NAME]
# CI runs every fuzzer for about 30 s from a fixed seed, so a run is repeatable; pass a larger
# --seconds for long runs. New inputs found during a run go to a scratch corpus in the build
# folder, never into the committed seeds.
set -euo pipefail
cd "$(dirname "$0")/../.."
SECONDS_PER_FUZZER=30
BUILD_DIR=build-fuzz
ONLY=""
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) SECONDS_PER_FUZZER="$2"; shift 2 ;;
    --build-dir) BUILD_DIR="$2"; shift 2 ;;
    --only) ONLY="$2"; shift 2 ;;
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

status=0
for source in fuzz/*Fuzzer.cpp; do
  name="$(basename "$source" .cpp)"
  if [ -n "$ONLY" ] && [ "$name" != "$ONLY" ]; then continue; fi
  seeds="fuzz/corpus/${name%Fuzzer}"
  scratch="$BUILD_DIR/corpus/$name"
  mkdir -p "$scratch"
  echo "--- $name (${SECONDS_PER_FUZZER}s)"
  if ! ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
      "$BUILD_DIR/fuzz/$name" -max_total_time="$SECONDS_PER_FUZZER" -seed=1 -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$BUILD_DIR/$name-" -print_final_stats=1 "$scratch" $( [ -d "$seeds" ] && echo "$seeds" ) \
      2>"$BUILD_DIR/$name.log"; then
    echo "FAILED: $name (see $BUILD_DIR/$name.log)"
    tail -40 "$BUILD_DIR/$name.log"
    status=1
  else
    grep -E '^stat::number_of_executed_units|^stat::average_exec_per_sec|cov:' "$BUILD_DIR/$name.log" | tail -3 || true
  fi
done
exit $status
