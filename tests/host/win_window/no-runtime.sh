#!/usr/bin/env bash
# VE-LUNA.exe under Wine, where no WebView2 runtime exists: in each case it must exit
# with status 1, write why into VE-LUNA.log in the roaming application data, show no box
# (VE_LUNA_NO_DIALOGS=1, so nothing waits) and not crash.
#   no-runtime.sh PREFIX VE-LUNA.exe FakeLoaderFolder Wrong32Dll
# PREFIX is the window tests' Wine prefix (wine-null-display.sh); CTest runs the start-up
# tests in it one at a time, so the log file read here is written by nothing else.
set -euo pipefail
prefix=$1
exe=$2
fake=$3
wrong32=$4
export VE_LUNA_NO_DIALOGS=1
source "$(dirname "$0")/start-common.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bare" "$work/with-loader" "$work/with-wrong-loader"
cp "$exe" "$work/bare/VE-LUNA.exe"
cp "$exe" "$work/with-loader/VE-LUNA.exe"
cp "$fake/WebView2Loader.dll" "$work/with-loader/"
cp "$exe" "$work/with-wrong-loader/VE-LUNA.exe"
cp "$wrong32" "$work/with-wrong-loader/WebView2Loader.dll"

log="$app/logs/VE-LUNA.log"

failures=0
check() {  # name folder mode expected-log-text [more text of the same line...]
  local name=$1 folder=$2 mode=$3 want=$4 status=0
  shift 4
  rm -f "$log"
  VE_LUNA_FAKE_WEBVIEW2=$mode timeout 120 "${wine_run[@]}" "$folder/VE-LUNA.exe" >"$work/out" 2>"$work/err" || status=$?
  local ok=1
  [ "$status" -eq 1 ] || { echo "FAIL $name: exit status $status, expected 1" >&2; ok=0; }
  local more
  if ! grep -F "[ERROR] $want" "$log" >/dev/null 2>&1; then
    echo "FAIL $name: no \"[ERROR] $want\" line in $log" >&2
    [ -f "$log" ] && sed 's/^/  log: /' "$log" >&2
    ok=0
  else
    for more in "$@"; do
      grep -F "[ERROR] $want" "$log" | grep -F -- "$more" >/dev/null ||
        { echo "FAIL $name: the line lacks \"$more\"" >&2; ok=0; }
    done
  fi
  if grep -Ei "unhandled (exception|page fault)|backtrace|assertion" "$work/err" >/dev/null; then
    echo "FAIL $name: the program crashed" >&2
    ok=0
  fi
  if [ "$ok" -eq 1 ]; then
    echo "ok   $name: exit 1, logged: $(grep -F "[ERROR] $want" "$log" | head -n 1)"
  else
    sed 's/^/  stderr: /' "$work/err" >&2
    failures=$((failures + 1))
  fi
}

# Without a loader the registry is asked, and this prefix has no runtime in it.
check "no loader, none installed" "$work/bare" absent "WebView2 runtime not found: no EBWebView value in the registry"
check "loader without runtime" "$work/with-loader" absent \
  "WebView2 runtime not found: WebView2Loader.dll beside the executable found none (0x80070002)"
# A loader for the wrong architecture is there, not missing.
check "32-bit loader" "$work/with-wrong-loader" absent "WebView2 runtime cannot be loaded: " \
  "it is not built for 64-bit (x64) Windows"
# A debugging port handed down in the environment is dropped before the loader looks.
export WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS=--remote-debugging-port=9222
check "runtime that fails to start" "$work/with-loader" broken \
  "WebView2 environment could not be created (runtime 120.0.0.0 stand-in): 0x8007139F"
[ "$failures" -eq 0 ]
