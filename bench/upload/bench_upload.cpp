// Upload throughput and memory, measured against curl in the same run.
//
//   bench_upload [MB for the single upload, default 256] [MB per parallel upload, default 64]
//
// A receiving server runs in a child process (so its memory is not counted) on
// 127.0.0.1; it counts and hashes the bytes of each body it receives and reports both
// back over a pipe. Every upload, ours and curl's, must deliver the file's exact length
// and hash, else the bench fails. Prints:
//   - one upload of the big file by the upload command and by `curl -T file` (streamed from
//     the file as it sends, as the upload command does), best of 5 each, and the ratio of
//     their throughputs (ours / curl). curl's time is its own transfer time
//     (`-w %{time_total}`), without its process start; the wall time with it, and
//     `curl --data-binary @file` (which reads the whole file first), for context;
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

constexpr double kRatioTarget = 1.0;

namespace {

// A hash of a byte stream that does not depend on how the stream was cut into reads:
// 64-bit words, with the bytes of a word that straddles two reads carried over.
class StreamHash {
 public:
  void add(const char* data, std::size_t n) {
    while (n > 0 && fill_ > 0 && fill_ < 8) {
      carry_[fill_++] = *data++;
      --n;
      if (fill_ == 8) {
        word(carry_);
        fill_ = 0;
      }
    }
    for (; n >= 8; n -= 8, data += 8) word(data);
    for (std::size_t i = 0; i < n; ++i) carry_[fill_++] = data[i];
  }
  std::uint64_t value() const {
    std::uint64_t h = h_;
    for (std::size_t i = 0; i < fill_; ++i) h = (h ^ static_cast<unsigned char>(carry_[i])) * 0x100000001b3ULL;
    return h ^ (h >> 29);
  }

 private:
  void word(const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    h_ = (h_ ^ w) * 0x9e3779b97f4a7c15ULL;
    h_ ^= h_ >> 32;
  }
  std::uint64_t h_ = 0xcbf29ce484222325ULL;
  char carry_[8] = {};
  std::size_t fill_ = 0;
};

// One connection: read the head, then the body up to the end of the stream or the
// Content-Length, whichever comes first, counting and hashing what actually arrived;
// the count and hash go to `report` as one line before the answer is sent.
void serveOne(int c, int report) {
  std::string head;
  std::vector<char> buf(1 << 20);
  std::size_t end;
  while ((end = head.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = recv(c, buf.data(), 65536, 0);
    if (n <= 0) return (void)close(c);
    head.append(buf.data(), static_cast<std::size_t>(n));
  }
  std::string lower = head.substr(0, end);
  for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  std::size_t length = 0;
  if (auto at = lower.find("content-length: "); at != std::string::npos) length = std::stoull(lower.substr(at + 16));
  if (lower.find("expect: 100-continue") != std::string::npos) send(c, "HTTP/1.1 100 Continue\r\n\r\n", 25, MSG_NOSIGNAL);
  StreamHash hash;
  std::size_t got = head.size() - end - 4;
  hash.add(head.data() + end + 4, got);
  while (got < length) {
    ssize_t n = recv(c, buf.data(), std::min(buf.size(), length - got), 0);
    if (n <= 0) break;
    hash.add(buf.data(), static_cast<std::size_t>(n));
    got += static_cast<std::size_t>(n);
  }
  char line[64];
  int len = std::snprintf(line, sizeof line, "%zu %016llx\n", got, static_cast<unsigned long long>(hash.value()));
  if (write(report, line, static_cast<std::size_t>(len)) != len) std::_Exit(2);  // one line < PIPE_BUF: atomic
  const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
  send(c, answer, sizeof answer - 1, MSG_NOSIGNAL);
  close(c);
}

// The receiver: a child process; returns its port. Its reports: one line per body on `report`.
int startReceiver(pid_t& pid, FILE*& report) {
  int fds[2];
  if (pipe(fds) != 0) {
    perror("pipe");
    std::exit(1);
  }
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
    close(fds[0]);
    while (true) {
      int c = accept(fd, nullptr, nullptr);
      if (c >= 0) std::thread(serveOne, c, fds[1]).detach();
    }
  }
  close(fd);
  close(fds[1]);
  report = fdopen(fds[0], "r");
  return ntohs(a.sin_port);
}

struct Body {
  std::size_t size = 0;
  std::uint64_t hash = 0;
};

// A file of `mb` MiB of pseudo-random bytes (so that a hash sees every byte); its size and hash.
Body makeFile(const fs::path& p, std::size_t mb) {
  std::ofstream out(p, std::ios::binary);
  std::vector<char> block(1 << 20);
  std::uint64_t x = 0x2545f4914f6cdd1dULL ^ mb;
  StreamHash hash;
  for (std::size_t i = 0; i < mb; ++i) {
    for (std::size_t k = 0; k < block.size(); k += 8) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      std::memcpy(block.data() + k, &x, 8);
    }
    hash.add(block.data(), block.size());
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  out.close();
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", p.c_str());
    std::exit(1);
  }
  return {mb << 20, hash.value()};
}

// The receiver's report of one body must be the file's length and hash.
void expectBody(FILE* report, const Body& sent, const char* who) {
  char line[64];
  if (!std::fgets(line, sizeof line, report)) {
    std::fprintf(stderr, "%s: the receiver reported nothing\n", who);
    std::exit(1);
  }
  std::size_t got = 0;
  unsigned long long hash = 0;
  if (std::sscanf(line, "%zu %llx", &got, &hash) != 2 || got != sent.size || hash != sent.hash) {
    std::fprintf(stderr, "%s: the receiver got %zu bytes, hash %016llx; the file has %zu bytes, hash %016llx\n", who,
                 got, hash, sent.size, static_cast<unsigned long long>(sent.hash));
    std::exit(1);
  }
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

struct CurlTime {
  double wall = 0;  // from fork to exit: process start included
  double own = 0;   // curl's own time_total: its transfer, from name lookup to the answer
};

// streaming: `curl -T file -X POST` (reads the file as it sends) instead of
// `--data-binary @file` (reads it whole first).
CurlTime curlSeconds(const std::string& url, const fs::path& file, bool streaming) {
  int out[2];
  if (pipe(out) != 0) std::exit(1);
  auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    std::string data = "@" + file.string();
    if (streaming)
      execlp("curl", "curl", "-s", "-S", "-o", "/dev/null", "-w", "%{time_total}", "-H",
             "Content-Type: application/octet-stream", "-X", "POST", "-T", file.c_str(), url.c_str(),
             static_cast<char*>(nullptr));
    else
      execlp("curl", "curl", "-s", "-S", "-o", "/dev/null", "-w", "%{time_total}", "-H",
             "Content-Type: application/octet-stream", "--data-binary", data.c_str(), url.c_str(),
             static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char buf[256];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  CurlTime t;
  t.wall = std::chrono::duration<double>(Clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || std::sscanf(text.c_str(), "%lf", &t.own) != 1) {
    std::fprintf(stderr, "curl failed\n");
    std::exit(1);
  }
  return t;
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
  FILE* report = nullptr;
  std::string url = "http://127.0.0.1:" + std::to_string(startReceiver(receiver, report)) + "/api/firmware";
  fs::path big = dir / "big.bin";
  fs::path mid = dir / "mid.bin";
  const Body bigBody = makeFile(big, bigMb);
  const Body midBody = makeFile(mid, parallelMb);

  veluna::services::UploadService service;
  CountingEvents events;
  // Warm the page cache and the path.
  uploadSeconds(service, url, mid, events, 0);
  expectBody(report, midBody, "upload command");
  curlSeconds(url, mid, true);
  expectBody(report, midBody, "curl -T");

  double ours = 1e9;
  CurlTime streamed{1e9, 1e9}, whole{1e9, 1e9};
  for (int i = 0; i < 5; ++i) {
    ours = std::min(ours, uploadSeconds(service, url, big, events, 1));
    expectBody(report, bigBody, "upload command");
    CurlTime t = curlSeconds(url, big, true);
    expectBody(report, bigBody, "curl -T");
    streamed = {std::min(streamed.wall, t.wall), std::min(streamed.own, t.own)};
    t = curlSeconds(url, big, false);
    expectBody(report, bigBody, "curl --data-binary");
    whole = {std::min(whole.wall, t.wall), std::min(whole.own, t.own)};
  }
  double mb = static_cast<double>(bigMb);
  std::printf("every body arrived whole: the receiver counted and hashed %zu bytes each time (hash %016llx)\n",
              bigBody.size, static_cast<unsigned long long>(bigBody.hash));
  std::printf("single upload of %zu MB: upload command %.3f s (%.0f MB/s), curl -T %.3f s (%.0f MB/s; curl's own "
              "time, without its process start)\n",
              bigMb, ours, mb / ours, streamed.own, mb / streamed.own);
  std::printf("throughput ratio upload/curl -T: %.2f (target >= %g)\n", streamed.own / ours, kRatioTarget);
  std::printf("for context: curl -T with its process start %.3f s (%.0f MB/s); curl --data-binary (reads the whole "
              "file first) %.3f s, %.3f s with its process start\n",
              streamed.wall, mb / streamed.wall, whole.own, whole.wall);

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
  for (int i = 0; i < 20; ++i) expectBody(report, midBody, "parallel upload");
  std::printf("20 parallel uploads of %zu MB: %.3f s; resident memory %ld KiB before, peak %ld KiB, growth %.1f MB\n",
              parallelMb, wall, base, peak.load(), static_cast<double>(peak - base) / 1024.0);
  std::printf("progress reports sent: %llu\n", static_cast<unsigned long long>(events.count.load()));

  kill(receiver, SIGKILL);
  waitpid(receiver, nullptr, 0);
  fclose(report);
  fs::remove_all(dir);
  return 0;
}
