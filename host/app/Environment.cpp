#include "app/Environment.h"

#include <cstdio>
#include <cstdlib>

namespace veluna::app {
namespace {

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

void printLine(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

bool isValidUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len;
    std::uint32_t cp;
    if (c < 0x80) { ++i; continue; }
    if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
    else return false;
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not Unicode text.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

std::optional<std::string> environmentValue(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

LogLevelChoice parseLogLevel(std::optional<std::string_view> raw) {
  const std::string_view text = raw && isValidUtf8(*raw) ? *raw : std::string_view("Info");
  using log::LevelFilter;
  for (LevelFilter f : {LevelFilter::Off, LevelFilter::Error, LevelFilter::Warn, LevelFilter::Info,
                        LevelFilter::Debug, LevelFilter::Trace}) {
    if (equalsIgnoringAsciiCase(text, log::filterName(f)))
      return {f, "Parsed log level: " + std::string(log::filterName(f))};
  }
  return {LevelFilter::Info, "Unable to parse log level: " + std::string(text)};
}

log::LevelFilter logLevelFromEnvironment() {
  const auto raw = environmentValue("ZPR_LOG_LEVEL");
  LogLevelChoice choice = raw ? parseLogLevel(std::string_view(*raw)) : parseLogLevel(std::nullopt);
  printLine(choice.line);
  return choice.level;
}

bool updateChannelSelected(std::optional<std::string_view> raw) { return raw && isValidUtf8(*raw); }

bool updateChannelFromEnvironment() {
  const auto raw = environmentValue("ZPR_UPDATE_CHANNEL");
  const bool selected = raw ? updateChannelSelected(std::string_view(*raw)) : false;
  if (selected) printLine("Setting update channel to pre-release");
  return selected;
}

}  // namespace veluna::app
