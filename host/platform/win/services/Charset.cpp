// Windows: charsets through the system's code pages, by their IANA names.
#include <windows.h>

#include <algorithm>
#include <cctype>

#include "platform/win/Utf8.h"
#include "services/TransferParts.h"

namespace veluna::services {
namespace {

std::optional<UINT> codePage(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  struct Known {
    const char* name;
    UINT page;
  };
  static const Known known[] = {
      {"us-ascii", 20127},     {"ascii", 20127},        {"iso-8859-1", 28591},   {"latin1", 28591},
      {"iso-8859-2", 28592},   {"iso-8859-5", 28595},   {"iso-8859-7", 28597},   {"iso-8859-9", 28599},
      {"iso-8859-15", 28605},  {"windows-1250", 1250},  {"windows-1251", 1251},  {"windows-1252", 1252},
      {"windows-1253", 1253},  {"windows-1254", 1254},  {"windows-1257", 1257},  {"koi8-r", 20866},
      {"shift_jis", 932},      {"euc-jp", 20932},       {"gb2312", 936},         {"gbk", 936},
      {"big5", 950},           {"euc-kr", 949},         {"utf-16le", 1200},      {"utf-16be", 1201},
  };
  for (const Known& k : known)
    if (name == k.name) return k.page;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> convertToUtf8(const std::string& body, const std::string& charset) {
  const auto page = codePage(charset);
  if (!page) return std::nullopt;
  if (body.empty()) return std::string();
  std::wstring wide;
  if (*page == 1200 || *page == 1201) {  // MultiByteToWideChar does not take UTF-16
    for (std::size_t i = 0; i + 1 < body.size(); i += 2) {
      const auto a = static_cast<unsigned char>(body[i]), b = static_cast<unsigned char>(body[i + 1]);
      wide.push_back(static_cast<wchar_t>(*page == 1200 ? (b << 8) | a : (a << 8) | b));
    }
    if (body.size() % 2) wide.push_back(0xFFFD);
  } else {
    // Undecodable bytes become the system's replacement character (no MB_ERR_INVALID_CHARS).
    const int n = MultiByteToWideChar(*page, 0, body.data(), static_cast<int>(body.size()), nullptr, 0);
    if (n <= 0) return std::nullopt;
    wide.resize(static_cast<std::size_t>(n));
    MultiByteToWideChar(*page, 0, body.data(), static_cast<int>(body.size()), wide.data(), n);
  }
  return platform::win::narrow(wide);
}

}  // namespace veluna::services
