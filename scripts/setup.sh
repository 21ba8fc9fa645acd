#!/usr/bin/env bash
# Installs what building, running and testing need. Idempotent and quiet when
# everything is already present, so `make run` and `make test` can call it every time.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential cmake ninja-build pkg-config git curl ca-certificates
  clang libclang-rt-14-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver
  nlohmann-json3-dev libcurl4-openssl-dev libbrotli-dev
  libsodium-dev zlib1g-dev libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth x11-utils xdotool imagemagick
  iproute2 avahi-daemon avahi-utils python3-zeroconf python3-selenium
  minisign wrk procps psmisc
)

# `make package` alone needs the package tools and checkers; `make bench` alone needs nginx,
# the bridge bench's reference server (it runs its own on a loopback port; the system's
# service is not wanted, see below).
if [ "${1:-}" = "--package" ]; then PACKAGES+=(dpkg-dev lintian desktop-file-utils); fi
if [ "${1:-}" = "--bench" ]; then PACKAGES+=(nginx-light); fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Node.js may come from elsewhere than Debian (with its own npm); only add Debian's when absent.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)
if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  # Another install (a second checkout being set up) may hold the lock: wait for it, do not fail.
  for try in 1 2 3 4 5 6 7 8 9 10; do
    $SUDO apt-get -o DPkg::Lock::Timeout=900 update -qq && break
    [ "$try" -lt 10 ] || exit 1
    sleep 15
  done
  $SUDO apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  # Installing nginx starts Debian's site on port 80 where services may start: a bench
  # should not leave a web server behind, so the service installed just now is stopped.
  if [[ " ${missing[*]} " == *" nginx-light "* ]] && command -v systemctl >/dev/null 2>&1; then
    $SUDO systemctl disable --now nginx >/dev/null 2>&1 || true
  fi
fi

# Front-end packages, exactly as locked. Re-run only when the lock file changed.
npm_ci() {
  local dir=$1
  [ -f "$dir/package-lock.json" ] || return 0
  local stamp="$dir/node_modules/.ci-stamp"
  if [ ! -f "$stamp" ] || ! cmp -s "$dir/package-lock.json" "$stamp"; then
    echo "setup: npm ci in $dir"
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
    cp "$dir/package-lock.json" "$stamp"
  fi
}
npm_ci ui
npm_ci tools/devsim

# The Windows cross build: mingw-w64, Wine, and the libraries built from Debian's sources.
bash scripts/setup-windows.sh
