#!/bin/sh
# Draws the main window holding a flight downloaded from a simulated
# receiver, on Qt's offscreen platform (no display needed), into
# docs/main-window.png.
#   scripts/screenshot.sh [build folder]
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$here/build"}
if [ ! -x "$build/tests/kestrix_ui_tests" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
  cmake --build "$build" -j4 --target kestrix_ui_tests
fi
mkdir -p "$here/docs"
QT_QPA_PLATFORM=offscreen KESTRIX_SCREENSHOT="$here/docs/main-window.png" \
  "$build/tests/kestrix_ui_tests" --gtest_filter=Screenshot.MainWindowWithADownloadedTrack
echo "written: $here/docs/main-window.png"
