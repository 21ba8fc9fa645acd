#!/usr/bin/env bash
# Builds and runs every test: host unit tests under ASan/UBSan, the page's Vitest
# suites, the whole-system tests against the real executable, then the Windows build's
# tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)
flags=()
[ "${CI:-}" = "true" ] && flags+=(-DVE_LUNA_WERROR=ON)

echo "== host unit tests (ASan/UBSan)"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVE_LUNA_SANITIZE=ON -DVE_LUNA_UI=OFF "${flags[@]}" >/dev/null
cmake --build build-asan -j "$jobs"
ctest --test-dir build-asan -L unit --output-on-failure -j "$jobs"

echo "== page tests"
(cd ui && npm test --silent)

if [ -f scripts/fuzz.sh ]; then
  echo "== fuzz targets (short run)"
  bash scripts/fuzz.sh "${VE_LUNA_FUZZ_SECONDS:-10}"
fi

echo "== whole-system tests"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${flags[@]}" >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build -L e2e --output-on-failure

echo "== Windows build (cross-compiled; its tests under Wine)"
bash scripts/windows.sh --no-zip
ctest --test-dir build-windows -L unit --output-on-failure -j "$jobs"
ctest --test-dir build-windows -L e2e --output-on-failure
