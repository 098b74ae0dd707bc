#!/usr/bin/env bash
# Installs what is needed, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, runs every test, then runs each fuzz harness for
# a short while. Any failure or sanitizer report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
build=build/test
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKESTRIX_SANITIZE=ON -DKESTRIX_BENCHMARKS=ON
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300

# The device and driver tests once more under ThreadSanitizer.
KESTRIX_JOBS="$jobs" bash scripts/tsan.sh

# Fuzz harnesses: clang's libFuzzer, seeded with the fixtures.
fuzz_seconds=${KESTRIX_FUZZ_SECONDS:-15}
if ls tests/fuzz/fuzz_*.cpp >/dev/null 2>&1; then
  fbuild=build/fuzz
  CC=clang CXX=clang++ cmake -S . -B "$fbuild" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DKESTRIX_FUZZ=ON -DKESTRIX_TESTS=OFF -DKESTRIX_UI=OFF
  cmake --build "$fbuild" -j "$jobs"
  for harness in "$fbuild"/tests/fuzz/fuzz_*; do
    [ -x "$harness" ] || continue
    name=$(basename "$harness")
    corpus=$(mktemp -d)
    seeds=tests/fuzz/seeds/${name#fuzz_}
    [ -d "$seeds" ] && cp -r "$seeds"/. "$corpus"/ 2>/dev/null || true
    echo "fuzzing $name for ${fuzz_seconds}s"
    "$harness" -max_total_time="$fuzz_seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=0 "$corpus" 2>"$corpus.log" || { tail -50 "$corpus.log"; exit 1; }
    rm -rf "$corpus" "$corpus.log"
  done
fi
