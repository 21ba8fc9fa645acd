#include "discovery/ManualDevices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

using namespace veluna::discovery;

namespace {
std::filesystem::path tempFolder() {
  auto p = std::filesystem::temp_directory_path() /
           ("manual-devices-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::remove_all(p);
  std::filesystem::create_directories(p);
  return p;
}
std::string read(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
}  // namespace

// Added addresses are kept in the file and read back by the next run; removing one
// rewrites it; what the listener gets follows each change.
TEST(ManualDevices, RememberedAcrossRuns) {
  auto dir = tempFolder();
  auto file = dir / ".manual-devices";
  std::vector<std::string> heard;
  {
    ManualDevices m(file);
    m.setListener([&](const auto& list) { heard.push_back(std::to_string(list.size())); });
    ASSERT_EQ(m.add(" 198.51.100.20 ").value(), "198.51.100.20");
    ASSERT_EQ(m.add("Amp.Example:5354").value(), "amp.example:5354");
    EXPECT_EQ(m.add("198.51.100.20").value(), "198.51.100.20");  // not twice
    EXPECT_FALSE(m.add("not an address"));
  }
  EXPECT_EQ(heard, (std::vector<std::string>{"1", "2"}));
  auto doc = veluna::bridge::Json::parse(read(file));
  EXPECT_EQ(doc, (veluna::bridge::Json{"198.51.100.20", "amp.example:5354"}));
  ManualDevices again(file);
  ASSERT_EQ(again.list().size(), 2u);
  EXPECT_TRUE(again.remove("198.51.100.20").value());
  EXPECT_FALSE(again.remove("198.51.100.20").value());
  EXPECT_EQ(veluna::bridge::Json::parse(read(file)), (veluna::bridge::Json{"amp.example:5354"}));
  std::filesystem::remove_all(dir);
}

// A damaged file leaves out what cannot be read and keeps the rest.
TEST(ManualDevices, DamagedFile) {
  auto dir = tempFolder();
  auto file = dir / ".manual-devices";
  std::ofstream(file) << R"(["198.51.100.20", 7, "bad name!", "[2001:db8::1]:80"])";
  ManualDevices m(file);
  auto list = m.list();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].text(), "[2001:db8::1]:80");
  std::ofstream(file) << "{not json";
  EXPECT_TRUE(ManualDevices(file).list().empty());
  std::filesystem::remove_all(dir);
}

// A file over the size cap is not read (a huge file, or a device put in its place, would
// be read into memory whole) and is left as it is; the list starts empty.
TEST(ManualDevices, AFileOverTheCapIsNotRead) {
  auto dir = tempFolder();
  auto file = dir / ".manual-devices";
  std::string big = "[\"198.51.100.20\"" + std::string(ManualDevices::kMaxFileBytes, ' ') + "]";
  std::ofstream(file) << big;
  EXPECT_TRUE(ManualDevices(file).list().empty());
  EXPECT_EQ(read(file), big);
  std::ofstream(file) << "[\"198.51.100.20\"" + std::string(1000, ' ') + "]";  // under it: read
  EXPECT_EQ(ManualDevices(file).list().size(), 1u);
  std::filesystem::remove_all(dir);
}

// Writing never goes through a link planted beside the file (the fixed ".new" name was
// followed), leaves no temporary file behind, and replaces a link at the file's own name
// rather than writing where it points.
TEST(ManualDevices, WritesFollowNoPlantedLink) {
  auto dir = tempFolder();
  auto file = dir / ".manual-devices";
  auto victim = dir / "victim";
  std::ofstream(victim) << "precious";
  std::error_code ec;
  std::filesystem::create_symlink(victim, dir / ".manual-devices.new", ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  ManualDevices m(file);
  ASSERT_TRUE(m.add("198.51.100.20"));
  EXPECT_EQ(read(victim), "precious");
  EXPECT_EQ(veluna::bridge::Json::parse(read(file)), (veluna::bridge::Json{"198.51.100.20"}));
  std::filesystem::remove(dir / ".manual-devices.new");
  std::filesystem::remove(file);
  std::filesystem::create_symlink(victim, file);
  ManualDevices linked(file);
  ASSERT_TRUE(linked.add("198.51.100.21"));
  EXPECT_EQ(read(victim), "precious");
  EXPECT_FALSE(std::filesystem::is_symlink(file));
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".manual-devices", "victim"}));
  std::filesystem::remove_all(dir);
}
