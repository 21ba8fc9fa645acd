#!/usr/bin/env bash
# The relay script as the Windows build writes it (PrintRelay.exe under Wine), checked
# with Node in a stand-in of the page's world.
#   relay-check.sh PREFIX PrintRelay.exe
set -euo pipefail
dir=$(cd "$(dirname "$0")" && pwd)
out=$(mktemp)
trap 'rm -f "$out"' EXIT
bash "$dir/../wine-null-display.sh" "$1" "$2" http://localhost:1430 >"$out"
node "$dir/relay-check.js" "$out"
