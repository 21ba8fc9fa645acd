#!/usr/bin/env bash
# VE-LUNA.exe under Wine with no WebView2Loader.dll beside it, finding the stand-in runtime
# the way it finds an installed Evergreen runtime: a versioned folder holding
# EBWebView\x64\EmbeddedBrowserWebView.dll, named by the EBWebView value of EdgeUpdate's
# ClientState key in the registry's 32-bit view, per machine or per user. Each case sets
# the registry and the stand-in's mode, starts the program once, and checks its exit
# status and its log; the failing ones show no box (VE_LUNA_NO_DIALOGS=1) but log what
# the box would have said.
#   installed-runtime.sh PREFIX VE-LUNA.exe StandInDll Wrong32Dll
set -euo pipefail
prefix=$1
exe=$2
standin=$3
wrong32=$4
export VE_LUNA_NO_DIALOGS=1
source "$(dirname "$0")/start-common.sh"
[ -f "$wrong32" ] || { echo "FAIL: no 32-bit DLL at $wrong32 (scripts/setup-windows.sh installs the i686 compiler)" >&2; exit 1; }

work=$(mktemp -d)
runtimes="$prefix/drive_c/ve-luna-runtimes"
trap 'rm -rf "$work" "$runtimes"' EXIT
cp "$exe" "$work/VE-LUNA.exe"
log="$app/logs/VE-LUNA.log"

# A runtime folder as the updater lays it out: <place>\<version>\EBWebView\x64\.
install() {  # place version dll
  mkdir -p "$runtimes/$1/$2/EBWebView/x64"
  cp "$3" "$runtimes/$1/$2/EBWebView/x64/EmbeddedBrowserWebView.dll"
}
install machine 120.0.2210.91 "$standin"
install user 121.0.0.0 "$standin"
install old 90.0.818.66 "$standin"
install wrong 120.0.0.0 "$wrong32"
win_runtimes='C:\ve-luna-runtimes'

state='SOFTWARE\Microsoft\EdgeUpdate\ClientState\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'
clients='SOFTWARE\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'
registry() {  # [HKLM=place\version[@pv]] [HKCU=place\version[@pv]]: pv is the version the
  # Clients key reports, the folder's by default; no argument leaves both empty
  local root
  for root in HKLM HKCU; do
    "${wine_run[@]}" reg delete "$root\\$state" /f /reg:32 >/dev/null 2>&1 || true
    "${wine_run[@]}" reg delete "$root\\$clients" /f /reg:32 >/dev/null 2>&1 || true
  done
  local entry
  for entry in "$@"; do
    root=${entry%%=*}
    local place=${entry#*=}
    local folder="$win_runtimes\\${place%@*}"
    local pv=${folder##*\\}
    [ "$place" = "${place%@*}" ] || pv=${place#*@}
    "${wine_run[@]}" reg add "$root\\$state" /v EBWebView /d "$folder" /f /reg:32 >/dev/null
    "${wine_run[@]}" reg add "$root\\$clients" /v pv /d "$pv" /f /reg:32 >/dev/null
  done
}

failures=0
# expect NAME MODE STATUS PAGE-LOADS TEXT...: each TEXT must be in the log (fixed strings).
expect() {
  local name=$1 mode=$2 want=$3 loads=$4 status=0 ok=1
  shift 4
  rm -f "$log"
  rm -rf "$local_app/WebView2"
  VE_LUNA_FAKE_WEBVIEW2=$mode timeout 180 "${wine_run[@]}" "$work/VE-LUNA.exe" >"$work/out" 2>"$work/err" || status=$?
  [ "$status" -eq "$want" ] || { echo "FAIL $name: exit status $status, expected $want" >&2; ok=0; }
  local text
  for text in "$@"; do
    grep -F -- "$text" "$log" >/dev/null 2>&1 || { echo "FAIL $name: no \"$text\" in the log" >&2; ok=0; }
  done
  local got
  got=$(grep -c "\[stand-in\]\[INFO\] stand-in page loaded" "$log" 2>/dev/null || true)
  [ "${got:-0}" -eq "$loads" ] || { echo "FAIL $name: the page loaded ${got:-0} times, expected $loads" >&2; ok=0; }
  if grep -Ei "unhandled (exception|page fault)|backtrace|assertion" "$work/err" >/dev/null; then
    echo "FAIL $name: the program crashed" >&2
    ok=0
  fi
  if [ "$ok" -eq 1 ]; then
    echo "ok   $name"
  else
    [ -f "$log" ] && sed 's/^/  log: /' "$log" >&2
    sed 's/^/  stderr: /' "$work/err" >&2
    failures=$((failures + 1))
  fi
}

# The machine's runtime comes before the user's. The variables that would steer the
# runtime elsewhere are cleared before it is asked (the stand-in refuses when one reaches
# it), and the data folder exists by then (it refuses a missing one too).
registry 'HKLM=machine\120.0.2210.91' 'HKCU=user\121.0.0.0'
WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS=--remote-debugging-port=9222 WEBVIEW2_BROWSER_EXECUTABLE_FOLDER='C:\elsewhere' \
  WEBVIEW2_USER_DATA_FOLDER='C:\elsewhere' WEBVIEW2_PIPE_FOR_SCRIPT_DEBUGGER=pipe WEBVIEW2_RELEASE_CHANNELS=0,1,2,3 \
  WEBVIEW2_CHANNEL_SEARCH_KIND=1 \
  expect "per machine, before the user's" page 0 1 \
  "[INFO] WebView2 runtime 120.0.2210.91 through the registry (installed for all users), folder $win_runtimes\\machine\\120.0.2210.91"

# The updater marks a removed runtime with the version 0.0.0.0, leaving its folder named.
registry 'HKLM=machine\120.0.2210.91@0.0.0.0' 'HKCU=user\121.0.0.0'
expect "per user (the machine's removed)" page 0 1 \
  "[INFO] WebView2 runtime 121.0.0.0 through the registry (installed for this user), folder $win_runtimes\\user\\121.0.0.0"

registry
expect "none" page 1 0 \
  "[ERROR] WebView2 runtime not found: no EBWebView value in the registry" \
  "told the user: VE-LUNA needs the Microsoft Edge WebView2 Runtime, which is not installed on this computer." \
  "Microsoft offers it as a free download"

registry 'HKLM=old\90.0.818.66'
expect "too old" page 1 0 \
  "[ERROR] WebView2 runtime 90.0.818.66 is older than the minimum 91.0.864.35" \
  "told the user: VE-LUNA needs version 91.0.864.35 or later of the Microsoft Edge WebView2 Runtime; this computer has version 90.0.818.66."

registry 'HKLM=wrong\120.0.0.0'
expect "32-bit DLL" page 1 0 \
  "[ERROR] WebView2 runtime cannot be loaded: $win_runtimes\\wrong\\120.0.0.0\\EBWebView\\x64\\EmbeddedBrowserWebView.dll: it is not built for 64-bit (x64) Windows" \
  "told the user: VE-LUNA cannot start: the file $win_runtimes\\wrong\\120.0.0.0\\EBWebView\\x64\\EmbeddedBrowserWebView.dll cannot be loaded"

# A runtime whose browser or renderer dies is started again, and the bridge answers the
# page's call once more; a second failure within a minute ends it.
registry 'HKLM=machine\120.0.2210.91'
expect "renderer exits" renderer-fails 0 2 \
  "[ERROR] the page's render process exited; loading the page again"
expect "browser exits" browser-fails 0 2 \
  "[ERROR] the web view's browser process exited; starting the web view again"
[ "$(grep -c "\[INFO\] WebView2 runtime 120.0.2210.91 through the registry" "$log" || true)" -eq 2 ] ||
  { echo "FAIL browser exits: the environment was not created a second time" >&2; failures=$((failures + 1)); }
expect "fails twice within a minute" fails-twice 1 2 \
  "[ERROR] the page's render process stopped responding, the second failure within a minute: giving up" \
  "told the user: VE-LUNA has to close: its web view (the Microsoft Edge WebView2 Runtime) failed twice within a minute."

# Last, as it waits the whole 30 s.
expect "no answer" silent 1 0 \
  "[ERROR] WebView2 runtime 120.0.2210.91 did not answer within 30 s" \
  "told the user: VE-LUNA cannot start: the Microsoft Edge WebView2 Runtime has not answered within 30 seconds."

[ "$failures" -eq 0 ]
