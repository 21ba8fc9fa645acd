#pragma once
// The embedded page: a read-only table from absolute path ("/index.html",
// "/assets/...") to Brotli-compressed bytes. Immutable, so any thread may read it.
#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace veluna::server {

struct BundleEntry {
  std::string_view path;
  std::span<const std::uint8_t> brotli;
};

class Bundle {
 public:
  Bundle() = default;
  // The entries' storage must outlive the bundle (static for the embedded one).
  explicit Bundle(std::vector<BundleEntry> entries) : entries_(std::move(entries)) {
    std::sort(entries_.begin(), entries_.end(),
              [](const BundleEntry& a, const BundleEntry& b) { return a.path < b.path; });
  }
  const BundleEntry* find(std::string_view path) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), path,
                               [](const BundleEntry& e, std::string_view p) { return e.path < p; });
    return it != entries_.end() && it->path == path ? &*it : nullptr;
  }
  const std::vector<BundleEntry>& entries() const { return entries_; }

 private:
  std::vector<BundleEntry> entries_;
};

// The table generated at build time from the page build (library vl_bundle).
const Bundle& embeddedBundle();

}  // namespace veluna::server
