#!/usr/bin/env bash
# `make windows`: the Windows x86-64 build, cross-compiled with mingw-w64 into
# build-windows/, and its zip and installer database (.msi) in build-windows/dist/. The
# page bundle is the Linux build's (build/, its generator runs natively), so both embed
# the same page.
#   scripts/windows.sh [--no-zip]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-windows.sh

LINUX_BUILD=${VE_LUNA_LINUX_BUILD:-build}
OUT=build-windows
jobs=$(nproc)
flags=()
[ "${CI:-}" = "true" ] && flags+=(-DVE_LUNA_WERROR=ON)

[ -f "$LINUX_BUILD/build.ninja" ] ||
  cmake -S . -B "$LINUX_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${flags[@]}" >/dev/null
cmake --build "$LINUX_BUILD" --target vl_bundle ve-luna-ico -j "$jobs" >/dev/null

cmake -S . -B "$OUT" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/mingw-w64-x86_64.cmake" \
  -DVE_LUNA_BUNDLE_CPP="$PWD/$LINUX_BUILD/generated/bundle_data.cpp" \
  -DVE_LUNA_ICON_ICO="$PWD/$LINUX_BUILD/generated/VE-LUNA.ico" \
  -DVE_LUNA_WEBVIEW2_LOADER="${VE_LUNA_WEBVIEW2_LOADER:-}" "${flags[@]}" >/dev/null
cmake --build "$OUT" -j "$jobs"
# Signed before it is packed, when a certificate is given (scripts/win-sign.sh).
bash scripts/win-sign.sh "$OUT/VE-LUNA.exe"

if [ "${1:-}" != "--no-zip" ]; then
  cmake --build "$OUT" --target windows-zip windows-msi
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$OUT/CMakeCache.txt")
  bash scripts/win-sign.sh "$OUT/dist/VE-LUNA-$version-x64.msi"
fi
