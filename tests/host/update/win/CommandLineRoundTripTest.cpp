// The installer's command line read back by the system's own splitter (run under Wine).
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win/Utf8.h"
#include "update/InstallerLaunch.h"

TEST(InstallerLaunch, TheSystemSplitsTheCommandLineBackIntoTheArguments) {
  const std::vector<std::string> argv = {"C:\\Program Files\\VE-LUNA\\setup.exe", "/P", "/ARGS", "", "two words",
                                         "say \"hi\"", "C:\\dir with space\\", "back\\\\\"slash", "caf\xc3\xa9"};
  const std::wstring line = veluna::platform::win::widen(veluna::update::windowsCommandLine(argv));
  int count = 0;
  wchar_t** split = CommandLineToArgvW(line.c_str(), &count);
  ASSERT_NE(split, nullptr);
  std::vector<std::string> back;
  for (int i = 0; i < count; ++i) back.push_back(veluna::platform::win::narrow(split[i]));
  LocalFree(split);
  EXPECT_EQ(back, argv);
}
