# Sourced by the build scripts: sets `jobs`, the number of parallel build and
# test jobs. KESTRIX_JOBS when given, else the processor count; never more
# than 8, so that a large machine shared by others is not taken whole.
jobs=${KESTRIX_JOBS:-$(nproc)}
if [ "$jobs" -gt 8 ]; then jobs=8; fi
if [ "$jobs" -lt 1 ]; then jobs=1; fi
