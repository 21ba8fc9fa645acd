#include "update/Installer.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "update/FileOpen.h"

namespace veluna::update {
namespace {

std::uint32_t le16(const std::uint8_t* p) { return p[0] | (p[1] << 8); }
std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

const char* const kBadZip = "The update package is not a ZIP archive that holds one installer";
constexpr std::size_t kChunk = 256 * 1024;
// A one-file archive's central directory is tiny; anything near this is not one.
constexpr std::uint64_t kMaxCentralDirectory = 1 << 20;

std::string unpackFailedText(int err) { return std::string("Could not unpack the installer: ") + std::strerror(err); }

bool readAt(std::FILE* f, std::uint64_t offset, std::uint8_t* out, std::size_t n) {
  return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0 && std::fread(out, 1, n, f) == n;
}

bool looksLikeMsi(std::string_view name, std::FILE* f) {
  static constexpr std::uint8_t kCompoundFile[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower.ends_with(".msi")) return true;
  std::uint8_t head[sizeof kCompoundFile] = {};
  return readAt(f, 0, head, sizeof head) && std::equal(std::begin(kCompoundFile), std::end(kCompoundFile), head);
}

// An ar archive whose first member is "debian-binary", as dpkg-deb writes it.
bool looksLikeDebianPackage(std::FILE* f) {
  static constexpr char kHead[] = "!<arch>\ndebian-binary";
  char head[sizeof kHead - 1] = {};
  return readAt(f, 0, reinterpret_cast<std::uint8_t*>(head), sizeof head) && std::equal(head, head + sizeof head, kHead);
}

struct ZipEntry {
  std::string name;
  std::uint32_t method = 0, crc = 0;
  std::uint64_t compressed = 0, size = 0, dataOffset = 0;
};

// The one file entry of a ZIP archive (stored or deflated). Folders do not count.
Result<ZipEntry> findSingleEntry(std::FILE* f, std::uint64_t fileSize) {
  // End of central directory: 22 bytes plus a comment of up to 64 KiB at the end.
  if (fileSize < 22) return Error{kBadZip};
  const std::uint64_t tailSize = std::min<std::uint64_t>(fileSize, 22 + 65535);
  std::vector<std::uint8_t> tail(tailSize);
  if (!readAt(f, fileSize - tailSize, tail.data(), tail.size())) return Error{kBadZip};
  std::size_t eocd = std::string::npos;
  for (std::size_t at = tail.size() - 22 + 1; at-- > 0;) {
    if (le32(&tail[at]) == 0x06054b50) {
      eocd = at;
      break;
    }
  }
  if (eocd == std::string::npos) return Error{kBadZip};
  const std::uint64_t eocdOffset = fileSize - tailSize + eocd;
  const std::uint32_t entries = le16(&tail[eocd + 10]);
  const std::uint64_t cdSize = le32(&tail[eocd + 12]), cdOffset = le32(&tail[eocd + 16]);
  if (cdOffset + cdSize > eocdOffset || cdSize > kMaxCentralDirectory) return Error{kBadZip};
  std::vector<std::uint8_t> cd(cdSize);
  if (!readAt(f, cdOffset, cd.data(), cd.size())) return Error{kBadZip};

  std::optional<ZipEntry> found;
  std::uint64_t localOffset = 0;
  std::size_t at = 0;
  for (std::uint32_t i = 0; i < entries; ++i) {
    if (at + 46 > cd.size() || le32(&cd[at]) != 0x02014b50) return Error{kBadZip};
    const std::size_t nameLen = le16(&cd[at + 28]), extraLen = le16(&cd[at + 30]), commentLen = le16(&cd[at + 32]);
    if (at + 46 + nameLen + extraLen + commentLen > cd.size()) return Error{kBadZip};
    std::string name(reinterpret_cast<const char*>(&cd[at + 46]), nameLen);
    if (!name.empty() && name.back() != '/') {
      if (found) return Error{kBadZip};
      found = ZipEntry{};
      found->name = safeFileName(name);
      found->method = le16(&cd[at + 10]);
      found->crc = le32(&cd[at + 16]);
      found->compressed = le32(&cd[at + 20]);
      found->size = le32(&cd[at + 24]);
      localOffset = le32(&cd[at + 42]);
    }
    at += 46 + nameLen + extraLen + commentLen;
  }
  if (!found || found->compressed == 0xFFFFFFFFu || found->size == 0xFFFFFFFFu) return Error{kBadZip};
  std::uint8_t local[30];
  if (localOffset + 30 > fileSize || !readAt(f, localOffset, local, sizeof local) || le32(local) != 0x04034b50)
    return Error{kBadZip};
  found->dataOffset = localOffset + 30 + le16(&local[26]) + le16(&local[28]);
  if (found->dataOffset + found->compressed > fileSize) return Error{kBadZip};
  if (found->method == 0 ? found->compressed != found->size : found->method != 8) return Error{kBadZip};
  return std::move(*found);
}

// Streams the entry's data from the archive into out, checking its length and CRC.
Status extract(std::FILE* in, const ZipEntry& entry, std::FILE* out) {
  if (fseeko(in, static_cast<off_t>(entry.dataOffset), SEEK_SET) != 0) return Error{kBadZip};
  std::vector<std::uint8_t> inBuf(kChunk), outBuf(entry.method == 8 ? kChunk : 0);
  uLong crc = crc32(0L, Z_NULL, 0);
  std::uint64_t left = entry.compressed, written = 0;
  auto emit = [&](const std::uint8_t* p, std::size_t n) {
    crc = crc32(crc, p, static_cast<uInt>(n));
    written += n;
    return written <= entry.size && std::fwrite(p, 1, n, out) == n;
  };
  z_stream z{};
  if (entry.method == 8 && inflateInit2(&z, -MAX_WBITS) != Z_OK) return Error{kBadZip};
  struct End {
    z_stream* z;
    bool on;
    ~End() {
      if (on) inflateEnd(z);
    }
  } end{&z, entry.method == 8};
  int rc = Z_OK;
  while (left > 0 && rc != Z_STREAM_END) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, inBuf.size()));
    if (std::fread(inBuf.data(), 1, n, in) != n) return Error{kBadZip};
    left -= n;
    if (entry.method == 0) {
      if (!emit(inBuf.data(), n)) return Error{written > entry.size ? kBadZip : unpackFailedText(errno)};
      continue;
    }
    z.next_in = inBuf.data();
    z.avail_in = static_cast<uInt>(n);
    // Until the input is used up and zlib holds no more output (a full buffer may hide some).
    do {
      z.next_out = outBuf.data();
      z.avail_out = static_cast<uInt>(outBuf.size());
      rc = inflate(&z, Z_NO_FLUSH);
      if (rc == Z_BUF_ERROR) break;  // nothing more without more input
      if (rc != Z_OK && rc != Z_STREAM_END) return Error{kBadZip};
      if (!emit(outBuf.data(), outBuf.size() - z.avail_out))
        return Error{written > entry.size ? kBadZip : unpackFailedText(errno)};
    } while (rc != Z_STREAM_END && (z.avail_in > 0 || z.avail_out == 0));
  }
  if ((entry.method == 8 && rc != Z_STREAM_END) || written != entry.size || crc != entry.crc) return Error{kBadZip};
  return okStatus();
}

bool isZip(std::FILE* f) {
  std::uint8_t head[4];
  return readAt(f, 0, head, sizeof head) && le32(head) == 0x04034b50;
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

Result<InstallerFile> unpackPackage(const std::filesystem::path& package, std::string_view downloadUrl) {
  File in(openFile(package, "rb"));
  if (!in) return Error{unpackFailedText(errno)};
  std::error_code ec;
  const std::uint64_t size = std::filesystem::file_size(package, ec);
  if (ec) return Error{unpackFailedText(ec.value())};
  InstallerFile file;
  if (isZip(in.get())) {
    auto entry = findSingleEntry(in.get(), size);
    if (!entry) return Error{entry.error()};
    file.path = package.parent_path() / entry->name;
    File out(openFile(file.path, "wbx"));
    if (!out) return Error{unpackFailedText(errno)};
    Status done = extract(in.get(), *entry, out.get());
    if (done && std::fclose(out.release()) != 0) done = Error{unpackFailedText(errno)};
    if (!done) {
      out.reset();
      std::filesystem::remove(file.path, ec);
      return Error{done.error()};
    }
    in.reset();
    std::filesystem::remove(package, ec);
  } else {
    in.reset();
    file.path = package.parent_path() / safeFileName(downloadUrl);
    std::filesystem::rename(package, file.path, ec);
    if (ec) return Error{unpackFailedText(ec.value())};
  }
  File installer(openFile(file.path, "rb"));
  if (!installer) return Error{unpackFailedText(errno)};
  if (looksLikeDebianPackage(installer.get())) {
    file.kind = PackageKind::DebianPackage;
    if (file.path.extension() != ".deb") {
      // Any other name would be taken for the name of a package in the system's archives.
      installer.reset();
      std::filesystem::path named = file.path;
      named += ".deb";
      std::filesystem::rename(file.path, named, ec);
      if (ec) return Error{unpackFailedText(ec.value())};
      file.path = named;
    }
    return file;
  }
  file.kind = looksLikeMsi(file.path.filename().string(), installer.get()) ? PackageKind::InstallerDatabase
                                                                            : PackageKind::InstallerProgram;
  return file;
}

}  // namespace veluna::update
