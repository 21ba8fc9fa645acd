// fuzz-links: vl_update
// Release-server answers -> release record; version texts -> order. Nothing may crash,
// a record that parses has what an install needs, and the order is antisymmetric.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/SemVer.h"
#include "update/Endpoint.h"
#include "update/ReleaseRecord.h"

using namespace veluna::update;
using veluna::app::SemVer;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto record = parseReleaseRecord(text, "linux-x86_64");
  if (record.ok()) {
    if (record->url.empty() || record->signature.empty()) std::abort();
    if (!SemVer::parse(record->versionText)) std::abort();
  } else if (record.error().empty()) {
    std::abort();
  }

  // Two version texts, split at the first line feed.
  std::size_t nl = text.find('\n');
  if (nl != std::string_view::npos) {
    auto a = SemVer::parse(text.substr(0, nl));
    auto b = SemVer::parse(text.substr(nl + 1));
    if (a && b) {
      int ab = a->compareRelease(*b), ba = b->compareRelease(*a);
      if ((ab > 0) != (ba < 0) || (ab == 0) != (ba == 0)) std::abort();
      if (a->compareRelease(*a) != 0) std::abort();
    }
  }

  (void)fillEndpoint(text, "linux", "x86_64", "2026.24.0+27278842238");
  return 0;
}
