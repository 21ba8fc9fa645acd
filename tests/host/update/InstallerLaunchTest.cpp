// What the system is asked to run for each kind of verified package: on Windows an
// installer program, an installer database, a ZIP archive that holds one of them, and the
// elevated task; on Linux our Debian package through the package installer.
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

// Linux: which command each kind of package is handed to, as a user and as root.
TEST(InstallerLaunch, LinuxLaunchForEachPackageKind) {
  const std::string deb = std::string("!<arch>\ndebian-binary   1700000000  0     0     100644  4         `\n2.0\n") +
                          std::string(200, 'x');
  const PackageInstaller tools{"/usr/bin/pkexec", "/usr/bin/apt-get", std::nullopt};
  const std::vector<std::string> appArgs = {"--flag"};
  const std::vector<std::string> programArgs = {"/P", "/R", "/NS", "/R", "/S", "/UPDATE", "/ARGS", "--flag"};
  struct Row {
    const char* what;
    std::string downloadUrl;
    std::string bytes;
    std::string installerName;
    PackageKind kind;
  };
  const Row rows[] = {
      {"Debian package", "https://h/rel/ve-luna_2026.25.0_amd64.deb", deb, "ve-luna_2026.25.0_amd64.deb",
       PackageKind::DebianPackage},
      // Without its ending apt-get would look the name up in the system's archives.
      {"Debian package from an address without .deb", "https://h/dl?id=7", deb, "dl.deb", PackageKind::DebianPackage},
      {"Debian package in a ZIP", "https://h/p.zip", zipOf("ve-luna.deb", deb), "ve-luna.deb", PackageKind::DebianPackage},
      {"a .deb name without a Debian package's content", "https://h/x.deb", kProgram, "x.deb",
       PackageKind::InstallerProgram},
      {"installer program", "https://h/setup.run", kProgram, "setup.run", PackageKind::InstallerProgram},
      {"installer database", "https://h/VE-LUNA.msi", kDatabase, "VE-LUNA.msi", PackageKind::InstallerDatabase},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Folder dir;
    auto file = unpackPackage(write(dir.path / kDownloadName, row.bytes), row.downloadUrl);
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(file->path, dir.path / row.installerName);
    EXPECT_TRUE(fs::exists(file->path));
    EXPECT_EQ(file->kind, row.kind);
    for (bool asRoot : {false, true}) {
      SCOPED_TRACE(asRoot ? "as root" : "as a user");
      auto launch = linuxInstallerLaunch(*file, {"/R", "/S"}, appArgs, tools, asRoot);
      switch (row.kind) {
        case PackageKind::DebianPackage:
          ASSERT_TRUE(launch);
          EXPECT_TRUE(launch->waitForExit);
          EXPECT_EQ(launch->throughPkexec, !asRoot);
          if (asRoot) {
            EXPECT_EQ(launch->program, "/usr/bin/apt-get");
            EXPECT_THAT(launch->arguments, ElementsAre("install", "-y", "--no-remove", utf8(file->path)));
          } else {
            EXPECT_EQ(launch->program, "/usr/bin/pkexec");
            EXPECT_THAT(launch->arguments,
                        ElementsAre("/usr/bin/apt-get", "install", "-y", "--no-remove", utf8(file->path)));
          }
          break;
        case PackageKind::InstallerProgram:
          ASSERT_TRUE(launch);
          EXPECT_EQ(launch->program, utf8(file->path));
          EXPECT_EQ(launch->arguments, programArgs);
          EXPECT_FALSE(launch->waitForExit);
          break;
        case PackageKind::InstallerDatabase:
          ASSERT_FALSE(launch);
          EXPECT_EQ(launch.error(), "An installer database (.msi) cannot be installed on this platform");
          break;
      }
    }
  }
}

// pkexec's own statuses mean the password was not given; only through pkexec.
TEST(InstallerLaunch, PackageInstallOutcomeByExitStatus) {
  const Launch viaPkexec{"/usr/bin/pkexec", {}, true, true}, direct{"/usr/bin/apt-get", {}, true, false};
  struct Row {
    const Launch& launch;
    int status;
    InstallOutcome outcome;
  };
  const Row rows[] = {
      {viaPkexec, 0, InstallOutcome::Installed},  {viaPkexec, 126, InstallOutcome::Refused},
      {viaPkexec, 127, InstallOutcome::Refused},  {viaPkexec, 100, InstallOutcome::Failed},
      {viaPkexec, 1, InstallOutcome::Failed},     {direct, 0, InstallOutcome::Installed},
      {direct, 100, InstallOutcome::Failed},      {direct, 126, InstallOutcome::Failed},
  };
  for (const Row& row : rows)
    EXPECT_EQ(packageInstallOutcome(row.launch, row.status), row.outcome)
        << row.launch.program << " exit " << row.status;
}

TEST(InstallerLaunch, ElevatedTaskByTheProductsName) {
  EXPECT_EQ(elevatedTaskName("VE-LUNA"), "Update VE-LUNA - Skip UAC");
  const Launch task = elevatedTaskLaunch("VE-LUNA", "C:\\Windows\\system32\\");
  EXPECT_EQ(task.program, "C:\\Windows\\system32\\schtasks.exe");
  EXPECT_THAT(task.arguments, ElementsAre("/Run", "/TN", "Update VE-LUNA - Skip UAC"));
  EXPECT_EQ(elevatedInstallerPath("VE-LUNA", PackageKind::InstallerDatabase, "C:\\Temp"), "C:\\Temp\\VE-LUNA-update.msi");
  EXPECT_EQ(elevatedInstallerPath("VE-LUNA", PackageKind::InstallerProgram, "C:\\Temp\\"), "C:\\Temp\\VE-LUNA-update.exe");
}

// The lines themselves; tests/host/update/win/ has the system split them back.
TEST(InstallerLaunch, CommandLineQuotesSpacesQuotesEmptyArgumentsAndFinalBackslashes) {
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
