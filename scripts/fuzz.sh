#!/usr/bin/env bash
# Builds every libFuzzer target in tests/fuzz/ (one executable per file, linked to the
# vl_* libraries on its "// fuzz-links:" line) with clang, ASan and libFuzzer in
# build-fuzz/, then runs each for a bounded time.
#   scripts/fuzz.sh [SECONDS-PER-TARGET]    (default 20)
# A target may name seed inputs on a "// fuzz-seeds: GLOB..." line (relative to the
# repository; *.hex files are hex text and are decoded). Findings land in
# build-fuzz/findings/<target>/ and make the script fail.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
shopt -s nullglob
targets=(tests/fuzz/*.cpp)
[ "${#targets[@]}" -gt 0 ] || { echo "fuzz: no targets"; exit 0; }

flags="-fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer -g -O1"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVE_LUNA_FUZZ=ON -DVE_LUNA_UI=OFF \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
names=()
for src in "${targets[@]}"; do names+=("$(basename "$src" .cpp)"); done
cmake --build build-fuzz --target "${names[@]}" -j "$(nproc)"

failed=()
for src in "${targets[@]}"; do
  name=$(basename "$src" .cpp)
  corpus=build-fuzz/corpus/$name
  findings=build-fuzz/findings/$name
  mkdir -p "$corpus" "$findings"
  seeds=$(sed -n 's|^// fuzz-seeds:[[:space:]]*||p' "$src" | head -n1)
  for seed in $seeds; do
    [ -f "$seed" ] || continue
    out="$corpus/seed-$(basename "$seed")"
    case "$seed" in
      *.hex) /usr/bin/python3 -c 'import sys; sys.stdout.buffer.write(bytes.fromhex(open(sys.argv[1]).read()))' "$seed" >"$out" ;;
      *) cp "$seed" "$out" ;;
    esac
  done
  echo "== fuzz $name for ${seconds}s"
  if ! ASAN_OPTIONS=detect_leaks=1 "build-fuzz/fuzz/$name" -max_total_time="$seconds" -rss_limit_mb=2048 \
      -print_final_stats=0 -artifact_prefix="$findings/" "$corpus" 2>"build-fuzz/$name.log"; then
    tail -n 40 "build-fuzz/$name.log"
    failed+=("$name")
  else
    grep -E '^#[0-9]+.*DONE' "build-fuzz/$name.log" | tail -n1 || true
  fi
done
if [ "${#failed[@]}" -gt 0 ]; then
  echo "fuzz: findings in ${failed[*]} (see build-fuzz/findings/)"
  exit 1
fi
