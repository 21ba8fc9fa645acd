#!/usr/bin/env bash
# Runs a Windows program like scripts/wine-run.sh, but in a prefix of its own whose
# display is Wine's null driver: windows can be created and sized without any X server.
#   wine-null-display.sh PREFIX program.exe [args...]
set -euo pipefail
here=$(cd "$(dirname "$0")/../../.." && pwd)
export VE_LUNA_WINEPREFIX=$1
shift
if [ ! -f "$VE_LUNA_WINEPREFIX.null-display" ]; then
  mkdir -p "$(dirname "$VE_LUNA_WINEPREFIX")"
  (
    flock 8
    if [ ! -f "$VE_LUNA_WINEPREFIX.null-display" ]; then
      # Not on fd 8: the wineserver this starts outlives the call and would hold the lock.
      bash "$here/scripts/wine-run.sh" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1 8>&-
      touch "$VE_LUNA_WINEPREFIX.null-display"
    fi
  ) 8>"$VE_LUNA_WINEPREFIX.null-display.lock"
fi
exec bash "$here/scripts/wine-run.sh" "$@"
