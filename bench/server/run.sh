#!/usr/bin/env bash
# The asset server's idle keep-alive close beside its limit (the tests check that it
# closes, not when).
#   bench/server/run.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
cmake --build "$build" --target bench_idle_close >/dev/null
"$build/bench/bench_idle_close" 10 300
"$build/bench/bench_idle_close" 10 1000
