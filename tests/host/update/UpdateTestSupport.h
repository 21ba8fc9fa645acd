#pragma once
// Shared pieces of the self-update tests: temporary folders, minisign key pairs made at
// test time, and the local release server (tests/fixtures/update/release_server.py).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace veluna::update::testing {

namespace fs = std::filesystem;

inline std::string readText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void writeText(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

inline void run(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + command);
}

struct TempDir {
  fs::path path;
  TempDir() {
    std::string t = (fs::temp_directory_path() / "vl-update-test-XXXXXX").string();
    if (!mkdtemp(t.data())) throw std::runtime_error("mkdtemp");
    path = t;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

// A minisign key pair without a password, made with the minisign tool.
struct KeyPair {
  fs::path pub, sec;
  std::string publicKey;  // Base64 of the public-key file, as the update settings hold it

  KeyPair(const fs::path& dir, const std::string& name) : pub(dir / (name + ".pub")), sec(dir / (name + ".key")) {
    run("minisign -G -W -p '" + pub.string() + "' -s '" + sec.string() + "'");
    publicKey = base64(readText(pub));
  }

  // Base64 of the .minisig file; prehashed unless legacy.
  std::string sign(const fs::path& file, bool legacy = false) const {
    fs::path sig = file.string() + ".minisig";
    fs::remove(sig);
    run("minisign -S " + std::string(legacy ? "-l " : "") + "-s '" + sec.string() + "' -m '" + file.string() +
        "' -x '" + sig.string() + "'");
    return base64(readText(sig));
  }
};

// A self-signed certificate for 127.0.0.1, made once per test process.
inline const fs::path& serverCertificate() {
  static TempDir dir;
  static const fs::path cert = [] {
    fs::path c = dir.path / "server.crt";
    run("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1"
        " -keyout '" + (dir.path / "server.key").string() + "' -out '" + c.string() + "'");
    return c;
  }();
  return cert;
}

// The release server in a child process, on 127.0.0.1 and a port of the system's choice;
// HTTPS with serverCertificate() unless plain http is asked for.
class ReleaseServer {
 public:
  explicit ReleaseServer(const fs::path& dir, bool tls = true) : dir_(dir) {
    routes(nlohmann::json::object());
    std::vector<std::string> args = {VE_LUNA_PYTHON, std::string(VE_LUNA_SOURCE_DIR) + "/tests/fixtures/update/release_server.py",
                                     "--root", dir.string(), "--routes", routesPath().string(), "--log", logPath().string()};
    if (tls) {
      cert_ = serverCertificate();
      fs::path key = cert_.parent_path() / "server.key";
      args.insert(args.end(), {"--cert", cert_.string(), "--key", key.string()});
    }
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) throw std::runtime_error("spawn");
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    FILE* f = fdopen(out[0], "r");
    char line[32] = {};
    if (!f || !fgets(line, sizeof line, f)) throw std::runtime_error("release server did not start");
    fclose(f);
    port_ = std::atoi(line);
  }
  ~ReleaseServer() {
    close(stdin_);
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  ReleaseServer(const ReleaseServer&) = delete;
  ReleaseServer& operator=(const ReleaseServer&) = delete;

  std::string base() const { return std::string(cert_.empty() ? "http" : "https") + "://127.0.0.1:" + std::to_string(port_); }
  const fs::path& cert() const { return cert_; }
  void routes(const nlohmann::json& r) const { writeText(routesPath(), r.dump()); }
  // Every request so far: {"path", "accept"}.
  std::vector<nlohmann::json> requests() const {
    std::vector<nlohmann::json> out;
    std::istringstream in(readText(logPath()));
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
  }

 private:
  fs::path routesPath() const { return dir_ / "routes.json"; }
  fs::path logPath() const { return dir_ / "requests.log"; }
  fs::path dir_;
  fs::path cert_;
  pid_t pid_ = 0;
  int stdin_ = -1;
  int port_ = 0;
};

}  // namespace veluna::update::testing
