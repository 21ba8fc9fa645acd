#pragma once
// The log service: one level filter for the whole process, one line format, and the
// destinations stdout, the log file and the page (in that order).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "log/Log.h"
#include "log/Result.h"

namespace veluna::log {

// Ordered from "nothing passes" to "everything passes".
enum class LevelFilter : int { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

std::string_view levelName(Level level);          // "ERROR", "WARN", "INFO", "DEBUG", "TRACE"
std::string_view filterName(LevelFilter filter);  // "OFF", "ERROR", ... "TRACE"
bool passes(LevelFilter filter, Level level);

// "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message" in UTC, without the line feed.
std::string formatLine(std::chrono::system_clock::time_point when, std::string_view target, Level level,
                       std::string_view message);

inline constexpr std::uintmax_t kLogFileLimit = 40000;

// Any thread may call log(); create(), setPageSink() and install() belong to start-up
// (main thread). The page sink is called on the service's own queue thread, in record order.
class LogService {
 public:
  using PageSink = std::function<void(const std::string& line, int level)>;

  struct Options {
    LevelFilter level = LevelFilter::Info;
    // The log folder; nullopt means it could not be determined ("app_log_dir is None").
    std::optional<std::filesystem::path> logDir;
    std::string fileName = "VE-LUNA.log";
    int stdoutFd = 1;  // tests point this elsewhere; -1 leaves stdout out
  };

  // Creates the folder, applies the start-up size limit and opens the file for appending.
  static Result<std::shared_ptr<LogService>> create(Options options);
  ~LogService();
  LogService(const LogService&) = delete;
  LogService& operator=(const LogService&) = delete;

  // The third destination. Records logged before it is set do not reach the page.
  void setPageSink(PageSink sink);
  // Makes this service the process sink of veluna::log::write (keeps it alive).
  static void install(std::shared_ptr<LogService> service);

  void log(Level level, std::string_view target, std::string_view message);
  LevelFilter level() const { return level_; }
  const std::filesystem::path& filePath() const { return filePath_; }
  // Blocks until every record queued for the page has been handed to the sink.
  void flushPage();

 private:
  struct PageQueue;
  LogService(LevelFilter level, std::filesystem::path filePath, int fileFd, int stdoutFd);
  void writeLine(int fd, const std::string& line);

  LevelFilter level_;
  std::filesystem::path filePath_;
  int fileFd_;
  int stdoutFd_;
  std::mutex stdoutMutex_;  // one whole line at a time per destination
  std::mutex fileMutex_;
  std::unique_ptr<PageQueue> page_;
};

}  // namespace veluna::log
