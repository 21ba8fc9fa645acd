#!/usr/bin/env bash
# The Debian package on this machine: installs it with apt-get, runs the installed
# application from the PATH under Xvfb (test_installed.py), then removes it and checks
# that nothing of it is left; then a build of it against a release server of the test's
# own updates itself to the next release (test_self_update.py, root only). Needs root (or
# sudo) and a machine without ve-luna installed.
#   tests/package/test_package.sh [package]   (default: the newest build-package/ve-luna_*.deb)
set -euo pipefail
cd "$(dirname "$0")/../.."
deb=${1:-$(ls -t build-package/ve-luna_*.deb 2>/dev/null | head -n 1)}
[ -n "$deb" ] && [ -f "$deb" ] || { echo "package test: no package; run make package first" >&2; exit 1; }
deb=$(realpath "$deb")
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive

if dpkg-query -W -f='${Status}' ve-luna 2>/dev/null | grep -q 'install ok installed'; then
  echo "package test: ve-luna is already installed here; not touching it" >&2
  exit 1
fi
files=$(dpkg-deb -c "$deb" | awk '{print substr($6, 2)}' | grep -v '/$')

remove() { $SUDO apt-get remove --purge -y -qq ve-luna >/dev/null 2>&1 || true; }
trap remove EXIT

echo "== apt-get install $deb"
$SUDO apt-get install -y -qq "$deb" >/dev/null
dpkg-query -W -f='${Status} ${Version}\n' ve-luna

echo "== the installed application"
out=$(pwd)/build-package/test-output
VE_LUNA_E2E_OUT=$out /usr/bin/python3 tests/package/test_installed.py

echo "== apt-get remove --purge ve-luna"
trap - EXIT
$SUDO apt-get remove --purge -y -qq ve-luna >/dev/null
left=0
for f in $files /usr/lib/ve-luna /usr/share/doc/ve-luna; do
  if [ -e "$f" ] || [ -L "$f" ]; then echo "left behind: $f" >&2; left=1; fi
done
if dpkg-query -W ve-luna >/dev/null 2>&1 && dpkg-query -W -f='${Status}' ve-luna | grep -qv 'not-installed'; then
  echo "still known to dpkg: $(dpkg-query -W -f='${Status}' ve-luna)" >&2
  left=1
fi
[ "$left" -eq 0 ] || exit 1
echo "removed cleanly"

echo "== the installed package updates itself to the next release"
$SUDO /usr/bin/python3 tests/package/test_self_update.py
