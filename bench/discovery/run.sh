#!/usr/bin/env bash
# Discovery benchmark: bench/discovery/run.sh [BUILD_DIR] [IDLE_SECONDS]
# Any build tree; use an optimised one without sanitizers (default: build/).
# Needs root (ip netns) or user namespaces, Node.js with the simulator's packages, and
# Debian's python3-zeroconf as the reference.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
cmake --build "$build" --target ve-luna-discover >/dev/null
exec /usr/bin/python3 "$here/discovery_bench.py" "$build/ve-luna-discover" "${2:-30}"
