#include "history/UpdateHistory.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <system_error>

#include "history/HistoryFileOs.h"
#include "log/FileOutput.h"
#include "log/Log.h"

namespace veluna::history {
namespace {

namespace fs = std::filesystem;

// True when the file exists and its last byte is not a line feed: a write was cut short.
bool endsTorn(const fs::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in || in.tellg() <= 0) return false;
  in.seekg(-1, std::ios::end);
  char last = '\n';
  in.get(last);
  return last != '\n';
}

bool writeAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const long n = log::os::writeSome(fd, data.data() + done, data.size() - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

UpdateHistory::UpdateHistory(fs::path file) : UpdateHistory(std::move(file), Options{}) {}

UpdateHistory::UpdateHistory(fs::path file, Options options) : file_(std::move(file)), options_(std::move(options)) {
  if (!options_.now) options_.now = [] { return std::chrono::system_clock::now(); };
}

UpdateHistory::~UpdateHistory() {
  if (fd_ >= 0) log::os::closeFile(fd_);
}

fs::path UpdateHistory::olderFile() const {
  fs::path older = file_;
  older.replace_extension();
  older += ".1";
  older += file_.extension();
  return older;
}

Status UpdateHistory::openLocked() {
  std::error_code ec;
  fs::create_directories(file_.parent_path(), ec);
  const bool torn = endsTorn(file_);
  Result<int> fd = log::os::openForAppend(file_);
  if (!fd) return Error{"cannot open " + file_.string() + ": " + fd.error()};
  fd_ = *fd;
  const auto size = fs::file_size(file_, ec);
  size_ = ec ? 0 : size;
  // The torn piece stays a line of its own, which reading skips; the next event is whole.
  if (torn && writeAll(fd_, "\n")) size_ += 1;
  return okStatus();
}

Result<Json> UpdateHistory::append(const Json& event) {
  Result<Json> line = makeEvent(event, options_.now());
  if (!line) return line;
  const std::string text = line->dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  std::lock_guard lock(mutex_);
  if (fd_ < 0) {
    Status opened = openLocked();
    if (!opened) return Error{opened.error()};
  }
  if (size_ > 0 && size_ + text.size() > options_.rotateBytes) {
    log::os::closeFile(fd_);
    fd_ = -1;
    Status moved = os::replaceFile(file_, olderFile());
    // Kept growing rather than losing events; the next event tries again.
    if (!moved) log::warn("update history: cannot start a new file: " + moved.error());
    Status opened = openLocked();
    if (!opened) return Error{opened.error()};
  }
  if (!writeAll(fd_, text)) {
    const std::string why = "cannot write " + file_.string() + ": " + std::error_code(errno, std::generic_category()).message();
    // Opened afresh next time, which seals whatever part of the line went out.
    log::os::closeFile(fd_);
    fd_ = -1;
    return Error{why};
  }
  size_ += text.size();
  Status synced = os::syncFile(fd_);
  if (!synced) log::warn("update history: " + file_.string() + " not flushed to disk: " + synced.error());
  return line;
}

void UpdateHistory::readFile(const fs::path& path, const std::function<bool(const Json&)>& keep,
                             const std::vector<std::string>& needles, std::vector<Json>& out) const {
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  std::string text;
  std::size_t number = 0;
  while (std::getline(in, text)) {
    ++number;
    if (text.empty()) continue;
    // A line without any needle cannot be kept, whole or torn: it is not parsed at all.
    if (!needles.empty() && std::none_of(needles.begin(), needles.end(), [&](const std::string& n) {
          return text.find(n) != std::string::npos;
        }))
      continue;
    Json event = Json::parse(text, nullptr, false);
    if (event.is_discarded() || !event.is_object() || textOf(event, "event").empty() ||
        !parseIsoTime(textOf(event, "time"))) {
      if (!damageReported_) {
        damageReported_ = true;
        log::warn("update history: skipped line " + std::to_string(number) + " of " + path.string() +
                  ", which is not a whole event (a write cut short?)");
      }
      continue;
    }
    if (keep(event)) out.push_back(std::move(event));
  }
}

std::vector<Json> UpdateHistory::read(const std::function<bool(const Json&)>& keep,
                                     const std::vector<std::string>& needles) const {
  std::lock_guard lock(mutex_);
  std::vector<Json> out;
  readFile(olderFile(), keep, needles, out);
  readFile(file_, keep, needles, out);
  return out;
}

}  // namespace veluna::history
