#include "log/LogService.h"

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "log/FileOutput.h"

namespace veluna::log {

std::string_view levelName(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "TRACE";
}

std::string_view filterName(LevelFilter filter) {
  switch (filter) {
    case LevelFilter::Off: return "OFF";
    case LevelFilter::Error: return "ERROR";
    case LevelFilter::Warn: return "WARN";
    case LevelFilter::Info: return "INFO";
    case LevelFilter::Debug: return "DEBUG";
    case LevelFilter::Trace: return "TRACE";
  }
  return "OFF";
}

bool passes(LevelFilter filter, Level level) {
  // Level rises with severity (Trace 1 .. Error 5); the filter rises with verbosity.
  const int severity = static_cast<int>(level);
  if (severity < 1 || severity > 5) return false;
  return static_cast<int>(filter) >= 6 - severity;
}

std::string formatLine(std::chrono::system_clock::time_point when, std::string_view target, Level level,
                       std::string_view message) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  const std::tm tm = os::utcCalendar(t);
  char stamp[48];
  std::snprintf(stamp, sizeof stamp, "[%04d-%02d-%02d][%02d:%02d:%02d]", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  const std::string_view name = levelName(level);
  std::string line;
  line.reserve(std::strlen(stamp) + target.size() + name.size() + message.size() + 6);
  line += stamp;
  line += '[';
  line += target;
  line += "][";
  line += name;
  line += "] ";
  line += message;
  return line;
}

// Delivery to the page happens off the logging thread, in record order.
struct LogService::PageQueue {
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable idle;
  std::deque<std::pair<std::string, int>> records;
  PageSink sink;
  bool busy = false;
  bool stopping = false;
  std::thread thread;

  static thread_local bool onQueueThread;

  void run() {
    onQueueThread = true;
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [&] { return stopping || !records.empty(); });
      if (records.empty()) break;  // stopping with nothing left
      auto record = std::move(records.front());
      records.pop_front();
      PageSink current = sink;
      busy = true;
      lock.unlock();
      if (current) current(record.first, record.second);
      lock.lock();
      busy = false;
      if (records.empty()) idle.notify_all();
    }
    idle.notify_all();
  }
};
thread_local bool LogService::PageQueue::onQueueThread = false;

Result<std::shared_ptr<LogService>> LogService::create(Options options) {
  if (!options.logDir) return Error{"app_log_dir is None"};
  std::error_code ec;
  std::filesystem::create_directories(*options.logDir, ec);
  if (ec) return Error{"Unable to create log folder " + options.logDir->string() + ": " + ec.message()};
  const std::filesystem::path file = *options.logDir / options.fileName;
  // The size limit is applied only here, at start; the file may grow past it while running.
  const auto size = std::filesystem::file_size(file, ec);
  if (!ec && size > kLogFileLimit) {
    std::filesystem::remove(file, ec);
    if (ec) return Error{"Unable to remove log file " + file.string() + ": " + ec.message()};
  }
  // Appending with one write per line: lines of several processes never interleave.
  Result<int> fd = os::openForAppend(file);
  if (!fd) return Error{"Unable to open log file " + file.string() + ": " + fd.error()};
  os::ignoreBrokenPipe();
  return std::shared_ptr<LogService>(new LogService(options.level, file, *fd, options.stdoutFd));
}

LogService::LogService(LevelFilter level, std::filesystem::path filePath, int fileFd, int stdoutFd)
    : level_(level), filePath_(std::move(filePath)), fileFd_(fileFd), stdoutFd_(stdoutFd),
      page_(std::make_unique<PageQueue>()) {}

LogService::~LogService() {
  {
    std::lock_guard lock(page_->mutex);
    page_->stopping = true;
  }
  page_->wake.notify_all();
  if (page_->thread.joinable()) {
    if (page_->thread.get_id() == std::this_thread::get_id()) {
      // Last owner dropped from inside the page sink: the queue thread ends on its own.
      page_->thread.detach();
      (void)page_.release();
    } else {
      page_->thread.join();
    }
  }
  if (fileFd_ >= 0) os::closeFile(fileFd_);
}

void LogService::setPageSink(PageSink sink) {
  std::lock_guard lock(page_->mutex);
  page_->sink = std::move(sink);
  if (page_->sink && !page_->thread.joinable()) page_->thread = std::thread([q = page_.get()] { q->run(); });
}

void LogService::install(std::shared_ptr<LogService> service) {
  // The least severe level the filter passes; with the filter off, one above them all.
  int lowest = static_cast<int>(Level::Error) + 1;
  for (int l = static_cast<int>(Level::Trace); l <= static_cast<int>(Level::Error); ++l)
    if (passes(service->level(), static_cast<Level>(l))) {
      lowest = l;
      break;
    }
  installSink([service](Level level, std::string_view target,
                        std::string_view message) { service->log(level, target, message); },
              static_cast<Level>(lowest));
}

void LogService::flushPage() {
  std::unique_lock lock(page_->mutex);
  page_->idle.wait(lock, [&] { return (page_->records.empty() && !page_->busy) || !page_->thread.joinable(); });
}

void LogService::writeLine(int fd, const std::string& line) {
  if (fd < 0) return;
  std::lock_guard lock(fd == stdoutFd_ ? stdoutMutex_ : fileMutex_);
  const char* data = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const long n = os::writeSome(fd, data, left);
    if (n <= 0) {
      const int err = n < 0 ? errno : EIO;
      std::string report = "Error performing logging. " + line.substr(0, line.size() - 1) + " (" +
                           std::strerror(err) + ")\n";
      [[maybe_unused]] long ignored = os::writeSome(2, report.data(), report.size());
      return;
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
}

void LogService::log(Level level, std::string_view target, std::string_view message) {
  if (!passes(level_, level)) return;
  std::string line = formatLine(std::chrono::system_clock::now(), target, level, message);
  line += '\n';
  writeLine(stdoutFd_, line);
  writeLine(fileFd_, line);
  line.pop_back();
  // Records made while delivering to the page (the bridge logging its own send, say)
  // stay out of the page, or each would beget the next.
  if (PageQueue::onQueueThread) return;
  std::lock_guard lock(page_->mutex);
  if (!page_->sink) return;
  page_->records.emplace_back(std::move(line), static_cast<int>(level));
  page_->wake.notify_one();
}

}  // namespace veluna::log
