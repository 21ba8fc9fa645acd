#!/usr/bin/env bash
# Start-up benchmark: bench/startup/run.sh [BUILD_DIR] [RUNS] [SETTING_RUNS]
# BUILD_DIR must be configured with VE_LUNA_UI=ON (default: build/).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
cmake --build "$build" --target ve-luna bench_startup_bare >/dev/null
exec /usr/bin/python3 "$here/startup_bench.py" "$build" "${2:-15}" "${3:-3}"
