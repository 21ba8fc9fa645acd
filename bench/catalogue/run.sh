#!/usr/bin/env bash
# Firmware catalogue benchmark: bench/catalogue/run.sh [BUILD_DIR] [RUNS]
# Any build tree of the application with the real page (VE_LUNA_UI=ON); use an optimised
# one without sanitizers (default: build/).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
cmake --build "$build" --target ve-luna >/dev/null
VE_LUNA_EXE="$build/ve-luna" exec /usr/bin/python3 "$here/run.py" --runs "${2:-3}"
