#include "discovery/ManualDevices.h"

#include <gtest/gtest.h>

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
