#!/usr/bin/env bash
# Runs the Windows build's ve-luna-discover.exe under Wine with a Wine prefix of its own,
# so its wine server starts here, in the caller's network namespace (the server creates
# the sockets), and ends with it: on SIGTERM the server is stopped too.
#   tests/e2e/windows/wine-discover.sh build-windows/ve-luna-discover.exe
set -uo pipefail
here=$(cd "$(dirname "$0")/../../.." && pwd)
exe=$1
export VE_LUNA_WINEPREFIX=${VE_LUNA_E2E_WINEPREFIX:-$(dirname "$exe")/wine-prefix-e2e}
export WINEPREFIX=$VE_LUNA_WINEPREFIX
server=/usr/lib/wine/wineserver
[ -x "$server" ] || server=wineserver
# A server left from elsewhere would create the sockets in its own namespace.
"$server" -k 2>/dev/null
"$here/scripts/wine-run.sh" "$exe" &
pid=$!
stop() {
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  "$server" -k 2>/dev/null
  exit 0
}
trap stop TERM INT
wait "$pid"
status=$?
"$server" -k 2>/dev/null
exit "$status"
