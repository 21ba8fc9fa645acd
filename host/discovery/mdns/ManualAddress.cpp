/*
 * Checks a typed address by its shape alone, with no look-up, and splits it into host and port.
 * parseManualAddress trims the text, then takes one of three branches: brackets, two or more
 * colons, or at most one colon. Each checks its host and leaves `port` as a view that the shared
 * code at the end turns into a number. ManualAddress::text() writes the result back in a form the
 * parser accepts.
 */
#include "discovery/mdns/ManualAddress.h"

#include <algorithm>
#include <cctype>

namespace veluna::mdns {
namespace {

// The cast matters: a negative char passed to isalnum is undefined behaviour.
bool isHostChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_'; }

// A host name (letters, digits, "-", "_", dots between labels of 1 to 63) or an IPv4 literal.
bool validHostName(std::string_view h) {
  if (h.empty() || h.size() > 253) return false;
  size_t label = 0;
  for (char c : h) {
    if (!isHostChar(c)) return false;
    if (c == '.') {
      // Refuses a leading dot and two dots in a row. One trailing dot passes, as in
      // "printer.local.".
      if (label == 0) return false;
      label = 0;
    } else if (++label > 63) {
      return false;
    }
  }
  return true;
}

bool validIpv6(std::string_view h) {
  size_t zone = h.find('%');
  // Without a "%", `zone` is npos and this takes the whole text.
  std::string_view addr = h.substr(0, zone);
  // Tests length, a colon and, below, the characters; the groups are not counted.
  if (addr.size() < 2 || addr.size() > 45 || addr.find(':') == std::string_view::npos) return false;
  for (char c : addr)
    if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
  if (zone != std::string_view::npos) {
    std::string_view z = h.substr(zone + 1);
    if (z.empty() || z.size() > 32) return false;
    for (char c : z)
      if (!isHostChar(c)) return false;
  }
  return true;
}

}  // namespace

std::string ManualAddress::text() const {
  // A colon in the host can only mean IPv6 here, as validHostName refuses colons. The brackets
  // keep a port apart from the address: "[fe80::1]:5454".
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return port == 5353 ? h : h + ":" + std::to_string(port);
}

Result<ManualAddress> parseManualAddress(std::string_view typed) {
  while (!typed.empty() && std::isspace(static_cast<unsigned char>(typed.front()))) typed.remove_prefix(1);
  while (!typed.empty() && std::isspace(static_cast<unsigned char>(typed.back()))) typed.remove_suffix(1);
  if (typed.empty()) return Error{"type an IP address or a host name"};
  ManualAddress out;
  // An empty `port` means that none was typed and the default stays. That is why the branches
  // themselves refuse a colon with nothing after it.
  std::string_view host = typed, port;
  if (typed.front() == '[') {
    size_t close = typed.find(']');
    if (close == std::string_view::npos) return Error{"not an IP address or host name: " + std::string(typed)};
    host = typed.substr(1, close - 1);
    std::string_view rest = typed.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return Error{"not an IP address or host name: " + std::string(typed)};
      port = rest.substr(1);
      if (port.empty()) return Error{"the port must be a number from 1 to 65535"};
    }
    if (!validIpv6(host)) return Error{"not an IP address or host name: " + std::string(typed)};
  } else if (std::count(typed.begin(), typed.end(), ':') >= 2) {
    // Without brackets all of it is the address: in "fe80::1:5454" the last group is not taken as
    // a port.
    if (!validIpv6(host)) return Error{"not an IP address or host name: " + std::string(typed)};
  } else {
    size_t colon = typed.find(':');
    if (colon != std::string_view::npos) {
      host = typed.substr(0, colon);
      port = typed.substr(colon + 1);
      if (port.empty()) return Error{"the port must be a number from 1 to 65535"};
    }
    if (!validHostName(host)) return Error{"not an IP address or host name: " + std::string(typed)};
  }
  if (!port.empty()) {
    // Five digits reach 99999 at most, so the sum cannot overflow before the range test.
    if (port.size() > 5) return Error{"the port must be a number from 1 to 65535"};
    unsigned value = 0;
    for (char c : port) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return Error{"the port must be a number from 1 to 65535"};
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value < 1 || value > 65535) return Error{"the port must be a number from 1 to 65535"};
    out.port = static_cast<uint16_t>(value);
  }
  out.host = std::string(host);
  // Lower case throughout, zone included, so the same host typed in another case gives the same
  // text().
  for (auto& c : out.host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace veluna::mdns
