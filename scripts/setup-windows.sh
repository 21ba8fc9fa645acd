#!/usr/bin/env bash
# What the Windows cross build needs: Debian's mingw-w64 tool chain (and its 32-bit C
# compiler, for a test's wrong-architecture DLL), Wine to run the tests, zip and wixl
# (msitools) for the packages, minisign for the self-update test's releases, osslsigncode
# to sign them, and the two libraries Debian ships no mingw build of
# (libsodium, the Brotli decoder), built here once from Debian's own source packages
# into build-windows/deps/ and reused after that. Idempotent and quiet when done.
set -euo pipefail
cd "$(dirname "$0")/.."

DEPS=${VE_LUNA_WIN_DEPS:-$PWD/build-windows/deps}
HOST=x86_64-w64-mingw32

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
APT=(-o DPkg::Lock::Timeout=600)

PACKAGES=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  libz-mingw-w64-dev wine64 wixl msitools minisign zip unzip dpkg-dev autoconf automake libtool libgtest-dev libgmock-dev file
  # Authenticode signing (scripts/win-sign.sh); its test makes a throw-away certificate.
  osslsigncode openssl
  # A test's wrong-architecture DLL.
  gcc-mingw-w64-i686-win32
)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup-windows: installing ${missing[*]}"
  $SUDO apt-get "${APT[@]}" update -qq
  $SUDO apt-get "${APT[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null 2>&1 ||
    $SUDO apt-get "${APT[@]}" install -y -qq --no-install-recommends "${missing[@]}"
fi

# The posix thread model, so std::thread and std::mutex work (the win32 one has neither).
for tool in gcc g++; do
  if [ "$(readlink -f "$(command -v $HOST-$tool)")" != "$(readlink -f /usr/bin/$HOST-$tool-posix)" ]; then
    $SUDO update-alternatives --quiet --set $HOST-$tool /usr/bin/$HOST-$tool-posix
  fi
done

# Source packages: a deb-src twin of each Debian entry already configured, so the
# sources come from the same mirror as the binaries.
have_deb_src() {
  grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/ 2>/dev/null
}
add_deb_src() {
  local tmp f
  tmp=$(mktemp)
  # Only files holding entries signed with Debian's own archive key.
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && grep -q debian-archive-keyring "$f" && sed -E 's/^Types:[[:space:]]*deb[[:space:]]*$/Types: deb-src/' "$f" >>"$tmp"
  done
  if [ -s "$tmp" ]; then
    $SUDO install -m 0644 "$tmp" /etc/apt/sources.list.d/ve-luna-deb-src.sources
  elif [ -f /etc/apt/sources.list ] && grep -qE '^deb ' /etc/apt/sources.list; then
    grep -E '^deb ' /etc/apt/sources.list | sed -E 's/^deb /deb-src /' >"$tmp"
    $SUDO install -m 0644 "$tmp" /etc/apt/sources.list.d/ve-luna-deb-src.list
  else
    rm -f "$tmp"
    echo "setup-windows: no Debian entry in /etc/apt to derive a deb-src entry from" >&2
    exit 1
  fi
  rm -f "$tmp"
  $SUDO apt-get "${APT[@]}" update -qq
}

# The source of the version the Linux build links (its -dev package), so both builds
# run the same library code; the newest source otherwise.
fetch_source() {  # fetch_source PACKAGE LINUX-DEV-PACKAGE -> prints the unpacked folder
  local pkg=$1 dev=$2 src=$DEPS/src ver
  ver=$(dpkg-query -W -f='${Version}' "$dev" 2>/dev/null || true)
  mkdir -p "$src"
  local dir
  dir=$(find "$src" -maxdepth 1 -mindepth 1 -type d -name "$pkg-*" | head -n1)
  if [ -z "$dir" ]; then
    have_deb_src || add_deb_src
    (cd "$src" && apt-get "${APT[@]}" source -qq "$dev${ver:+=$ver}" >/dev/null 2>&1) ||
      (cd "$src" && apt-get "${APT[@]}" source -qq "$pkg" >/dev/null 2>&1) ||
      (cd "$src" && apt-get "${APT[@]}" source -qq "$pkg" >&2)
    dir=$(find "$src" -maxdepth 1 -mindepth 1 -type d -name "$pkg-*" | head -n1)
  fi
  echo "$dir"
}

# libsodium: its own autotools build, static, the minimal set (Ed25519 and BLAKE2b are in it).
if [ ! -f "$DEPS/sodium/lib/libsodium.a" ]; then
  echo "setup-windows: building libsodium from Debian's source package"
  src=$(fetch_source libsodium libsodium-dev)
  rm -rf "$DEPS/build-sodium" && mkdir -p "$DEPS/build-sodium"
  # Debian's upstream tarball is the tagged tree, without a generated configure.
  [ -x "$src/configure" ] || (cd "$src" && autoreconf -fi >/dev/null 2>&1)
  (cd "$DEPS/build-sodium" &&
    "$src/configure" --host=$HOST --prefix="$DEPS/sodium" --disable-shared --enable-static \
      --enable-minimal --disable-pie --disable-ssp --quiet >/dev/null 2>&1 &&
    make -s -j"$(nproc)" install >/dev/null 2>&1)
  rm -rf "$DEPS/build-sodium"
fi

# The Brotli decoder (and, for the tests' bundles only, the encoder): plain C, compiled
# straight into static libraries.
if [ ! -f "$DEPS/brotli/lib/libbrotlienc.a" ]; then
  echo "setup-windows: building Brotli from Debian's source package"
  src=$(fetch_source brotli libbrotli-dev)
  [ -d "$src/c/dec" ] || { echo "setup-windows: no Brotli source in $DEPS/src" >&2; exit 1; }
  obj="$DEPS/build-brotli"
  rm -rf "$obj" "$DEPS/brotli" && mkdir -p "$DEPS/brotli/lib" "$DEPS/brotli/include"
  for part in common dec enc; do
    mkdir -p "$obj/$part"
    for c in "$src"/c/$part/*.c; do
      $HOST-gcc -O2 -I"$src/c/include" -c "$c" -o "$obj/$part/$(basename "${c%.c}").o" &
    done
    wait
  done
  $HOST-ar rcs "$DEPS/brotli/lib/libbrotlidec.a" "$obj"/common/*.o "$obj"/dec/*.o
  $HOST-ar rcs "$DEPS/brotli/lib/libbrotlienc.a" "$obj"/enc/*.o
  cp -r "$src/c/include/brotli" "$DEPS/brotli/include/"
  rm -rf "$obj"
fi
