#pragma once
// The update history: "update-history.jsonl" in the configuration folder, one JSON line per
// event (HistoryEvent.h), each appended and flushed to disk as it happens. Past the size
// limit the file becomes "update-history.1.jsonl" (replacing the one before) and a new one
// starts, so at most two files are kept. A line that does not parse (the torn end of a
// write cut short by a crash) is skipped on reading and reported once in the log; the next
// append starts on a line of its own. Any thread.
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <vector>

#include "history/HistoryEvent.h"

namespace veluna::history {

class UpdateHistory {
 public:
  static constexpr std::uintmax_t kRotateBytes = 10u * 1024u * 1024u;
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  struct Options {
    std::uintmax_t rotateBytes = kRotateBytes;
    Clock now;  // default: the system clock
  };

  explicit UpdateHistory(std::filesystem::path file);
  UpdateHistory(std::filesystem::path file, Options options);
  ~UpdateHistory();
  UpdateHistory(const UpdateHistory&) = delete;
  UpdateHistory& operator=(const UpdateHistory&) = delete;

  // Stamps the time and writes the event; the line as stored, or why it was not.
  Result<Json> append(const Json& event);

  // Every stored event that keep accepts, oldest first (the older file's before the current's).
  // With needles, only lines holding one of them as it is written in the file are parsed:
  // a member's value (Json(text).dump()) is a cheap test before the whole line is.
  std::vector<Json> read(const std::function<bool(const Json&)>& keep, const std::vector<std::string>& needles = {}) const;

  const std::filesystem::path& file() const { return file_; }
  std::filesystem::path olderFile() const;

 private:
  Status openLocked();
  void readFile(const std::filesystem::path& path, const std::function<bool(const Json&)>& keep,
                const std::vector<std::string>& needles, std::vector<Json>& out) const;

  std::filesystem::path file_;
  Options options_;
  mutable std::mutex mutex_;
  int fd_ = -1;
  std::uintmax_t size_ = 0;
  mutable bool damageReported_ = false;
};

}  // namespace veluna::history
