#!/usr/bin/env bash
# Bridge benchmark: bench/bridge/run.sh [BUILD_DIR] [READS]
# Any build tree of the application; use an optimised one without sanitizers
# (default: build/).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
cmake --build "$build" --target ve-luna >/dev/null
exec /usr/bin/python3 "$here/bridge_bench.py" "$build" "${2:-7}"
