#include "services/UploadService.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "bridge/FileScope.h"
#include "bridge/PathRules.h"
#include "services/TransferParts.h"

namespace veluna::services {
namespace {

using bridge::Json;

std::string asciiLower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Valid UTF-8 kept, every invalid sequence replaced.
std::string lossyUtf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    std::size_t len = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
    bool ok = len > 0 && i + len <= in.size();
    for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(in[i + k]) & 0xC0) == 0x80;
    if (ok && len >= 3) {
      unsigned char d = static_cast<unsigned char>(in[i + 1]);
      if (c == 0xE0 && d < 0xA0) ok = false;  // overlong
      if (c == 0xED && d >= 0xA0) ok = false;  // surrogates
      if (c == 0xF0 && d < 0x90) ok = false;  // overlong
      if (c == 0xF4 && d >= 0x90) ok = false;  // above U+10FFFF
    }
    if (ok) {
      out.append(in.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

// A transfer id: an integer from 0 to 2^32 - 1, however the JSON reader typed it.
std::optional<std::uint32_t> transferId(const Json& args) {
  auto it = args.is_object() ? args.find("id") : args.end();
  if (it == args.end()) return std::nullopt;
  if (it->is_number_unsigned() && it->get<std::uint64_t>() <= 0xFFFFFFFFu) return it->get<std::uint32_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0 && it->get<std::int64_t>() <= 0xFFFFFFFF)
    return static_cast<std::uint32_t>(it->get<std::int64_t>());
  return std::nullopt;
}

Result<TransferRequest> parseArgs(const Json& args, const char* command, std::uint32_t& id) {
  auto bad = [&](const std::string& why) { return Error{std::string("invalid args for command ") + command + ": " + why}; };
  if (!args.is_object()) return bad("expected an object");
  auto given = transferId(args);
  if (!given) return bad("`id` must be an unsigned 32-bit integer");
  id = *given;
  TransferRequest r;
  for (auto [key, out] : {std::pair{"url", &r.url}, std::pair{"filePath", &r.filePath}}) {
    auto v = args.find(key);
    if (v == args.end() || !v->is_string()) return bad(std::string("`") + key + "` must be a text");
    *out = v->get<std::string>();
  }
  auto h = args.find("headers");
  if (h != args.end() && !h->is_null()) {
    if (!h->is_object()) return bad("`headers` must be a map of texts");
    for (auto& [name, value] : h->items()) {
      if (!value.is_string()) return bad("`headers` must be a map of texts");
      r.headers.emplace_back(name, value.get<std::string>());
    }
  }
  return r;
}

bridge::CommandHandler transferHandler(UploadService service, std::shared_ptr<RunningTransfers> running, bool upload) {
  return [service = std::move(service), running = std::move(running), upload](
             const Json& args, const bridge::CallContext& ctx, bridge::Responder reply) {
    std::uint32_t id = 0;
    auto request = parseArgs(args, upload ? "upload" : "download", id);
    if (!request) return reply.reject(request.error());
    auto entry = RunningTransfers::enter(running, id);
    if (!entry) return reply.reject(entry.error());
    const char* event = upload ? "upload://progress" : "download://progress";
    ProgressFn progress = [&](std::uint64_t chunk, std::uint64_t total) {
      if (!ctx.events) return;
      Json payload = Json::object();
      payload["id"] = id;
      payload["progress"] = chunk;
      payload["total"] = total;
      try {
        ctx.events->emitTo(ctx.windowLabel, event, std::move(payload));
      } catch (...) {
        // A report that cannot be delivered does not stop the transfer.
      }
    };
    if (upload) {
      auto body = service.upload(*request, progress, &(*entry)->signal());
      body ? reply.resolve(Json(std::move(*body))) : reply.reject(body.error());
    } else {
      auto done = service.download(*request, progress, &(*entry)->signal());
      done ? reply.resolve(Json()) : reply.reject(done.error());
    }
  };
}

}  // namespace

UploadService::UploadService(UploadLimits limits, PathCheck pathAllowed)
    : limits_(std::move(limits)), pathAllowed_(std::move(pathAllowed)) {
  limits_.chunkSize = std::clamp<std::size_t>(limits_.chunkSize, 16 * 1024, 2 * 1024 * 1024);
}

Result<std::filesystem::path> UploadService::checkPath(const std::string& path) const {
  // The page's path is UTF-8; read as the OS's narrow text it would name another file on
  // Windows, where a folder such as the user's profile may hold any letters. What is
  // checked is its canonical form, and that is what the transfer opens: the page's own
  // text may be read one way by the check and another by the system's open.
  const std::filesystem::path canonical = bridge::FileScope::canonical(bridge::pathFromUtf8(path));
  if (canonical.empty() || (pathAllowed_ && !pathAllowed_(canonical)))
    return Error{"path not allowed on the configured scope: " + path};
  return canonical;
}

bridge::CommandHandler UploadService::uploadHandler() const { return transferHandler(*this, running_, true); }
bridge::CommandHandler UploadService::downloadHandler() const { return transferHandler(*this, running_, false); }

bridge::CommandHandler UploadService::cancelHandler() const {
  return [running = running_](const Json& args, const bridge::CallContext&, bridge::Responder reply) {
    auto id = transferId(args);
    if (!id) return reply.reject("invalid args for command cancel: `id` must be an unsigned 32-bit integer");
    reply.resolve(Json(running->cancel(*id)));
  };
}

std::string UploadService::cancelledError() { return "the transfer was cancelled"; }

std::string UploadService::statusError(long status, const std::string& body) {
  return "request failed with status code " + std::to_string(status) + ": " + body;
}

std::string UploadService::decodeBody(const std::string& body, const std::string& contentType) {
  std::string charset;
  std::string lower = asciiLower(contentType);
  if (auto at = lower.find("charset="); at != std::string::npos) {
    charset = contentType.substr(at + 8);
    charset = charset.substr(0, charset.find_first_of("; \t"));
    if (charset.size() >= 2 && charset.front() == '"' && charset.back() == '"') charset = charset.substr(1, charset.size() - 2);
  }
  std::string cs = asciiLower(charset);
  if (cs.empty() || cs == "utf-8" || cs == "utf8") return lossyUtf8(body);
  auto converted = convertToUtf8(body, charset);
  if (!converted) return lossyUtf8(body);  // a charset this system does not know
  return lossyUtf8(*converted);
}

}  // namespace veluna::services
