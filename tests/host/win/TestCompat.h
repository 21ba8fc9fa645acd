#pragma once
// Force-included into the Windows build of the host tests: the two POSIX environment
// calls the platform-free tests use, on the C runtime's own.
#include <cstdlib>
#include <string>

inline int setenv(const char* name, const char* value, int overwrite) {
  if (!overwrite && std::getenv(name)) return 0;
  return _putenv_s(name, value) == 0 ? 0 : -1;
}
inline int unsetenv(const char* name) { return _putenv_s(name, "") == 0 ? 0 : -1; }

#include <direct.h>
#include <fcntl.h>
#include <io.h>

#include <cstring>

// An anonymous pipe of C runtime descriptors, binary like POSIX's.
inline int pipe(int fds[2]) { return _pipe(fds, 1 << 16, _O_BINARY); }

// Creates a fresh folder from a template ending in XXXXXX ("/tmp/..." lands on the
// current drive; under Wine that is the Unix root).
inline char* mkdtemp(char* tmpl) {
  const std::size_t n = std::strlen(tmpl) + 1;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string tries(tmpl);
    if (_mktemp_s(tries.data(), n) != 0) return nullptr;
    if (_mkdir(tries.c_str()) == 0) {
      std::memcpy(tmpl, tries.data(), n);
      return tmpl;
    }
  }
  return nullptr;
}

// Tests skip what only an unprivileged POSIX user sees (a read-only folder refusing new
// files); Windows ignores the read-only bit on folders, so it counts as privileged here.
inline unsigned geteuid() { return 0; }
