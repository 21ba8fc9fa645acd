// Windows: the private folder below the user's temporary folder (which only the user,
// the system and administrators may enter), and the installer started with
// CreateProcessW as InstallerLaunch.h lays out.
#include <windows.h>

#include <random>

#include "platform/win/Utf8.h"
#include "update/Installer.h"
#include "update/InstallerLaunch.h"

namespace veluna::update {
namespace {

using platform::win::narrow;
using platform::win::systemMessage;
using platform::win::widen;

std::string systemFolder() {
  wchar_t buf[MAX_PATH];
  const UINT n = GetSystemDirectoryW(buf, MAX_PATH);
  return n > 0 && n < MAX_PATH ? narrow(std::wstring_view(buf, n)) : std::string("C:\\Windows\\System32");
}

// Starts program with arguments, no console window, not waiting; or waits up to waitMs
// for its exit code when waitMs is given.
Result<DWORD> run(const Launch& launch, std::optional<DWORD> waitMs) {
  std::vector<std::string> argv = {launch.program};
  argv.insert(argv.end(), launch.arguments.begin(), launch.arguments.end());
  std::wstring program = widen(launch.program);
  std::wstring line = widen(windowsCommandLine(argv));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                      &pi))
    return Error{"Could not start the installer: " + systemMessage(GetLastError())};
  DWORD code = 0;
  if (waitMs) {
    if (WaitForSingleObject(pi.hProcess, *waitMs) != WAIT_OBJECT_0 || !GetExitCodeProcess(pi.hProcess, &code))
      code = STILL_ACTIVE;
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return code;
}

bool taskExists(const std::string& productName, const std::string& system) {
  const Launch query{system + "\\schtasks.exe", {"/Query", "/TN", elevatedTaskName(productName)}};
  auto code = run(query, 30000);
  return code && *code == 0;
}

}  // namespace

Result<std::filesystem::path> makePrivateFolder(const std::filesystem::path& workRoot) {
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    wchar_t name[32];
    swprintf(name, 32, L"ve-luna-update-%08x", rd());
    const std::filesystem::path folder = workRoot / name;
    if (CreateDirectoryW(folder.c_str(), nullptr)) return folder;
    if (GetLastError() != ERROR_ALREADY_EXISTS)
      return Error{"Could not create a folder for the installer: " + systemMessage(GetLastError())};
  }
  return Error{"Could not create a folder for the installer: no free name"};
}

Status startInstaller(const InstallerFile& file, const InstallerStart& start) {
  if (file.kind == PackageKind::DebianPackage) return Error{"A Debian package cannot be installed on this platform"};
  const std::string system = systemFolder();
  if (start.withElevatedTask && taskExists(start.productName, system)) {
    // The task runs the verified installer from its fixed place, elevated without a prompt.
    std::error_code ec;
    const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
    if (ec) return Error{"Could not start the installer: " + ec.message()};
    const std::filesystem::path target =
        std::filesystem::path(widen(elevatedInstallerPath(start.productName, file.kind, narrow(temp.wstring()))));
    std::filesystem::copy_file(file.path, target, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) return Error{"Could not start the installer: " + ec.message()};
    auto ran = run(elevatedTaskLaunch(start.productName, system), 30000);
    if (!ran) return Error{ran.error()};
    if (*ran != 0) return Error{"Could not start the installer: the task \"" + elevatedTaskName(start.productName) +
                                "\" failed with code " + std::to_string(*ran)};
    return okStatus();
  }
  auto started = run(windowsInstallerLaunch(file, start.configured, start.appArgs, system), std::nullopt);
  if (!started) return Error{started.error()};
  return okStatus();
}

}  // namespace veluna::update
