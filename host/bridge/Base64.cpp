#include "bridge/Base64.h"

#include <algorithm>

namespace veluna::bridge {
namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

void appendBase64(std::string& out, std::string_view bytes) {
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  out.reserve(out.size() + (n + 2) / 3 * 4);
  // Encoded a block at a time into a small buffer and appended, so the output is
  // written once (growing the string with resize() would clear it first).
  char buf[4096];
  std::size_t i = 0;
  while (i + 3 <= n) {
    char* o = buf;
    std::size_t end = std::min(n - (n - i) % 3, i + sizeof buf / 4 * 3);
    for (; i < end; i += 3) {
      unsigned v = (unsigned(in[i]) << 16) | (unsigned(in[i + 1]) << 8) | in[i + 2];
      *o++ = kAlphabet[(v >> 18) & 63];
      *o++ = kAlphabet[(v >> 12) & 63];
      *o++ = kAlphabet[(v >> 6) & 63];
      *o++ = kAlphabet[v & 63];
    }
    out.append(buf, static_cast<std::size_t>(o - buf));
  }
  if (i < n) {
    unsigned v = unsigned(in[i]) << 16;
    if (i + 1 < n) v |= unsigned(in[i + 1]) << 8;
    char tail[4] = {kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63],
                    i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=', '='};
    out.append(tail, 4);
  }
}

std::string base64(std::string_view bytes) {
  std::string out;
  appendBase64(out, bytes);
  return out;
}

}  // namespace veluna::bridge
