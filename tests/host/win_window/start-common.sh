# Sourced by the start-up tests: `prefix` is set; gives wine_run (runs a program under Wine
# in that prefix with the null display; a command, so `timeout` can run it too) and app
# (the application's folder in the prefix's roaming application data) and local_app (its
# folder in the local application data), with the prefix made if it is new.
wine_run=(bash "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/wine-null-display.sh" "$prefix")
"${wine_run[@]}" cmd /c exit 0 >/dev/null 2>&1 || true
roaming=$(ls -d "$prefix"/drive_c/users/*/AppData/Roaming 2>/dev/null | grep -v /Public/ | head -n 1)
[ -n "$roaming" ] || { echo "FAIL: no roaming application-data folder in $prefix" >&2; exit 1; }
app="$roaming/com.tessaly-audio.solaridge-control-center"
local_app="$(dirname "$roaming")/Local/com.tessaly-audio.solaridge-control-center"
