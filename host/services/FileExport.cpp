#include "services/FileExport.h"

#include <cerrno>
#include <fstream>
#include <system_error>

#include "bridge/FileScope.h"

namespace veluna::services {
namespace {

// A name the dialog proposes, not a path: the user picks the folder.
bool plainFileName(const std::string& name) {
  return !name.empty() && name.size() <= 255 && name != "." && name != ".." &&
         name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

std::string reason(int err) { return std::generic_category().message(err ? err : EIO); }

}  // namespace

FileExport::FileExport(Ask ask, Allowed allowed) : ask_(std::move(ask)), allowed_(std::move(allowed)) {}

Status FileExport::writeFile(const std::filesystem::path& path, const std::string& text) {
  errno = 0;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return Error{"failed to write " + path.string() + ": " + reason(errno)};
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  if (!out) return Error{"failed to write " + path.string() + ": " + reason(errno)};
  return okStatus();
}

bridge::CommandHandler FileExport::csvHandler() {
  return [this](const bridge::Json& args, const bridge::CallContext&, bridge::Responder reply) {
    auto text = args.find("text");
    if (text == args.end() || !text->is_string())
      return reply.reject("invalid args `text` for command `save_csv`: expected a text");
    auto name = args.find("defaultName");
    if (name == args.end() || !name->is_string() || !plainFileName(name->get<std::string>()))
      return reply.reject("invalid args `defaultName` for command `save_csv`: expected a file name without a folder");
    // The dialog's title says which report it saves; the page picks one of the known two.
    std::string title = "Export inventory";
    if (auto kind = args.find("kind"); kind != args.end() && !kind->is_null()) {
      if (*kind == "history")
        title = "Export update history";
      else if (*kind != "inventory")
        return reply.reject("invalid args `kind` for command `save_csv`: expected \"inventory\" or \"history\"");
    }
    if (open_.exchange(true)) return reply.reject("a save dialog is already open");
    platform::SaveRequest request{title, name->get<std::string>(), "CSV files", "csv"};
    std::optional<std::filesystem::path> chosen;
    try {
      chosen = ask_(request);
    } catch (...) {
      open_ = false;
      throw;
    }
    open_ = false;
    if (!chosen) return reply.resolve(nullptr);
    // The canonical form is what the scope checks and what is written.
    const std::filesystem::path canonical = bridge::FileScope::canonical(*chosen);
    if (canonical.empty() || !allowed_(canonical))
      return reply.reject("path not allowed on the configured scope: " + chosen->string());
    auto written = writeFile(canonical, text->get_ref<const std::string&>());
    if (!written) return reply.reject(written.error());
    reply.resolve(chosen->string());
  };
}

}  // namespace veluna::services
