#!/bin/sh
# Registry figures with 500, 1000 and 2000 devices (or the sizes given), in the page's test
# environment (happy-dom): see registry.bench.js.
#   bench/registry/run.sh [N ...]
set -eu
repo=$(cd "$(dirname "$0")/../.." && pwd)
if [ $# -gt 0 ]; then VE_LUNA_BENCH_SIZES=$(echo "$@" | tr ' ' ','); export VE_LUNA_BENCH_SIZES; fi
cd "$repo" && exec ui/node_modules/.bin/vitest run --config bench/registry/vitest.config.mjs --silent=false
