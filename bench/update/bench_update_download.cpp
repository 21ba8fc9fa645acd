// Memory of the self-update while it downloads and verifies a large package.
//
//   bench_update_download [MiB of the package, default 512]
//
// The whole check runs as the application runs it (release record, dialog answered yes,
// download, prehashed minisign check, installer start) against the tests' release
// server over HTTPS on 127.0.0.1, in a child process so that its memory is not counted.
// Prints this process's resident memory before the check and at its peak during it, and,
// for reference, `curl -o` fetching the same package from the same server.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "update/UpdateTestSupport.h"
#include "update/Updater.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace veluna;
using namespace veluna::update::testing;

namespace {

long rssKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// An installer that ends at once, followed by comment lines up to the size.
void makePackage(const fs::path& file, std::uint64_t bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  const std::string head = "#!/bin/sh\nexit 0\n";
  out << head;
  std::string line(1023, '#');
  line += '\n';
  std::uint64_t left = bytes - head.size();
  for (; left >= line.size(); left -= line.size()) out.write(line.data(), static_cast<std::streamsize>(line.size()));
  out << std::string(left, '\n');
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::stoull(argv[1]) : 512;
  TempDir site, work, keys;
  KeyPair key(keys.path, "bench");
  const fs::path package = site.path / "setup.run";
  makePackage(package, mib << 20);
  const std::string signature = key.sign(package);

  ReleaseServer server(site.path);
  const std::string guid = "F252F8EA-9A4C-4E58-9BB7-0184EA326F0C";
  auto context = app::AppContext::create();
  update::UpdateSettings s = update::defaultUpdateSettings(*context);
  s.caFile = server.cert().string();
  s.publicKey = key.publicKey;
  s.endpoints = {update::endpointFor(server.base(), guid)};
  s.workRoot = work.path;
  const nlohmann::json record = {
      {"version", "2999.1.0"}, {"url", server.base() + "/dl/setup.run"}, {"signature", signature}};
  server.routes({{"/api/zpr/update/" + guid + "/linux/x86_64/" + context->versionText,
                  {{"status", 200}, {"body", record.dump()}}},
                 {"/dl/setup.run", {{"status", 200}, {"file", "setup.run"}, {"type", "application/octet-stream"}}}});

  // Reference: curl fetching the same package into a file.
  const fs::path curlOut = work.path / "curl.out";
  auto curlStart = Clock::now();
  run("curl -sf --cacert '" + server.cert().string() + "' -o '" + curlOut.string() + "' '" + server.base() +
      "/dl/setup.run'");
  const double curlSeconds = std::chrono::duration<double>(Clock::now() - curlStart).count();
  fs::remove(curlOut);

  const long base = rssKiB();
  std::atomic<bool> running{true};
  std::atomic<long> peak{base};
  std::thread sampler([&] {
    while (running) {
      const long now = rssKiB();
      if (now > peak) peak = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::string error;
  std::uint64_t received = 0;
  bool installed = false;
  auto start = Clock::now();
  update::runUpdateCheck(
      s, [](const std::string&, const std::string&) { return true; },
      [&](const update::UpdaterEvent& e) {
        if (auto* err = std::get_if<update::UpdateError>(&e)) error = err->message;
        if (auto* p = std::get_if<update::DownloadProgress>(&e)) received += p->chunkLength;
      },
      [&] { installed = true; });
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  running = false;
  sampler.join();
  if (!error.empty() || !installed || received != (mib << 20)) {
    std::fprintf(stderr, "the update check did not complete: %s (received %llu bytes)\n", error.c_str(),
                 static_cast<unsigned long long>(received));
    return 1;
  }
  std::printf("%llu MiB package, check + download + verify + installer start: %.2f s (%.0f MiB/s); "
              "curl -o alone %.2f s (%.0f MiB/s)\n",
              static_cast<unsigned long long>(mib), seconds, static_cast<double>(mib) / seconds, curlSeconds,
              static_cast<double>(mib) / curlSeconds);
  std::printf("%llu MiB package download: resident memory %ld KiB before, peak %ld KiB, growth %.1f MB (target < 16 MB)\n",
              static_cast<unsigned long long>(mib), base, peak.load(), static_cast<double>(peak - base) / 1024.0);
  return 0;
}
