#!/usr/bin/env bash
# `make demo`: the application beside a simulated fleet of devices, each on a network
# namespace of its own joined by a bridge, so a new user sees devices without hardware
# and nothing reaches a real network. Everything is torn down when the window closes,
# on Ctrl-C, or after DEMO_SECONDS seconds when that is set.
#
#   tools/devsim/demo.sh [BUILD_DIR]     (the Makefile passes $(BUILD))
#   DEMO_SCENARIO=FILE   another scenario (default tools/devsim/scenarios/demo.json)
#   DEMO_SECONDS=N       stop by itself after N seconds
#
# With a display (DISPLAY or WAYLAND_DISPLAY) the window opens there. Without one the
# application runs under an Xvfb of its own and a screenshot is written to
# BUILD_DIR/demo-screenshot.png once the devices are listed.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"
build=${1:-build}
exe=$build/ve-luna
scenario=${DEMO_SCENARIO:-tools/devsim/scenarios/demo.json}

if [ "${VL_DEMO_INNER:-}" != 1 ]; then
  [ -x "$exe" ] || { echo "make demo: $exe is missing; run make build first" >&2; exit 1; }
  [ -d tools/devsim/node_modules/@homebridge/ciao ] || { echo "make demo: simulator packages missing; run make setup" >&2; exit 1; }
  export VL_DEMO_INNER=1
  # Namespace 0 holds the application, namespace 1 the devices.
  exec /usr/bin/python3 tools/netns/netns.py run -n 2 -- bash "${BASH_SOURCE[0]}" "$build"
fi

work=$(mktemp -d /tmp/ve-luna-demo.XXXXXX)
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

in_devices() { ip netns exec "$VL_NS_1" "$@"; }
in_app() { ip netns exec "$VL_NS_0" "$@"; }

in_devices node tools/devsim/devsim.js --scenario "$scenario" --assign eth0 \
  --record "$work/record.jsonl" --control "$work/control.sock" \
  >"$work/devsim.out" 2>"$work/devsim.err" </dev/null &
pids+=($!)
for _ in $(seq 1 300); do
  grep -q '"event":"ready"' "$work/devsim.out" 2>/dev/null && break
  if ! kill -0 "${pids[0]}" 2>/dev/null; then
    echo "make demo: the device simulator did not start:" >&2
    cat "$work/devsim.err" >&2
    exit 1
  fi
  sleep 0.1
done
grep -q '"event":"ready"' "$work/devsim.out" || { echo "make demo: simulator not ready" >&2; cat "$work/devsim.err" >&2; exit 1; }
count=$(sed -n 's/.*"devices":\([0-9]*\).*/\1/p' "$work/devsim.out" | head -1)
echo "demo: $count simulated devices announced on a private network ($scenario)."
echo "demo: steer them while it runs, e.g.  node tools/devsim/devsim-ctl.js $work/control.sock '{\"cmd\":\"list\"}'"
echo "demo:   (leave / vanish / announce / set / stats: see tools/devsim/README.md)"

app_env=(env ZPR_LOG_LEVEL="${ZPR_LOG_LEVEL:-info}")
use_own_x=0
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  use_own_x=1
elif [ -z "${WAYLAND_DISPLAY:-}" ] && [[ "$DISPLAY" != :* && "$DISPLAY" != unix:* && "$DISPLAY" != /* ]]; then
  # A display reached over TCP (ssh -X gives localhost:10) lies outside the private network.
  echo "demo: DISPLAY=$DISPLAY is reached over the network, which the demo's private network cannot do; using an X server of its own"
  use_own_x=1
  unset DISPLAY
fi
if [ "$use_own_x" = 1 ]; then
  # No desktop: an X server of the application's own, inside its namespace.
  in_app Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp -noreset >"$work/xvfb.display" 2>"$work/xvfb.err" &
  pids+=($!)
  for _ in $(seq 1 100); do [ -s "$work/xvfb.display" ] && break; sleep 0.1; done
  [ -s "$work/xvfb.display" ] || { echo "make demo: Xvfb did not start" >&2; cat "$work/xvfb.err" >&2; exit 1; }
  disp=":$(head -1 "$work/xvfb.display")"
  app_env+=(DISPLAY="$disp" GDK_BACKEND=x11)
  headless=1
  echo "demo: no display here; the window runs under Xvfb and a screenshot goes to $build/demo-screenshot.png"
else
  headless=0
fi

in_app "${app_env[@]}" "$exe" >"$work/app.log" 2>&1 &
app=$!
pids+=($app)
echo "demo: application started (log: $work/app.log while it runs). Close the window or press Ctrl-C to end."

start=$(date +%s)
shot_done=0
while kill -0 "$app" 2>/dev/null; do
  now=$(date +%s)
  if [ "$headless" = 1 ] && [ "$shot_done" = 0 ] && [ $((now - start)) -ge 8 ]; then
    if in_app import -display "$disp" -window root "$build/demo-screenshot.png" 2>/dev/null; then
      echo "demo: screenshot written to $build/demo-screenshot.png"
    fi
    shot_done=1
  fi
  if [ -n "${DEMO_SECONDS:-}" ] && [ $((now - start)) -ge "$DEMO_SECONDS" ]; then
    echo "demo: $DEMO_SECONDS s are up"
    break
  fi
  sleep 0.5
done
if ! kill -0 "$app" 2>/dev/null; then
  status=0
  wait "$app" || status=$?
  if [ "$status" != 0 ]; then
    echo "demo: the application ended with status $status; its last lines:"
    tail -5 "$work/app.log"
  fi
fi
