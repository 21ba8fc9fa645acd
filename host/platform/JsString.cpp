#include "platform/JsString.h"

#include <cstdint>

namespace veluna::platform {
namespace {

void appendEscape(std::string& out, std::uint32_t unit) {
  static const char hex[] = "0123456789abcdef";
  out += "\\u";
  out += hex[(unit >> 12) & 0xf];
  out += hex[(unit >> 8) & 0xf];
  out += hex[(unit >> 4) & 0xf];
  out += hex[unit & 0xf];
}

// Length of the well-formed UTF-8 sequence at s[i], 0 if malformed.
std::size_t sequenceLength(std::string_view s, std::size_t i, std::uint32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t len;
  std::uint32_t min;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  } else if ((b0 & 0xe0) == 0xc0) {
    len = 2, min = 0x80, cp = b0 & 0x1f;
  } else if ((b0 & 0xf0) == 0xe0) {
    len = 3, min = 0x800, cp = b0 & 0x0f;
  } else if ((b0 & 0xf8) == 0xf0) {
    len = 4, min = 0x10000, cp = b0 & 0x07;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3f);
  }
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  return len;
}

bool isPlain(unsigned char u) {
  return u >= 0x20 && u < 0x7f && u != '"' && u != '\\' && u != '<' && u != '>';
}

}  // namespace

std::string jsStringLiteral(std::string_view s) {
  std::string out;
  out.reserve(s.size() + s.size() / 8 + 2);
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    // Long runs of plain text (base64 file bytes) are copied in one piece.
    std::size_t j = i;
    while (j < s.size() && isPlain(static_cast<unsigned char>(s[j]))) ++j;
    if (j > i) {
      out.append(s.substr(i, j - i));
      i = j;
      continue;
    }
    const char c = s[i];
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<': out += "\\u003c"; break;
        case '>': out += "\\u003e"; break;
        default:
          if (u < 0x20 || u == 0x7f) appendEscape(out, u);
          else out += c;
      }
      ++i;
      continue;
    }
    std::uint32_t cp = 0;
    const std::size_t len = sequenceLength(s, i, cp);
    if (len == 0) {
      appendEscape(out, 0xfffd);
      ++i;
    } else if (cp == 0x2028 || cp == 0x2029) {
      appendEscape(out, cp);
      i += len;
    } else {
      out.append(s.substr(i, len));
      i += len;
    }
  }
  out += '"';
  return out;
}

}  // namespace veluna::platform
