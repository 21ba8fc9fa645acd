#!/usr/bin/env bash
# The Windows executables import only Windows' own DLLs: no MinGW runtime (libstdc++,
# libgcc, winpthread) and no library of ours has to sit beside them.
#   tests/e2e/windows/check-imports.sh A.exe [B.exe...]
set -euo pipefail
status=0
for exe in "$@"; do
  dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | sort -u)
  bad=$(echo "$dlls" | grep -iE '^(lib|zlib|sodium|brotli)' || true)
  echo "$(basename "$exe"): $(echo $dlls)"
  if [ -n "$bad" ]; then
    echo "FAIL: $(basename "$exe") imports $(echo $bad)" >&2
    status=1
  fi
done
exit $status
