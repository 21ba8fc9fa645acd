// ve-luna-discover: runs the discovery service without a window and prints what it
// reports, one JSON value per line: each "MDNS_SCAN_ADD" entry as an object and each
// "MDNS_SCAN_REMOVE" name as a string. Runs until interrupted; its log goes to stderr.
// With --manual-devices it also asks the addresses the application's users added (its
// ".manual-devices", or the file named), as the application does.
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app/AppContext.h"
#include "app/Environment.h"
#include "app/Folders.h"
#include "app/StopRequest.h"
#include "bridge/Responder.h"
#include "discovery/MdnsBrowse.h"
#include "log/FileOutput.h"
#include "log/Log.h"

namespace {

using veluna::log::Level;

// Reports are gathered and written once per batch of the resolver (flush()), not once a
// line: under a flood of new names that is thousands of lines a second, and a write and a
// flush for each took as much time as the querier itself. Log records of the reporting
// thread, once it has reported (the "MDNS_SCAN_ADD: ..." ones at debug), go out with the
// next batch: that thread ends each batch and its run with a flush(). Those of other
// threads are written at once. Only whole lines are written.
class Output {
 public:
  void report(std::string_view line) {
    std::lock_guard lock(mutex_);
    out_ += line;
    gathering_ = true;
  }
  // A log record: held if this thread reports, written now otherwise.
  void log(std::string_view line) {
    std::lock_guard lock(mutex_);
    if (gathering_) {
      err_ += line;
      return;
    }
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  void flush() {
    std::lock_guard lock(mutex_);
    if (!err_.empty()) std::fwrite(err_.data(), 1, err_.size(), stderr);
    if (!out_.empty()) std::fwrite(out_.data(), 1, out_.size(), stdout);
    std::fflush(stdout);
    out_.clear();
    err_.clear();
  }

 private:
  std::mutex mutex_;
  std::string out_, err_;
  static thread_local bool gathering_;
};
thread_local bool Output::gathering_ = false;

Output output;

class StdoutEvents : public veluna::bridge::EventSink {
 public:
  void emitAll(const std::string& event, veluna::bridge::Json payload) override { print(event, payload); }
  void emitTo(const std::string&, const std::string& event, veluna::bridge::Json payload) override {
    print(event, payload);
  }
  void flush() override { output.flush(); }

 private:
  void print(const std::string& event, const veluna::bridge::Json& payload) {
    if (event != "MDNS_SCAN_ADD" && event != "MDNS_SCAN_REMOVE") return;
    std::string line = payload.dump();
    line += '\n';
    output.report(line);
  }
};

int levelFromEnvironment() {
  const char* v = std::getenv("ZPR_LOG_LEVEL");
  if (!v) return static_cast<int>(Level::Info);
  std::string s(v);
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (s == "trace") return 1;
  if (s == "debug") return 2;
  if (s == "warn") return 4;
  if (s == "error") return 5;
  if (s == "off") return 6;
  return 3;
}

const char* levelLabel(Level l) {
  switch (l) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    default: return "ERROR";
  }
}

// "[date][time]" of a second, made once per second (records come by the thousand a
// second under a flood at debug).
std::string stampOf(std::time_t t) {
  static thread_local std::time_t last = -1;
  static thread_local std::string text;
  if (t != last) {
    const std::tm tm = veluna::log::os::utcCalendar(t);
    char stamp[32];
    text.assign(stamp, std::strftime(stamp, sizeof stamp, "[%Y-%m-%d][%H:%M:%S]", &tm));
    last = t;
  }
  return text;
}

int usage(const char* argv0) {
  std::fprintf(stderr,
               "usage: %s [--manual-devices[=FILE]]\n"
               "  Browses for _tesconnect._tcp.local. on every interface and prints each\n"
               "  resolved instance as a JSON object and each removed one as a JSON string, one per line.\n"
               "  --manual-devices also asks, by unicast, the addresses added in the application\n"
               "  (its .manual-devices file, or FILE).\n"
               "  ZPR_LOG_LEVEL=debug shows the log on standard error. Stop with Ctrl-C.\n",
               argv0);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::filesystem::path> manualFile;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    constexpr std::string_view kFlag = "--manual-devices";
    if (arg == kFlag) {
      auto dir = veluna::app::appConfigDir(veluna::app::AppContext{}.identifier);
      if (!dir) {
        std::fprintf(stderr, "ve-luna-discover: the configuration folder is not known\n");
        return 1;
      }
      manualFile = *dir / ".manual-devices";
    } else if (arg.substr(0, kFlag.size() + 1) == std::string(kFlag) + "=" && arg.size() > kFlag.size() + 1) {
      manualFile = std::filesystem::path(std::string(arg.substr(kFlag.size() + 1)));
    } else {
      return usage(argv[0]);
    }
  }
  int minLevel = levelFromEnvironment();
  veluna::log::installSink([minLevel](Level level, std::string_view target, std::string_view message) {
    if (static_cast<int>(level) < minLevel) return;
    std::string line = stampOf(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()));
    line.append("[").append(target).append("][").append(levelLabel(level)).append("] ").append(message);
    line += '\n';
    output.log(line);
  }, static_cast<Level>(minLevel));

  // Stop requests are taken by this thread alone; the others never see them.
  veluna::app::takeStopRequests();

  static StdoutEvents events;
  std::shared_ptr<veluna::discovery::ManualDevices> manual;
  veluna::mdns::AddressQuerierOptions addressOptions;
  if (manualFile) {
    manual = std::make_shared<veluna::discovery::ManualDevices>(*manualFile);
    const auto listed = manual->list();
    std::string line = "ve-luna-discover: " + std::to_string(listed.size()) + " address" +
                       (listed.size() == 1 ? "" : "es") + " from " + manualFile->string();
    for (const auto& a : listed) line += (&a == &listed.front() ? ": " : ", ") + a.text();
    output.log(line + "\n");
    // Whole-system tests cannot wait minutes for three unanswered rounds.
    if (auto ms = veluna::app::environmentValue("VE_LUNA_TEST_ADDRESS_ROUND_MS")) {
      long value = std::strtol(ms->c_str(), nullptr, 10);
      if (value >= 100) addressOptions.interval = std::chrono::milliseconds(value);
    }
  }
  static veluna::discovery::MdnsBrowse browse(veluna::discovery::systemResolverFactory(), manual, addressOptions);
  std::thread([] {
    std::string failure;
    bool ended = false;
    auto reply = veluna::bridge::makeResponder([&](bool ok, veluna::bridge::Json value) {
      ended = true;
      if (!ok) failure = value.is_string() ? value.get<std::string>() : value.dump();
    });
    browse.call(veluna::bridge::CallContext{"main", &events}, reply);
    output.flush();
    if (ended && !failure.empty()) {
      std::fprintf(stderr, "ve-luna-discover: %s\n", failure.c_str());
      std::_Exit(1);
    }
    std::_Exit(0);  // the search stopped
  }).detach();

  veluna::app::waitForStopRequest();
  output.flush();
  std::_Exit(0);
}
