// Upload throughput and memory, measured against curl in the same run.
//
//   bench_upload [MB for the single upload, default 256] [MB per parallel upload, default 64]
//
// A receiving server runs in a child process (so its memory is not counted) on
// 127.0.0.1 and discards what it receives. Prints:
//   - one upload of the big file by the upload command and by `curl --data-binary @file`
//     (best of 3 each) and the ratio of their throughputs (ours / curl);
//   - this process's peak resident memory growth during 20 parallel uploads.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "bridge/Responder.h"
#include "services/UploadService.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using veluna::bridge::Json;

namespace {

void serveOne(int c) {
  std::string head;
  char buf[1 << 20];
  std::size_t end;
  while ((end = head.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = recv(c, buf, 65536, 0);
    if (n <= 0) return (void)close(c);
    head.append(buf, static_cast<std::size_t>(n));
  }
  std::string lower = head;
  for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  std::size_t length = 0;
  if (auto at = lower.find("content-length: "); at != std::string::npos) length = std::stoull(lower.substr(at + 16));
  if (lower.find("expect: 100-continue") != std::string::npos) send(c, "HTTP/1.1 100 Continue\r\n\r\n", 25, MSG_NOSIGNAL);
  std::size_t got = head.size() - end - 4;
  while (got < length) {
    ssize_t n = recv(c, buf, sizeof buf, 0);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
  send(c, answer, sizeof answer - 1, MSG_NOSIGNAL);
  close(c);
}

// The receiver: a child process; returns its port.
int startReceiver(pid_t& pid) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 64) != 0) {
    perror("bind");
    std::exit(1);
  }
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  pid = fork();
  if (pid == 0) {
    while (true) {
      int c = accept(fd, nullptr, nullptr);
      if (c >= 0) std::thread(serveOne, c).detach();
    }
  }
  close(fd);
  return ntohs(a.sin_port);
}

fs::path makeFile(const fs::path& dir, const std::string& name, std::size_t mb) {
  fs::path p = dir / name;
  std::ofstream out(p, std::ios::binary);
  std::vector<char> block(1 << 20);
  for (std::size_t i = 0; i < mb; ++i) {
    for (std::size_t k = 0; k < block.size(); k += 64) block[k] = static_cast<char>(i * 31 + k);
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  return p;
}

class CountingEvents : public veluna::bridge::EventSink {
 public:
  void emitAll(const std::string&, Json) override { ++count; }
  void emitTo(const std::string&, const std::string&, Json) override { ++count; }
  std::atomic<std::uint64_t> count{0};
};

double uploadSeconds(const veluna::services::UploadService& service, const std::string& url, const fs::path& file,
                     CountingEvents& events, std::uint32_t id) {
  std::promise<bool> done;
  auto reply = veluna::bridge::makeResponder([&](bool ok, Json v) {
    if (!ok) std::fprintf(stderr, "upload failed: %s\n", v.dump().c_str());
    done.set_value(ok);
  });
  Json args = {{"id", id}, {"url", url}, {"filePath", file.string()},
               {"headers", {{"Content-Type", "application/octet-stream"}}}};
  auto start = Clock::now();
  service.uploadHandler()(args, veluna::bridge::CallContext{"main", &events}, reply);
  if (!done.get_future().get()) std::exit(1);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// streaming: `curl -T file -X POST` (reads the file as it sends) instead of
// `--data-binary @file` (reads it whole first).
double curlSeconds(const std::string& url, const fs::path& file, bool streaming = false) {
  auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    std::string data = "@" + file.string();
    if (streaming)
      execlp("curl", "curl", "-s", "-S", "-o", "/dev/null", "-H", "Content-Type: application/octet-stream", "-X",
             "POST", "-T", file.c_str(), url.c_str(), static_cast<char*>(nullptr));
    else
      execlp("curl", "curl", "-s", "-S", "-o", "/dev/null", "-H", "Content-Type: application/octet-stream",
             "--data-binary", data.c_str(), url.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "curl failed\n");
    std::exit(1);
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

long rssKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t bigMb = argc > 1 ? std::stoul(argv[1]) : 256;
  std::size_t parallelMb = argc > 2 ? std::stoul(argv[2]) : 64;
  std::string tmpl = (fs::temp_directory_path() / "vl-bench-upload-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return 1;
  fs::path dir = tmpl;

  pid_t receiver = 0;
  std::string url = "http://127.0.0.1:" + std::to_string(startReceiver(receiver)) + "/api/firmware";
  fs::path big = makeFile(dir, "big.bin", bigMb);
  fs::path mid = makeFile(dir, "mid.bin", parallelMb);

  veluna::services::UploadService service;
  CountingEvents events;
  uploadSeconds(service, url, mid, events, 0);  // warm the page cache and the path
  curlSeconds(url, mid);

  double ours = 1e9, theirs = 1e9, streamed = 1e9;
  for (int i = 0; i < 3; ++i) {
    ours = std::min(ours, uploadSeconds(service, url, big, events, 1));
    theirs = std::min(theirs, curlSeconds(url, big));
    streamed = std::min(streamed, curlSeconds(url, big, true));
  }
  double mb = static_cast<double>(bigMb);
  std::printf("single upload of %zu MB: upload command %.3f s (%.0f MB/s), curl --data-binary %.3f s (%.0f MB/s)\n",
              bigMb, ours, mb / ours, theirs, mb / theirs);
  std::printf("throughput ratio upload/curl: %.2f\n", theirs / ours);
  std::printf("for context, curl -T (streamed from the file): %.3f s (%.0f MB/s), ratio upload/curl -T: %.2f\n",
              streamed, mb / streamed, streamed / ours);

  // Peak resident memory while 20 uploads run at once.
  long base = rssKiB();
  std::atomic<bool> running{true};
  std::atomic<long> peak{base};
  std::thread sampler([&] {
    while (running) {
      long now = rssKiB();
      if (now > peak) peak = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  auto start = Clock::now();
  std::vector<std::thread> uploads;
  for (std::uint32_t id = 0; id < 20; ++id)
    uploads.emplace_back([&, id] { uploadSeconds(service, url, mid, events, 100 + id); });
  for (auto& t : uploads) t.join();
  double wall = std::chrono::duration<double>(Clock::now() - start).count();
  running = false;
  sampler.join();
  std::printf("20 parallel uploads of %zu MB: %.3f s; resident memory %ld KiB before, peak %ld KiB, growth %.1f MB\n",
              parallelMb, wall, base, peak.load(), static_cast<double>(peak - base) / 1024.0);
  std::printf("progress reports sent: %llu\n", static_cast<unsigned long long>(events.count.load()));

  kill(receiver, SIGKILL);
  waitpid(receiver, nullptr, 0);
  fs::remove_all(dir);
  return 0;
}
