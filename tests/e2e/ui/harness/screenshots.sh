#!/bin/sh
# Looks at the page in headless Chromium with the demo host: builds the harness bundle,
# serves it and a stand-in device page on loopback, and writes one PNG per scene.
#   tests/e2e/ui/harness/screenshots.sh [output folder]   (default build-uiviews/screens)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../../../.." && pwd)
out=${1:-$repo/build-uiviews/screens}
work=$(mktemp -d)
mkdir -p "$out" "$work/device"
trap 'kill $page_pid $device_pid 2>/dev/null || true; rm -rf "$work"' EXIT INT TERM

(cd "$repo/ui" && VE_LUNA_HARNESS_OUT="$work/page" npx vite build --logLevel error -c ../tests/e2e/ui/harness/vite.config.mjs)
printf '<!DOCTYPE html><html><body style="font:20px sans-serif;background:#eef;margin:0;padding:24px"><h1>Bench Amp</h1><p>The device'"'"'s own web page.</p></body></html>' > "$work/device/index.html"

free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
page_port=$(free_port)
device_port=$(free_port)
/usr/bin/python3 -m http.server "$page_port" --bind 127.0.0.1 --directory "$work/page" >/dev/null 2>&1 & page_pid=$!
/usr/bin/python3 -m http.server "$device_port" --bind 127.0.0.1 --directory "$work/device" >/dev/null 2>&1 & device_pid=$!
sleep 1

# Real time through the DevTools protocol (virtual time catches transitions half-way).
shot() { # name query route [ms after load]
  CDP_SHOT="$out/$1.png" node "$repo/bench/render/cdp.mjs" "http://127.0.0.1:$page_port/?$2#$3" \
    "(window.__t ??= Date.now(), Date.now() - window.__t > ${4:-2500})" 60000 >/dev/null
  echo "$out/$1.png"
}

shot control "scene=control" /control
shot control-selected "scene=control&devicePort=$device_port" /control
shot conflict "scene=conflict" /control
shot update-running "scene=update&hold=1" /update
shot update-failed "scene=failed" /update 4000
shot update-conflict "scene=conflict" /update
shot not-found "scene=control" /nothing
