#include "update/Installer.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstring>
#include <optional>

extern char** environ;

namespace veluna::update {
namespace {

std::uint32_t le16(const std::uint8_t* p) { return p[0] | (p[1] << 8); }
std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

bool isZip(std::span<const std::uint8_t> b) { return b.size() >= 4 && le32(b.data()) == 0x04034b50; }

bool looksLikeMsi(std::string_view name, std::span<const std::uint8_t> b) {
  static constexpr std::uint8_t kCompoundFile[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower.ends_with(".msi")) return true;
  return b.size() >= sizeof kCompoundFile && std::equal(std::begin(kCompoundFile), std::end(kCompoundFile), b.begin());
}

const char* const kBadZip = "The update package is not a ZIP archive that holds one installer";

// The one file entry of a ZIP archive (stored or deflated), checked against its CRC.
Result<InstallerFile> unzipSingle(std::span<const std::uint8_t> zip) {
  // End of central directory: 22 bytes plus a comment of up to 64 KiB at the end.
  if (zip.size() < 22) return Error{kBadZip};
  std::size_t eocd = std::string::npos;
  std::size_t lowest = zip.size() > 22 + 65535 ? zip.size() - 22 - 65535 : 0;
  for (std::size_t at = zip.size() - 22 + 1; at-- > lowest;) {
    if (le32(&zip[at]) == 0x06054b50) {
      eocd = at;
      break;
    }
  }
  if (eocd == std::string::npos) return Error{kBadZip};
  std::uint32_t entries = le16(&zip[eocd + 10]);
  std::uint64_t cdSize = le32(&zip[eocd + 12]), cdOffset = le32(&zip[eocd + 16]);
  if (cdOffset + cdSize > eocd) return Error{kBadZip};

  std::optional<InstallerFile> found;
  std::uint32_t method = 0, crc = 0;
  std::uint64_t compressed = 0, size = 0, localOffset = 0;
  std::size_t at = cdOffset;
  for (std::uint32_t i = 0; i < entries; ++i) {
    if (at + 46 > cdOffset + cdSize || le32(&zip[at]) != 0x02014b50) return Error{kBadZip};
    std::size_t nameLen = le16(&zip[at + 28]), extraLen = le16(&zip[at + 30]), commentLen = le16(&zip[at + 32]);
    if (at + 46 + nameLen + extraLen + commentLen > cdOffset + cdSize) return Error{kBadZip};
    std::string name(reinterpret_cast<const char*>(&zip[at + 46]), nameLen);
    if (!name.empty() && name.back() != '/') {  // folders do not count
      if (found) return Error{kBadZip};
      found = InstallerFile{};
      found->name = safeFileName(name);
      method = le16(&zip[at + 10]);
      crc = le32(&zip[at + 16]);
      compressed = le32(&zip[at + 20]);
      size = le32(&zip[at + 24]);
      localOffset = le32(&zip[at + 42]);
    }
    at += 46 + nameLen + extraLen + commentLen;
  }
  if (!found || compressed == 0xFFFFFFFFu || size == 0xFFFFFFFFu) return Error{kBadZip};
  if (localOffset + 30 > zip.size() || le32(&zip[localOffset]) != 0x04034b50) return Error{kBadZip};
  std::uint64_t data = localOffset + 30 + le16(&zip[localOffset + 26]) + le16(&zip[localOffset + 28]);
  if (data + compressed > zip.size()) return Error{kBadZip};

  found->bytes.resize(size);
  if (method == 0) {
    if (compressed != size) return Error{kBadZip};
    std::copy_n(zip.begin() + data, size, found->bytes.begin());
  } else if (method == 8) {
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return Error{kBadZip};
    z.next_in = const_cast<Bytef*>(zip.data() + data);
    z.avail_in = static_cast<uInt>(compressed);
    z.next_out = found->bytes.data();
    z.avail_out = static_cast<uInt>(size);
    int rc = inflate(&z, Z_FINISH);
    bool whole = rc == Z_STREAM_END && z.total_out == size;
    inflateEnd(&z);
    if (!whole) return Error{kBadZip};
  } else {
    return Error{kBadZip};
  }
  if (crc32(0L, found->bytes.data(), static_cast<uInt>(found->bytes.size())) != crc) return Error{kBadZip};
  return std::move(*found);
}

}  // namespace

std::vector<std::string> installerArguments(const std::vector<std::string>& configured,
                                            const std::vector<std::string>& appArgs) {
  std::vector<std::string> args = {"/P", "/R", "/NS"};
  args.insert(args.end(), configured.begin(), configured.end());
  args.push_back("/UPDATE");
  args.push_back("/ARGS");
  args.insert(args.end(), appArgs.begin(), appArgs.end());
  return args;
}

std::string safeFileName(std::string_view text) {
  std::size_t end = text.find_first_of("?#");
  if (end != std::string_view::npos) text = text.substr(0, end);
  std::size_t slash = text.find_last_of("/\\");
  if (slash != std::string_view::npos) text = text.substr(slash + 1);
  std::string out;
  for (char c : text)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_')
      out.push_back(c);
  while (!out.empty() && out.front() == '.') out.erase(out.begin());
  return out.empty() ? "installer" : out;
}

Result<InstallerFile> unpackPackage(std::vector<std::uint8_t> package, std::string_view downloadUrl) {
  InstallerFile file;
  if (isZip(package)) {
    auto inner = unzipSingle(package);
    if (!inner) return inner;
    file = std::move(*inner);
  } else {
    file.name = safeFileName(downloadUrl);
    file.bytes = std::move(package);
  }
  file.kind = looksLikeMsi(file.name, file.bytes) ? PackageKind::InstallerDatabase : PackageKind::InstallerProgram;
  return file;
}

Result<std::filesystem::path> startInstaller(const InstallerFile& file, const std::vector<std::string>& args,
                                             const std::filesystem::path& workRoot) {
  if (file.kind == PackageKind::InstallerDatabase)
    return Error{"An installer database (.msi) cannot be installed on this platform"};

  std::string folder = (workRoot / "ve-luna-update-XXXXXX").string();
  if (!mkdtemp(folder.data())) return Error{std::string("Could not create a folder for the installer: ") + std::strerror(errno)};
  std::filesystem::path program = std::filesystem::path(folder) / file.name;

  int fd = ::open(program.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0700);
  if (fd < 0) return Error{std::string("Could not write the installer: ") + std::strerror(errno)};
  std::size_t done = 0;
  while (done < file.bytes.size()) {
    ssize_t n = ::write(fd, file.bytes.data() + done, file.bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = errno;
      ::close(fd);
      return Error{std::string("Could not write the installer: ") + std::strerror(err)};
    }
    done += static_cast<std::size_t>(n);
  }
  // Closed before it runs: a file open for writing cannot be executed.
  if (::close(fd) != 0) return Error{std::string("Could not write the installer: ") + std::strerror(errno)};

  std::vector<std::string> argv = {program.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), nullptr, nullptr, cargv.data(), environ);
  if (rc != 0) return Error{std::string("Could not start the installer: ") + std::strerror(rc)};
  return program;
}

}  // namespace veluna::update
