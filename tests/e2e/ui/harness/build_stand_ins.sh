#!/bin/sh
# Builds the page with each stand-in host (this harness's demo host and the render
# bench's host), as screenshots.sh and bench/render/run.sh do: a stand-in that lacks an
# export the page imports from the real host fails the build here, not on the day
# someone wants a screenshot or a figure.
set -eu
repo=$(cd "$(dirname "$0")/../../../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
cd "$repo/ui"
VE_LUNA_HARNESS_OUT="$work/harness" npx vite build --logLevel error -c ../tests/e2e/ui/harness/vite.config.mjs
VE_LUNA_BENCH_OUT="$work/bench" npx vite build --logLevel error -c ../bench/render/vite.config.mjs
for out in harness bench; do
  [ -s "$work/$out/index.html" ] || { echo "no page built with the $out stand-in host" >&2; exit 1; }
done
echo "both stand-in hosts build"
