// The update history at its largest (two files of about 10 MB, some 54,000 events of 250
// devices): the time of each read the page makes, beside a plain read of the same lines
// without parsing them (the floor any line-by-line reader pays), in one run.
//
//   build/bench/bench_history [FOLDER]     (default: a fresh folder under the temp folder)
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "bridge/Responder.h"
#include "history/HistoryCommands.h"

using namespace veluna;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

bridge::Json event(int n) {
  const std::string dev = std::to_string(n % 250);
  bridge::Json e{{"event", n % 3 == 0 ? "started" : n % 3 == 1 ? "ended" : "check"}, {"run", "20261230-102030-3fa9"},
                 {"transfer", "20261230-102030-3fa9/" + std::to_string(n / 3)}, {"name", "Amp " + dev},
                 {"host", "amp-" + dev + ".local."}, {"ip", "169.254.1." + dev}, {"serial", "TC-" + dev},
                 {"model", "Solaridge Connect 4x700"}, {"model_id", "1001"}, {"versionBefore", "1.6.3"},
                 {"file", "/usr/lib/ve-luna/resources/firmware/TessalySolConnect-1.7.0.bin"}, {"versionSent", "1.7.0"}};
  if (n % 3 == 1) e["outcome"] = "success";
  if (n % 3 == 2) {
    e["outcome"] = "confirmed";
    e["reported"] = "1.7.0";
  }
  return e;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "ve-luna-bench-history";
  fs::remove_all(dir);
  auto history = std::make_shared<history::UpdateHistory>(dir / "update-history.jsonl");
  int n = 0;
  const auto t0 = Clock::now();
  while (!fs::exists(history->olderFile()) || fs::file_size(history->file()) < 9'500'000) history->append(event(n++));
  const double append = ms(Clock::now() - t0);
  std::printf("append: %d events in %.0f ms, %.3f ms each (written and flushed to disk one by one)\n", n, append, append / n);

  const auto plain = [&] {
    const auto a = Clock::now();
    std::size_t lines = 0;
    for (const auto& f : {history->olderFile(), history->file()}) {
      std::ifstream in(f, std::ios::binary);
      std::string line;
      while (std::getline(in, line)) ++lines;
    }
    return std::pair{ms(Clock::now() - a), lines};
  };
  const auto [floor, lines] = plain();
  std::printf("plain read of the two files: %zu lines in %.1f ms (%ju + %ju bytes)\n", lines, floor,
              fs::file_size(history->olderFile()), fs::file_size(history->file()));

  const auto run = [&](const char* what, const bridge::CommandHandler& command, const bridge::Json& args) {
    std::size_t bytes = 0;
    const auto a = Clock::now();
    command(args, bridge::CallContext{"main", nullptr},
            bridge::makeResponder([&](bool, bridge::Json v) { bytes = v.dump().size(); }));
    const double took = ms(Clock::now() - a);
    std::printf("%-34s %7.1f ms, %5.1fx the plain read, answer %zu bytes\n", what, took, took / floor, bytes);
  };
  run("latest (the rows, once per page):", history::latestCommand(history), bridge::Json::object());
  run("device (a row's history link):", history::deviceCommand(history), {{"serial", "TC-7"}, {"host", "amp-7.local."}});
  run("span, everything (the export):", history::spanCommand(history), bridge::Json::object());
  fs::remove_all(dir);
}
