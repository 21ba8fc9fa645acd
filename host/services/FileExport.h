#pragma once
// "plugin:export|save_csv" { defaultName, text, kind }: the user picks a file in the native
// save dialog and the host writes the page's text there. The page never names the path:
// the one the user chose is written once, and nothing else becomes writable (the page's
// file service has no writing operations at all). Answers the path written, or null when
// the user cancelled. kind, "inventory" (the default) or "history", names the dialog.
//
// The handler runs on a bridge worker and waits there while the dialog is open.
#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "bridge/Command.h"
#include "log/Result.h"
#include "platform/SaveDialog.h"

namespace veluna::services {

class FileExport {
 public:
  // ask shows the dialog (on the main thread) and waits for its answer; allowed is the
  // file-access scope's check, which still keeps its forbidden files out.
  using Ask = std::function<std::optional<std::filesystem::path>(const platform::SaveRequest&)>;
  using Allowed = std::function<bool(const std::filesystem::path&)>;
  FileExport(Ask ask, Allowed allowed);

  bridge::CommandHandler csvHandler();

  // Replaces the file's contents with text; the error names the path and the system's reason.
  static Status writeFile(const std::filesystem::path& path, const std::string& text);

 private:
  Ask ask_;
  Allowed allowed_;
  std::atomic<bool> open_{false};  // one dialog at a time
};

}  // namespace veluna::services
