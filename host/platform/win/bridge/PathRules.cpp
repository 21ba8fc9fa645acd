// Windows: "\" separates and "/" is read as one too; a path is absolute with a drive and
// a root folder ("C:\") or on a share ("\\server\share\"); names compare without regard
// to letter case. The scope's canonical form is what the file system itself names: the
// full path the OS makes of the text, with the part that exists as the volume reports it
// (links, junctions and short 8.3 names resolved, its own letter case).
#include "bridge/PathRules.h"

#include <windows.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/win/Utf8.h"

namespace veluna::bridge {
namespace fs = std::filesystem;
using platform::win::narrow;
using platform::win::widen;

fs::path pathFromUtf8(std::string_view text) { return fs::path(widen(text)); }

std::string pathToUtf8(const fs::path& path) { return narrow(path.native()); }

namespace os {
namespace {

bool isDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isWideSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Spellings that reach something else than the file their text names, past a prefix
// check: a verbatim or device path ("\\?\C:\...", "\\.\C:\..."), which the OS takes
// as it stands; an object-manager path ("\??\C:\...", "\??\UNC\server\...",
// "\??\pipe\..."), which the path functions read as a folder "??" on the current drive
// while opening it reaches whatever it names; and a colon anywhere but after the drive
// letter, which opens a data stream of a file (".persisted-scope::$DATA" is that file's
// contents).
bool plainSpelling(std::wstring_view p) {
  if (p.size() >= 4 && isWideSeparator(p[0]) && isWideSeparator(p[1]) && (p[2] == L'?' || p[2] == L'.') &&
      isWideSeparator(p[3]))
    return false;
  if (p.size() >= 4 && isWideSeparator(p[0]) && p[1] == L'?' && p[2] == L'?' && isWideSeparator(p[3])) return false;
  for (std::size_t i = 0; i < p.size(); ++i)
    if (p[i] == L':' && !(i == 1 && p[0] < 128 && isDriveLetter(static_cast<char>(p[0])))) return false;
  return true;
}

std::optional<std::wstring> fullPath(const std::wstring& path) {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    const DWORD n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(buf.size()), buf.data(), nullptr);
    if (n == 0) return std::nullopt;
    if (n < buf.size()) return std::wstring(buf.data(), n);
    buf.resize(n + 1);
  }
}

// "\\?\C:\x" to "C:\x", "\\?\UNC\srv\share\x" to "\\srv\share\x"; nullopt for a volume
// without a drive letter or share name.
std::optional<std::wstring> dosForm(std::wstring p) {
  if (p.starts_with(L"\\\\?\\UNC\\")) return L"\\" + p.substr(7);
  if (p.starts_with(L"\\\\?\\")) p = p.substr(4);
  if (p.size() >= 3 && p[0] < 128 && isDriveLetter(static_cast<char>(p[0])) && p[1] == L':' && p[2] == L'\\')
    return p;
  return std::nullopt;
}

enum class Found { Yes, No, Unusable };

// The name the volume gives the file or folder at `path`, if it exists.
Found finalPath(const fs::path& path, std::wstring& out) {
  const HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Found::No;
  std::vector<wchar_t> buf(MAX_PATH);
  DWORD n = 0;
  for (;;) {
    n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n < buf.size()) break;
    buf.resize(n + 1);
  }
  CloseHandle(h);
  if (n == 0) return Found::Unusable;
  auto dos = dosForm(std::wstring(buf.data(), n));
  if (!dos) return Found::Unusable;
  out = std::move(*dos);
  return Found::Yes;
}

// "C:\" or "\\server\share" of a full path.
std::size_t rootLength(const std::wstring& p) {
  if (p.size() >= 3 && p[1] == L':') return 3;
  const std::size_t server = p.find(L'\\', 2);
  if (server == std::wstring::npos) return p.size();
  const std::size_t share = p.find(L'\\', server + 1);
  return share == std::wstring::npos ? p.size() : share;
}

void trimSeparators(std::wstring& p) {
  const std::size_t keep = p.size() >= 3 && p[1] == L':' ? 3 : 1;  // "C:\" stays
  while (p.size() > keep && p.back() == L'\\') p.pop_back();
}

}  // namespace

char separator() { return '\\'; }
char delimiter() { return ';'; }
bool isSeparator(char c) { return c == '\\' || c == '/'; }

Root splitRoot(std::string_view p) {
  Root r;
  auto sepAt = [&](std::size_t i) { return i < p.size() && isSeparator(p[i]); };
  auto componentEnd = [&](std::size_t from) {
    while (from < p.size() && !isSeparator(p[from])) ++from;
    return from;
  };
  if (sepAt(0) && sepAt(1)) {
    // "\\server\share\" (device paths "\\?\C:\" read the same way, never as a share).
    const std::size_t serverEnd = componentEnd(2);
    const std::size_t shareEnd = serverEnd < p.size() ? componentEnd(serverEnd + 1) : serverEnd;
    if (serverEnd > 2 && shareEnd > serverEnd + 1) {
      const std::string_view server = p.substr(2, serverEnd - 2);
      r.name = "\\\\" + std::string(server) + "\\" + std::string(p.substr(serverEnd + 1, shareEnd - serverEnd - 1));
      r.length = sepAt(shareEnd) ? shareEnd + 1 : shareEnd;
      r.folder = r.absolute = true;
      r.network = server != "?" && server != ".";
      return r;
    }
  }
  if (p.size() >= 2 && isDriveLetter(p[0]) && p[1] == ':') {
    r.name = std::string(p.substr(0, 2));
    r.length = 2;
    if (sepAt(2)) {
      r.length = 3;
      r.folder = r.absolute = true;
    }
    return r;
  }
  if (sepAt(0)) {  // the root folder of the current drive
    r.length = 1;
    r.folder = true;
  }
  return r;
}

fs::path canonical(const fs::path& path) {
  if (path.empty() || !plainSpelling(path.native())) return {};
  auto full = fullPath(path.native());
  // A drive or a share; a reserved device name ("NUL", "COM1") comes back as "\\.\NUL".
  if (!full || !plainSpelling(*full) || !(dosForm(*full) || full->starts_with(L"\\\\"))) return {};
  trimSeparators(*full);
  // The longest part that exists, as the volume names it; the rest as written.
  std::wstring head = *full;
  const std::size_t root = rootLength(head);
  std::vector<std::wstring> tail;
  std::wstring found;
  for (;;) {
    const Found f = finalPath(head, found);
    if (f == Found::Unusable) return {};
    if (f == Found::Yes) {
      head = std::move(found);
      break;
    }
    const std::size_t cut = head.find_last_of(L'\\');
    if (head.size() <= root || cut == std::wstring::npos || cut < root - 1) break;
    tail.push_back(head.substr(cut + 1));
    head.resize(std::max(cut, root));
  }
  std::wstring text = head;
  for (auto it = tail.rbegin(); it != tail.rend(); ++it) {
    if (text.empty() || text.back() != L'\\') text += L'\\';
    text += *it;
  }
  trimSeparators(text);
  return fs::path(text);
}

std::string scopeKey(std::string_view canonicalText) {
  // The case folding the file system applies to names: one upper-case table for all.
  std::wstring wide = widen(canonicalText);
  if (!wide.empty()) CharUpperBuffW(wide.data(), static_cast<DWORD>(wide.size()));
  return narrow(wide);
}

}  // namespace os
}  // namespace veluna::bridge
