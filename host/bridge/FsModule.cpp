#include <cerrno>
#include <cstring>
#include <memory>
#include <filesystem>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include "bridge/BaseDirectory.h"
#include "bridge/Bridge.h"
#include "bridge/Builtins.h"
#include "bridge/FileRead.h"
#include "bridge/FileScope.h"
#include "bridge/PathRules.h"

namespace veluna::bridge {
namespace fs = std::filesystem;

namespace {

constexpr int kMaxListingDepth = 64;

// The C library's text for an errno code (system_category would read it as a Win32 code
// on Windows: ENOENT is a file-not-found there but EACCES an invalid-data).
std::string systemText(int err) { return std::generic_category().message(err); }

struct Target {
  std::string shown;     // the path as the page gets it back (listing entries, errors)
  fs::path canonical;    // what is checked and opened
};

bool hasDotDot(std::string_view p) {
  std::size_t i = 0;
  while (i <= p.size()) {
    std::size_t j = i;
    while (j < p.size() && !os::isSeparator(p[j])) ++j;
    if (p.substr(i, j - i) == "..") return true;
    i = j + 1;
  }
  return false;
}

// Resolves `path` (against options.dir when given) and checks it against the scope
// before anything touches the disk.
std::variant<Target, Outcome> resolve(std::string_view op, const Json& args, const BuiltinEnv& env) {
  auto p = args.find("path");
  if (p == args.end() || !p->is_string())
    return Outcome::error("invalid args `path` for command `" + std::string(op) + "`: expected a text");
  std::string raw = p->get<std::string>();
  if (raw.find('\0') != std::string::npos)
    return Outcome::error("invalid args `path` for command `" + std::string(op) + "`: contains a NUL character");

  auto options = args.find("options");
  if (options != args.end() && options->is_object()) {
    auto dir = options->find("dir");
    if (dir != options->end() && !dir->is_null()) {
      if (!dir->is_number_integer() || dir->get<long long>() < 0 || dir->get<long long>() > 1000)
        return Outcome::error("invalid args `dir` for command `" + std::string(op) + "`: expected a base folder code");
      auto base = baseDirectory(static_cast<int>(dir->get<long long>()), env.config);
      if (!base) return Outcome::error(base.error());
      std::error_code ec;
      fs::path absBase = fs::absolute(*base, ec);
      if (!os::splitRoot(raw).absolute) raw = resolveOnto(pathToUtf8(absBase), raw);
    }
  }
  if (!os::splitRoot(raw).absolute) {
    std::error_code ec;
    raw = resolveOnto(pathToUtf8(fs::current_path(ec)), raw);
  }

  Target t;
  const fs::path given = pathFromUtf8(raw);
  t.canonical = FileScope::canonical(given);
  if (t.canonical.empty() || !env.scope.isAllowed(given))
    return Outcome::error("path not allowed on the configured scope: " + raw);
  // Dropping "." and repeated separators never changes what a path names; ".." after a
  // symbolic link would, so such paths are given back in their canonical form.
  t.shown = hasDotDot(raw) ? pathToUtf8(t.canonical) : normalizePath(raw);
  return t;
}

using os::DirId;
using os::dirId;

// Entries in the order the file system gives them; folders carry their children when
// listing recursively. A folder already open higher up (a link loop) is not entered again.
struct Listing {
  const FileScope& scope;
  bool recursive;
  std::set<DirId> open;
};

std::optional<std::string> list(const std::string& dir, const fs::path& openPath, int depth, Listing& l,
                                Json& out) {
  std::error_code ec;
  fs::directory_iterator it(openPath, ec);
  if (ec) return ec.message();
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return ec.message();
    std::string name = pathToUtf8(it->path().filename());
    std::string path = !dir.empty() && os::isSeparator(dir.back()) ? dir + name : dir + os::separator() + name;
    Json entry = Json::object();
    entry["path"] = path;
    entry["name"] = name;
    entry["children"] = nullptr;
    std::error_code dec;
    bool isDir = it->is_directory(dec);
    if (l.recursive && isDir && depth < kMaxListingDepth) {
      const fs::path& childOpen = it->path();
      auto id = dirId(childOpen);
      Json children = Json::array();
      // A folder outside the scope is named but not opened.
      if (id && l.scope.isAllowed(childOpen) && l.open.insert(*id).second) {
        auto err = list(path, childOpen, depth + 1, l, children);
        l.open.erase(*id);
        if (err) return err;
      }
      entry["children"] = std::move(children);
    }
    out.push_back(std::move(entry));
  }
  if (ec) return ec.message();
  return std::nullopt;
}

// The whole file; the buffer is left uninitialised before the read, since clearing
// megabytes first costs as much again.
using Bytes = HeldBytes;

// Reads fd to its end, starting with room for `capacity` bytes.
std::variant<Bytes, int> readToEnd(int fd, std::size_t capacity) {
  if (capacity == 0) capacity = 65536;
  Bytes b;
  b.data.reset(new char[capacity]);
  for (;;) {
    if (b.size == capacity) {  // the file grew, or reports no size (/proc)
      std::size_t bigger = capacity * 2;
      std::unique_ptr<char[]> next(new char[bigger]);
      std::memcpy(next.get(), b.data.get(), b.size);
      b.data = std::move(next);
      capacity = bigger;
    }
    const long n = os::readAt(fd, b.data.get() + b.size, capacity - b.size, b.size);
    if (n < 0) return errno;
    if (n == 0) break;
    b.size += static_cast<std::size_t>(n);
  }
  return b;
}

// A regular file with a size stays open for whoever takes the bytes (they read them where
// they need them, saving a copy here); anything else (/proc reports size 0) is read here
// to its end.
std::variant<Bytes, int> openForBytes(const fs::path& path, bool keepOpen) {
  auto opened = os::openForReading(path);
  if (auto* err = std::get_if<int>(&opened)) return *err;
  const os::OpenFile file = std::get<os::OpenFile>(opened);
  if (file.isDir) {
    os::closeFile(file.fd);
    return EISDIR;
  }
  if (keepOpen && file.isRegular && file.size > 0) {
    Bytes b;
    b.fd = file.fd;
    b.size = static_cast<std::size_t>(file.size);
    return b;
  }
  auto read = readToEnd(file.fd, static_cast<std::size_t>(file.size));
  os::closeFile(file.fd);
  return read;
}

}  // namespace

HeldBytes::HeldBytes(HeldBytes&& other) noexcept
    : data(std::move(other.data)), size(std::exchange(other.size, 0)), fd(std::exchange(other.fd, -1)) {}

HeldBytes& HeldBytes::operator=(HeldBytes&& other) noexcept {
  if (this != &other) {
    if (fd >= 0) os::closeFile(fd);
    data = std::move(other.data);
    size = std::exchange(other.size, 0);
    fd = std::exchange(other.fd, -1);
  }
  return *this;
}

HeldBytes::~HeldBytes() {
  if (fd >= 0) os::closeFile(fd);
}

int HeldBytes::load() {
  if (fd < 0) return 0;
  auto read = readToEnd(fd, size);
  os::closeFile(fd);
  fd = -1;
  if (auto* err = std::get_if<int>(&read)) return *err;
  *this = std::move(std::get<Bytes>(read));
  return 0;
}

Outcome runFsOp(std::string_view op, const Json& args, const BuiltinEnv& env) {
  auto resolved = resolve(op, args, env);
  if (auto* failed = std::get_if<Outcome>(&resolved)) return std::move(*failed);
  const Target& target = std::get<Target>(resolved);

  if (op == "readDir") {
    bool recursive = false;
    auto options = args.find("options");
    if (options != args.end() && options->is_object()) {
      auto r = options->find("recursive");
      recursive = r != options->end() && r->is_boolean() && r->get<bool>();
    }
    Json entries = Json::array();
    Listing listing{env.scope, recursive, {}};
    if (auto id = dirId(target.canonical)) listing.open.insert(*id);
    if (auto err = list(target.shown, target.canonical, 0, listing, entries))
      return Outcome::error(*err);
    return Outcome::value(entries);
  }
  if (op == "readFile" || op == "readTextFile") {
    auto data = openForBytes(target.canonical, op == "readFile");
    if (auto* err = std::get_if<int>(&data)) return Outcome::error(systemText(*err));
    Bytes& bytes = std::get<Bytes>(data);
    if (op == "readTextFile") return Outcome::value(Json(std::string(bytes.data.get(), bytes.size)));
    Outcome out;
    out.bytes = std::move(bytes);
    return out;
  }
  if (op == "exists") {
    std::error_code ec;
    return Outcome::value(fs::exists(target.canonical, ec));
  }
  return Outcome::error("unknown fs operation");
}

}  // namespace veluna::bridge
