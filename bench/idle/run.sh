#!/usr/bin/env bash
# Idle CPU of the whole application with 250 devices listed: bench/idle/run.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
cmake --build "$build" --target ve-luna >/dev/null
exec /usr/bin/python3 "$here/idle_bench.py" "$build/ve-luna" "${2:-30}"
