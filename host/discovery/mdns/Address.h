#pragma once
// IP addresses as the querier keeps them, and their text forms. Any thread.
#include <array>
#include <compare>
#include <cstdint>
#include <string>

namespace veluna::mdns {

struct IpAddress {
  int family = 4;  // 4 or 6
  std::array<uint8_t, 16> bytes{};  // IPv4: the first four

  static IpAddress v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d);
  static IpAddress v6(const std::array<uint8_t, 16>& b);
  bool isLinkLocalV6() const { return family == 6 && bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80; }
  auto operator<=>(const IpAddress&) const = default;
};

// An address as a resolved service reports it: the interface index is non-zero only for
// IPv6 link-local (fe80::/10) addresses, which need it as their zone.
struct ScopedAddress {
  IpAddress address;
  uint32_t ifindex = 0;
  auto operator<=>(const ScopedAddress&) const = default;
};

// Dotted decimal for IPv4; RFC 5952 for IPv6 (lower case, longest run of two or more
// zero groups as "::", the first of equal runs; no zone).
std::string formatAddress(const IpAddress& a);
// As formatAddress, then "%" and the interface index when it is not zero.
std::string formatScoped(const ScopedAddress& a);

bool sameSubnet(const IpAddress& a, const IpAddress& b, int prefixLength);

}  // namespace veluna::mdns
