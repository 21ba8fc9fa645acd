#!/usr/bin/env bash
# Every benchmark in one invocation and one table of figures, targets and results:
#   bench/report/run.sh [BUILD_DIR] [BENCH ...]
# BUILD_DIR: an optimised tree without sanitizers, with the page built in (VE_LUNA_UI=ON);
# default build-report/, else build/ (configured as RelWithDebInfo when missing).
# BENCH: only these (startup bridge catalogue discovery upload update idle render).
# Each bench's own output: BUILD_DIR/bench-report/NAME.log; the table also in table.md.
# Needs root or user namespaces (discovery, render), Xvfb and Node.js.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
if [ $# -gt 0 ]; then
  build=$1
  shift
elif [ -d "$root/build-report" ]; then
  build=$root/build-report
else
  build=$root/build
fi
if [ ! -f "$build/build.ninja" ] && [ ! -f "$build/Makefile" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVE_LUNA_UI=ON >/dev/null
fi
cache=$build/CMakeCache.txt
if grep -q '^VE_LUNA_SANITIZE:BOOL=ON' "$cache" || grep -q '^VE_LUNA_UI:BOOL=OFF' "$cache" ||
   grep -Eq '^CMAKE_BUILD_TYPE:STRING=(Debug)?$' "$cache"; then
  echo "bench/report: $build is sanitized, a debug tree or without the page; figures will not be representative" >&2
fi
build=$(cd "$build" && pwd)
logs=$build/bench-report
mkdir -p "$logs"
echo "building ve-luna, ve-luna-discover and the bench targets in $build (log: $logs/build.log)"
if ! cmake --build "$build" -j 2 --target ve-luna ve-luna-discover bench_startup_bare bench_upload bench_update_download >"$logs/build.log" 2>&1; then
  echo "bench/report: the build failed; see $logs/build.log" >&2
  tail -20 "$logs/build.log" >&2
  exit 1
fi
exec /usr/bin/python3 "$here/report.py" "$build" "$logs" "$@"
