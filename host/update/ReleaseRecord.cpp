#include "update/ReleaseRecord.h"

#include <nlohmann/json.hpp>

namespace veluna::update {

Result<ReleaseRecord> parseReleaseRecord(std::string_view body, std::string_view platformKey) {
  using nlohmann::json;
  json doc = json::parse(body.begin(), body.end(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return Error{kInvalidReleaseJson};

  ReleaseRecord r;
  auto version = doc.find("version");
  if (version == doc.end() || !version->is_string()) return Error{kInvalidReleaseJson};
  r.versionText = version->get<std::string>();
  auto parsed = app::SemVer::parse(r.versionText);
  if (!parsed) return Error{kInvalidReleaseJson};
  r.version = std::move(*parsed);

  auto optionalText = [&](const json& obj, const char* key, std::optional<std::string>& out) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  std::optional<std::string> notes;
  if (!optionalText(doc, "notes", notes) || !optionalText(doc, "pub_date", r.pubDate))
    return Error{kInvalidReleaseJson};
  r.notes = notes.value_or("");

  // Per-platform entries when the record has them, else the top-level fields.
  const json* source = &doc;
  auto platforms = doc.find("platforms");
  if (platforms != doc.end() && !platforms->is_null()) {
    if (!platforms->is_object()) return Error{kInvalidReleaseJson};
    auto entry = platforms->find(std::string(platformKey));
    if (entry == platforms->end()) return Error{kUrlMissing};
    if (!entry->is_object()) return Error{kInvalidReleaseJson};
    source = &*entry;
  }
  std::optional<std::string> url, signature;
  if (!optionalText(*source, "url", url) || !optionalText(*source, "signature", signature))
    return Error{kInvalidReleaseJson};
  if (!url || url->empty()) return Error{kUrlMissing};
  if (!signature || signature->empty()) return Error{kSignatureMissing};
  r.url = std::move(*url);
  r.signature = std::move(*signature);
  auto elevated = source->find("with_elevated_task");
  if (elevated != source->end() && !elevated->is_null()) {
    if (!elevated->is_boolean()) return Error{kInvalidReleaseJson};
    r.withElevatedTask = elevated->get<bool>();
  }
  return r;
}

}  // namespace veluna::update
