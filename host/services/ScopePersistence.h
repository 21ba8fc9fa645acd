#pragma once
// The scope persistence service: keeps what was permitted or forbidden in the
// file-access scope at run time in ".persisted-scope" in the data folder, re-applies it
// at start, and forbids that file itself so no page can read it. Any thread.
#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/FileScope.h"

namespace veluna::services {

class ScopePersistence {
 public:
  // `file` is dataDir/.persisted-scope. The scope must outlive the service.
  ScopePersistence(bridge::FileScope& scope, std::filesystem::path file);
  ~ScopePersistence();
  ScopePersistence(const ScopePersistence&) = delete;
  ScopePersistence& operator=(const ScopePersistence&) = delete;

  // At start: forbids the file, reads it (a missing or unreadable one counts as empty),
  // re-applies its paths and patterns and writes it back once. From then on every path
  // permitted in the scope is written to the file as it is added.
  void start();

  // Writes the current additions; false on failure (the scope itself is unaffected).
  bool write() const;

 private:
  void onAllowed(const std::string& pattern);
  // Written first and renamed over the file; forbidden like the file itself.
  std::filesystem::path tempFile() const;

  bridge::FileScope& scope_;
  std::filesystem::path file_;
  mutable std::mutex mutex_;
  std::vector<std::string> allowed_;    // permitted at run time
  std::vector<std::string> forbidden_;  // forbidden at run time, the file itself not included
  std::atomic<bool> starting_{false};
};

}  // namespace veluna::services
