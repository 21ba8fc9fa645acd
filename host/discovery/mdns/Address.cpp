#include "discovery/mdns/Address.h"

#include <cstdio>

namespace veluna::mdns {

IpAddress IpAddress::v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  IpAddress x;
  x.family = 4;
  x.bytes[0] = a;
  x.bytes[1] = b;
  x.bytes[2] = c;
  x.bytes[3] = d;
  return x;
}

IpAddress IpAddress::v6(const std::array<uint8_t, 16>& b) {
  IpAddress x;
  x.family = 6;
  x.bytes = b;
  return x;
}

std::string formatAddress(const IpAddress& a) {
  char buf[64];
  if (a.family == 4) {
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", a.bytes[0], a.bytes[1], a.bytes[2], a.bytes[3]);
    return buf;
  }
  uint16_t g[8];
  for (int i = 0; i < 8; ++i) g[i] = static_cast<uint16_t>((a.bytes[2 * i] << 8) | a.bytes[2 * i + 1]);
  int bestStart = -1, bestLen = 0;
  for (int i = 0; i < 8;) {
    if (g[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && g[j] == 0) ++j;
    if (j - i > bestLen) {
      bestStart = i;
      bestLen = j - i;
    }
    i = j;
  }
  if (bestLen < 2) bestStart = -1;  // a single zero group is never shortened
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == bestStart) {
      out += "::";
      i += bestLen - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out += ':';
    std::snprintf(buf, sizeof buf, "%x", g[i]);
    out += buf;
  }
  return out;
}

std::string formatScoped(const ScopedAddress& a) {
  std::string s = formatAddress(a.address);
  if (a.ifindex != 0) s += "%" + std::to_string(a.ifindex);
  return s;
}

bool sameSubnet(const IpAddress& a, const IpAddress& b, int prefixLength) {
  if (a.family != b.family) return false;
  int bits = a.family == 4 ? 32 : 128;
  if (prefixLength < 0 || prefixLength > bits) return false;
  for (int i = 0; i < prefixLength / 8; ++i)
    if (a.bytes[i] != b.bytes[i]) return false;
  int rest = prefixLength % 8;
  if (rest == 0) return true;
  uint8_t mask = static_cast<uint8_t>(0xFF << (8 - rest));
  return (a.bytes[prefixLength / 8] & mask) == (b.bytes[prefixLength / 8] & mask);
}

}  // namespace veluna::mdns
