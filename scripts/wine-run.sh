#!/usr/bin/env bash
# Runs a Windows program of the cross build under Debian's wine64, headless, in a
# throw-away prefix inside the build tree (created on first use, shared after that).
#   scripts/wine-run.sh program.exe [args...]
# VE_LUNA_WINEPREFIX overrides the prefix's folder.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
WINE=${VE_LUNA_WINE:-/usr/lib/wine/wine64}
[ -x "$WINE" ] || WINE=$(command -v wine64 || command -v wine || true)
[ -n "$WINE" ] || { echo "wine-run: wine64 is not installed (scripts/setup-windows.sh)" >&2; exit 127; }
WINESERVER=$(dirname "$WINE")/wineserver
[ -x "$WINESERVER" ] || WINESERVER=wineserver

export WINEPREFIX=${VE_LUNA_WINEPREFIX:-$here/build-windows/wine-prefix}
export WINEDEBUG=-all
export WINEARCH=win64
# No Mono or Gecko installers, no desktop integration, no display: nothing may ask. No
# debugger either: a crashing program must end (and its test fail), not wait in winedbg
# with the prefix's wineserver, and every lock that server inherited, held for good.
export WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=d;winedbg.exe=d"
unset DISPLAY WAYLAND_DISPLAY
# Wine refuses a prefix owned by another user; a fresh one is ours.
mkdir -p "$(dirname "$WINEPREFIX")"

if [ ! -f "$WINEPREFIX/.ve-luna-ready" ]; then
  (
    flock 9
    if [ ! -f "$WINEPREFIX/.ve-luna-ready" ]; then
      rm -rf "$WINEPREFIX"
      timeout 300 "$WINE" wineboot --init </dev/null >/dev/null 2>&1 9>&- || true
      timeout 120 "$WINESERVER" -w </dev/null >/dev/null 2>&1 || true
      [ -d "$WINEPREFIX/drive_c" ] || { echo "wine-run: wineboot did not create $WINEPREFIX" >&2; exit 1; }
      touch "$WINEPREFIX/.ve-luna-ready"
    fi
  ) 9>"$WINEPREFIX.lock"
fi

exec "$WINE" "$@" </dev/null
