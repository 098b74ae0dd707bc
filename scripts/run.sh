#!/usr/bin/env bash
# Installs what is needed, builds the program, and runs its main job on the
# sample flight: an unattended command-line conversion of a real IGC flight
# into the flight-log web service's KML with its contest distances.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
. scripts/jobs.sh

build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRIX_TESTS=OFF
cmake --build "$build" -j "$jobs" --target kestrix

out=build/run
mkdir -p "$out"
install -m 0644 samples/free-flight.igc "$out/free-flight.igc"
rm -f "$out/free-flight.kml"
# IGC2KML reads NAME.igc and writes NAME.kml; /WIN=0 shows no window and no box.
"$build/kestrix" "/IGC2KML=$out/free-flight" /WIN=0
if [ -s "$out/free-flight.kml" ]; then
  echo "Written: $(realpath "$out/free-flight.kml")"
else
  echo "The conversion wrote no file." >&2
  exit 1
fi
