#!/usr/bin/env bash
# Starts the application in the user's desktop session.
set -euo pipefail
build=${1:-build}
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "make run: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set)." >&2
  echo "Run it from a desktop session, or under Xvfb: xvfb-run -s '-screen 0 1280x800x24' make run" >&2
  exit 1
fi
exec "$build/ve-luna"
