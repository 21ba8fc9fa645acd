/*
 * Turns a resolved service into the JSON record sent to the page, and makes text from the network
 * fit for JSON on the way. Validation and repair both step through the bytes with sequenceLength,
 * so they agree on what counts as well formed.
 */
#include "discovery/MdnsEntry.h"

namespace veluna::discovery {
namespace {

// Length of the well-formed sequence at s[i], or 0.
size_t sequenceLength(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  size_t n;
  uint32_t cp;
  // C0 and C1 could only begin overlong forms, and F5 and above would pass U+10FFFF, so neither is
  // accepted as a lead byte.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Catches what the lead byte alone can't show: E0 80 80 decodes to 0, below 0x800, and is
  // therefore overlong.
  if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

bool isValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t n = sequenceLength(s, i);
    if (!n) return false;
    i += n;
  }
  return true;
}

std::string toUtf8Lossy(std::string_view s) {
  if (isValidUtf8(s)) return std::string(s);
  std::string out;
  for (size_t i = 0; i < s.size();) {
    size_t n = sequenceLength(s, i);
    if (n) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      // Skips one byte only, so valid text right after a broken sequence survives: E2 82 41
      // becomes two U+FFFD and then "A".
      ++i;
    }
  }
  return out;
}

bridge::Json mdnsEntry(const mdns::ResolvedService& service) {
  bridge::Json addresses = bridge::Json::array();
  for (const auto& a : service.addresses) addresses.push_back(mdns::formatScoped(a));
  bridge::Json properties = bridge::Json::object();
  for (const auto& p : service.properties) {
    // No value and a value that is not UTF-8 both read as ""; a later key replaces an earlier one.
    std::string value = p.value && isValidUtf8(*p.value) ? *p.value : std::string();
    properties[toUtf8Lossy(p.key)] = std::move(value);
  }
  bridge::Json entry = bridge::Json::object();
  entry["name"] = toUtf8Lossy(service.fullName);
  entry["host"] = toUtf8Lossy(service.host);
  entry["port"] = service.port;
  entry["addresses"] = std::move(addresses);
  entry["properties"] = std::move(properties);
  return entry;
}

}  // namespace veluna::discovery
