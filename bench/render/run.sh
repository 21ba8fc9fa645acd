#!/bin/sh
# Render timings of both views with 500 devices and of one progress report, in headless
# Chromium, with a plain DOM table and a plain text change in the same page as references.
#   bench/render/run.sh [devices]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
n=${1:-500}
work=$(mktemp -d)
trap 'kill $page_pid 2>/dev/null || true; rm -rf "$work"' EXIT INT TERM

(cd "$repo/ui" && VE_LUNA_BENCH_OUT="$work/page" npx vite build --logLevel error -c ../bench/render/vite.config.mjs)
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
/usr/bin/python3 -m http.server "$port" --bind 127.0.0.1 --directory "$work/page" >/dev/null 2>&1 & page_pid=$!
sleep 1

node "$here/cdp.mjs" "http://127.0.0.1:$port/?n=$n#/control" \
  "document.getElementById('bench-result')?.textContent" 120000 > "$work/result.json"

/usr/bin/python3 - "$work/result.json" <<'PY'
import json, sys
r = json.loads(open(sys.argv[1]).read())
print(f"devices: {r['devices']}")
print(f"reference: plain {r['devices']}-row table {r['referenceTableMs']:.1f} ms, plain text change {r['referenceTextMs']:.3f} ms")
print(f"update view, first entry (module load included): {r['updateFirstMs']:.1f} ms")
print(f"update view, re-entry: {r['updateMs']:.1f} ms  (x{r['renderRatioUpdate']:.1f} reference table)")
print(f"control view, re-entry: {r['controlMs']:.1f} ms  (x{r['renderRatioControl']:.1f} reference table)")
print("splits:", "; ".join(r.get("splits", [])))
print(f"one progress report: median {r['progressMedianMs']:.2f} ms, max {r['progressMaxMs']:.2f} ms  (x{r['progressRatio']:.1f} reference text change)")
PY
