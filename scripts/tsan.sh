#!/usr/bin/env bash
# Builds the core, device, driver, command and automation tests with ThreadSanitizer
# and runs them: the job runner, its workers, the simulated instruments, the
# notify sender and the core's shared state (settings, debug buffer) share
# threads. Of the analysis tests, those of the optimisers' threads and halts.
set -euo pipefail
cd "$(dirname "$0")/.."

. scripts/jobs.sh
build=build/tsan
CXXFLAGS="-fsanitize=thread -g -O1" LDFLAGS="-fsanitize=thread" \
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKESTRIX_UI=OFF
cmake --build "$build" -j "$jobs" --target kestrix_core_tests kestrix_device_tests kestrix_drivers_tests kestrix_commands_tests \
  kestrix_automation_tests kestrix_analysis_tests
# Every program runs in as many shards side by side as there are jobs.
logs=$(mktemp -d)
for program in kestrix_core_tests kestrix_device_tests kestrix_drivers_tests kestrix_commands_tests \
  kestrix_automation_tests; do
  pids=()
  for ((shard = 0; shard < jobs; shard++)); do
    GTEST_TOTAL_SHARDS=$jobs GTEST_SHARD_INDEX=$shard \
      TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
      "$build/tests/$program" >"$logs/$program.$shard.log" 2>&1 &
    pids+=($!)
  done
  failed=0
  for ((shard = 0; shard < jobs; shard++)); do
    if ! wait "${pids[$shard]}"; then
      echo "$program, shard $shard of $jobs, failed under ThreadSanitizer:"
      tail -80 "$logs/$program.$shard.log"
      failed=1
    fi
  done
  [ "$failed" = 0 ] || { rm -rf "$logs"; exit 1; }
  grep -h "^\[  PASSED  \]" "$logs/$program".*.log | awk -v p="$program" '{n += $4} END {print p ": " n " tests passed"}'
done
rm -rf "$logs"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "$build/tests/kestrix_analysis_tests" \
  --gtest_filter='OlcWorker.Halt*:OptimiserRun.Halt*:OptimiserRun.ThreadCount*'
