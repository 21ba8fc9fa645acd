// What Windows is asked to run for each kind of verified package: an installer program,
// an installer database, a ZIP archive that holds one of them; and the elevated task.
#include "update/InstallerLaunch.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace veluna::update;
using ::testing::ElementsAre;
namespace fs = std::filesystem;

namespace {

struct Folder {
  Folder() {
    std::random_device rd;
    path = fs::temp_directory_path() / ("vl-launch-" + std::to_string(rd()));
    fs::create_directories(path);
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

void put(std::string& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

std::uint32_t crc32(const std::string& data) {
  std::uint32_t c = 0xffffffffu;
  for (unsigned char b : data) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
  }
  return ~c;
}

// A ZIP archive holding one stored member.
std::string zipOf(const std::string& name, const std::string& data) {
  std::string local, central, end;
  const std::uint32_t crc = crc32(data);
  put(local, 0x04034b50, 4), put(local, 20, 2), put(local, 0, 2), put(local, 0, 2), put(local, 0, 4);
  put(local, crc, 4), put(local, static_cast<std::uint32_t>(data.size()), 4), put(local, static_cast<std::uint32_t>(data.size()), 4);
  put(local, static_cast<std::uint32_t>(name.size()), 2), put(local, 0, 2);
  local += name + data;
  put(central, 0x02014b50, 4), put(central, 20, 2), put(central, 20, 2), put(central, 0, 2), put(central, 0, 2);
  put(central, 0, 4), put(central, crc, 4), put(central, static_cast<std::uint32_t>(data.size()), 4);
  put(central, static_cast<std::uint32_t>(data.size()), 4), put(central, static_cast<std::uint32_t>(name.size()), 2);
  put(central, 0, 2), put(central, 0, 2), put(central, 0, 2), put(central, 0, 2), put(central, 0, 4), put(central, 0, 4);
  central += name;
  put(end, 0x06054b50, 4), put(end, 0, 2), put(end, 0, 2), put(end, 1, 2), put(end, 1, 2);
  put(end, static_cast<std::uint32_t>(central.size()), 4), put(end, static_cast<std::uint32_t>(local.size()), 4), put(end, 0, 2);
  return local + central + end;
}

fs::path write(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
  return p;
}

const std::string kProgram = std::string("MZ\x90\x00", 4) + std::string(200, 'p');
const std::string kDatabase = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(200, 'd');

std::string utf8(const fs::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

}  // namespace

TEST(InstallerLaunch, EachPackageKindAfterUnpacking) {
  const std::vector<std::string> configured = {"/R", "/S"};
  const std::vector<std::string> appArgs = {"--flag", "two words"};
  const std::vector<std::string> programArgs = {"/P", "/R", "/NS", "/R", "/S", "/UPDATE", "/ARGS", "--flag", "two words"};
  struct Row {
    const char* what;
    std::string downloadUrl;
    std::string bytes;
    std::string installerName;
    bool database;
  };
  const Row rows[] = {
      {"installer program", "https://h/rel/VE-LUNA_2026.25.0_x64-setup.exe", kProgram, "VE-LUNA_2026.25.0_x64-setup.exe", false},
      {"installer database", "https://h/rel/VE-LUNA_2026.25.0_x64.msi", kDatabase, "VE-LUNA_2026.25.0_x64.msi", true},
      {"ZIP holding a program", "https://h/rel/p.zip", zipOf("setup.exe", kProgram), "setup.exe", false},
      {"ZIP holding a database", "https://h/rel/p.zip", zipOf("VE-LUNA.msi", kDatabase), "VE-LUNA.msi", true},
  };
  for (const Row& row : rows) {
    Folder dir;
    const fs::path package = write(dir.path / kDownloadName, row.bytes);
    auto file = unpackPackage(package, row.downloadUrl);
    ASSERT_TRUE(file) << row.what << ": " << file.error();
    EXPECT_EQ(file->path, dir.path / row.installerName) << row.what;
    const Launch launch = windowsInstallerLaunch(*file, configured, appArgs, "C:\\Windows\\system32");
    if (row.database) {
      EXPECT_EQ(file->kind, PackageKind::InstallerDatabase) << row.what;
      EXPECT_EQ(launch.program, "C:\\Windows\\system32\\msiexec.exe");
      EXPECT_THAT(launch.arguments,
                  ElementsAre("/i", utf8(file->path), "/passive", "/promptrestart", "AUTOLAUNCHAPP=True"));
    } else {
      EXPECT_EQ(file->kind, PackageKind::InstallerProgram) << row.what;
      EXPECT_EQ(launch.program, utf8(file->path));
      EXPECT_EQ(launch.arguments, programArgs) << row.what;
    }
  }
}

TEST(InstallerLaunch, ElevatedTaskByTheProductsName) {
  EXPECT_EQ(elevatedTaskName("VE-LUNA"), "Update VE-LUNA - Skip UAC");
  const Launch task = elevatedTaskLaunch("VE-LUNA", "C:\\Windows\\system32\\");
  EXPECT_EQ(task.program, "C:\\Windows\\system32\\schtasks.exe");
  EXPECT_THAT(task.arguments, ElementsAre("/Run", "/TN", "Update VE-LUNA - Skip UAC"));
  EXPECT_EQ(elevatedInstallerPath("VE-LUNA", PackageKind::InstallerDatabase, "C:\\Temp"), "C:\\Temp\\VE-LUNA-update.msi");
  EXPECT_EQ(elevatedInstallerPath("VE-LUNA", PackageKind::InstallerProgram, "C:\\Temp\\"), "C:\\Temp\\VE-LUNA-update.exe");
}

TEST(InstallerLaunch, CommandLineQuotingSurvivesTheRoundTrip) {
  struct Row {
    std::vector<std::string> argv;
    std::string line;
  };
  const Row rows[] = {
      {{"C:\\Program Files\\VE-LUNA\\setup.exe", "/P"}, "\"C:\\Program Files\\VE-LUNA\\setup.exe\" /P"},
      {{"a", ""}, "a \"\""},
      {{"say \"hi\""}, "\"say \\\"hi\\\"\""},
      {{"C:\\dir with space\\"}, "\"C:\\dir with space\\\\\""},  // a final backslash doubled before the quote
      {{"C:\\no\\quotes\\needed"}, "C:\\no\\quotes\\needed"},
      {{"back\\\\\"slash"}, "\"back\\\\\\\\\\\"slash\""},
  };
  for (const Row& row : rows) EXPECT_EQ(windowsCommandLine(row.argv), row.line) << row.line;
}
