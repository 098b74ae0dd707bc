#!/usr/bin/env bash
# Builds the device and driver tests with ThreadSanitizer and runs them: the
# job runner, its workers and the simulated instruments share threads.
set -euo pipefail
cd "$(dirname "$0")/.."

. scripts/jobs.sh
build=build/tsan
CXXFLAGS="-fsanitize=thread -g -O1" LDFLAGS="-fsanitize=thread" \
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKESTRIX_UI=OFF
cmake --build "$build" -j "$jobs" --target kestrix_device_tests kestrix_drivers_tests
for program in kestrix_device_tests kestrix_drivers_tests; do
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "$build/tests/$program"
done
