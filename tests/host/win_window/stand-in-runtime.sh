#!/usr/bin/env bash
# VE-LUNA.exe under Wine with a WebView2 runtime of our own (the stand-in loader's "page"
# mode): the window opens, the page's call from a frame of another origin is dropped, its
# own call is logged and answered, then the window closes as a user would. It must exit
# with status 0, the page's line once in VE-LUNA.log, and the window's state kept; the
# runtime's data folder is in the local application data, not the roaming one (the
# application makes it: the stand-in refuses one that is not there).
#   stand-in-runtime.sh PREFIX VE-LUNA.exe FakeLoaderFolder
set -euo pipefail
prefix=$1
exe=$2
fake=$3
export VE_LUNA_NO_DIALOGS=1 VE_LUNA_FAKE_WEBVIEW2=page
source "$(dirname "$0")/start-common.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$exe" "$work/VE-LUNA.exe"
cp "$fake/WebView2Loader.dll" "$work/"

rm -f "$app/logs/VE-LUNA.log" "$app/.window-state"
rm -rf "$app/WebView2" "$local_app/WebView2"

status=0
timeout 120 "${wine_run[@]}" "$work/VE-LUNA.exe" >"$work/out" 2>"$work/err" || status=$?
fail() {
  echo "FAIL: $*" >&2
  [ -f "$app/logs/VE-LUNA.log" ] && sed 's/^/  log: /' "$app/logs/VE-LUNA.log" >&2
  sed 's/^/  stderr: /' "$work/err" >&2
  exit 1
}
[ "$status" -eq 0 ] || fail "exit status $status, expected 0"
lines=$(grep -c "\[stand-in\]\[INFO\] stand-in page loaded" "$app/logs/VE-LUNA.log" || true)
[ "$lines" -eq 1 ] || fail "the page's line is in the log $lines times, expected once (the frame's call dropped)"
grep -F "bridge message dropped" "$app/logs/VE-LUNA.log" >/dev/null || fail "the frame's call was not reported as dropped"
grep -F '"main"' "$app/.window-state" >/dev/null 2>&1 || fail "no window state kept for \"main\""
[ -d "$local_app/WebView2" ] || fail "the runtime was not given $local_app/WebView2 as its data folder"
[ ! -e "$app/WebView2" ] || fail "the runtime's data folder is in the roaming application data"
echo "ok   stand-in runtime: exit 0, the page's call logged once, the frame's dropped, window state kept, browser data in the local folder"
