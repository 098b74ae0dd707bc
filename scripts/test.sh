#!/usr/bin/env bash
# Installs what is needed, checks the formatting, builds everything in Release
# with warnings as errors, runs the device and driver tests under
# ThreadSanitizer, runs each fuzz harness for a short while, and last builds
# everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs
# every test. Any failure, warning or sanitizer report fails the run.
# At most 8 jobs (KESTRIX_JOBS lowers it).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
. scripts/jobs.sh

# Formatting: every C++ source of the program, the tests and the benchmarks
# (the fixtures and fuzz seeds are other programs' files, not ours).
echo "checking the formatting"
find src tests bench \( -path tests/fixtures -o -path tests/fuzz/seeds \) -prune -o \
  -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.hpp' -o -name '*.c' \) -print0 |
  xargs -0 clang-format --dry-run --Werror

# Release build of the program, the tests and the benchmarks, warnings as
# errors. GCC 12 warns of overlapping copies inside its own std::string code
# (-Wrestrict) where there are none: that warning alone stays a warning.
rbuild=build/werror
cmake -S . -B "$rbuild" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRIX_BENCHMARKS=ON \
  -DCMAKE_CXX_FLAGS="-Werror -Wno-error=restrict" -DCMAKE_C_FLAGS="-Werror -Wno-error=restrict"
cmake --build "$rbuild" -j "$jobs"

# The device and driver tests once more under ThreadSanitizer.
KESTRIX_JOBS="$jobs" bash scripts/tsan.sh

# Fuzz harnesses: clang's libFuzzer, seeded with the fixtures.
fuzz_seconds=${KESTRIX_FUZZ_SECONDS:-10}
if ls tests/fuzz/fuzz_*.cpp >/dev/null 2>&1; then
  fbuild=build/fuzz
  CC=clang CXX=clang++ cmake -S . -B "$fbuild" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DKESTRIX_FUZZ=ON -DKESTRIX_TESTS=OFF -DKESTRIX_UI=OFF
  cmake --build "$fbuild" -j "$jobs"
  # Each harness runs on one core; several run side by side.
  fuzz_one() {
    harness=$1
    name=$(basename "$harness")
    corpus=$(mktemp -d)
    seeds=tests/fuzz/seeds/${name#fuzz_}
    [ -d "$seeds" ] && cp -r "$seeds"/. "$corpus"/ 2>/dev/null || true
    echo "fuzzing $name for ${fuzz_seconds}s"
    if ! "$harness" -max_total_time="$fuzz_seconds" -max_len=65536 -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=0 "$corpus" 2>"$corpus.log"; then
      echo "fuzzing $name failed:"
      tail -50 "$corpus.log"
      rm -rf "$corpus" "$corpus.log"
      return 1
    fi
    rm -rf "$corpus" "$corpus.log"
  }
  export -f fuzz_one
  export fuzz_seconds
  find "$fbuild"/tests/fuzz -maxdepth 1 -type f -name 'fuzz_*' -executable -print0 | sort -z |
    xargs -0 -n 1 -P "$jobs" bash -c 'fuzz_one "$1"' _
fi

# Every test with the address and undefined-behaviour sanitizers, last, so
# that the run closes with the test summary.
build=build/test
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKESTRIX_SANITIZE=ON -DKESTRIX_BENCHMARKS=ON
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300
