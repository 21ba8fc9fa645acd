#include "platform/win/WebViewLoader.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <windows.h>

#include "platform/win/RuntimeVersion.h"

namespace veluna::platform::win {
namespace {

// The Evergreen runtime's stable channel; the other channels have ids of their own and
// are never looked for.
constexpr const wchar_t* kStableClientState =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr const wchar_t* kStableClients =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr const char* kDownload = "https://developer.microsoft.com/microsoft-edge/webview2/";

// The folder of the running executable; the loader is looked for there only, never along
// the DLL search path, so no other folder can put its own loader in.
std::filesystem::path executableFolder() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), n)).parent_path();
    if (buffer.size() >= 32768) return {};
    buffer.resize(buffer.size() * 2);
  }
}

bool isFile(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

template <class Fn>
Fn entryPoint(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// A REG_SZ value in the registry's 32-bit view, where the runtime's updater writes.
std::optional<std::wstring> readString(HKEY root, const wchar_t* subkey, const wchar_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, subkey, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS) return std::nullopt;
  std::optional<std::wstring> value;
  DWORD bytes = 0;
  if (RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) == ERROR_SUCCESS && bytes > 0) {
    std::wstring text(bytes / sizeof(wchar_t), L'\0');
    if (RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, text.data(), &bytes) == ERROR_SUCCESS) {
      text.resize(wcsnlen(text.c_str(), text.size()));
      value = std::move(text);
    }
  }
  RegCloseKey(key);
  return value;
}

EnvironmentResult failed(std::string reason, std::string userText) {
  EnvironmentResult r;
  r.reason = std::move(reason);
  r.userText = std::move(userText);
  return r;
}

// One way to the runtime, once found: how to ask it for an environment, and what to log.
struct Runtime {
  std::function<HRESULT(PCWSTR userDataFolder, wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*)> create;
  std::string version;  // as the runtime or its folder names it
  std::string found;    // the way taken and the folder, for the log
};

class Finder {
 public:
  explicit Finder(std::string productName) : product_(std::move(productName)) {}

  // The runtime, or the failure to show.
  std::optional<Runtime> find(EnvironmentResult& failure) {
    const std::filesystem::path loader = executableFolder() / L"WebView2Loader.dll";
    return isFile(loader) ? throughLoader(loader, failure) : throughRegistry(failure);
  }

  EnvironmentResult noRuntime(const std::string& detail) const {
    return failed("WebView2 runtime not found: " + detail,
                  product_ + " needs the Microsoft Edge WebView2 Runtime, which is not installed on this computer.\n\n"
                             "Microsoft offers it as a free download: " + kDownload + "\n\nInstall it, then start " +
                      product_ + " again.");
  }

  EnvironmentResult tooOld(const std::string& version, const std::string& where) const {
    const std::string minimum(kMinimumRuntimeVersion);
    return failed("WebView2 runtime " + version + " is older than the minimum " + minimum + " (" + where + ")",
                  product_ + " needs version " + minimum +
                      " or later of the Microsoft Edge WebView2 Runtime; this computer has version " + version +
                      ".\n\nMicrosoft offers the current version as a free download: " + kDownload +
                      "\n\nInstall it, then start " + product_ + " again.");
  }

  EnvironmentResult cannotLoad(const std::filesystem::path& file, DWORD code, const std::string& advice) const {
    const std::string path = narrow(file.wstring());
    // A file that is there but built for another processor is damaged, not missing.
    const std::string why = code == ERROR_BAD_EXE_FORMAT ? "it is not built for 64-bit (x64) Windows"
                                                          : systemMessage(code);
    return failed("WebView2 runtime cannot be loaded: " + path + ": " + why + " (error " + std::to_string(code) + ")",
                  product_ + " cannot start: the file " + path + " cannot be loaded (" + why + ").\n\n" + advice);
  }

  EnvironmentResult damaged(const std::filesystem::path& file, const std::string& advice) const {
    return failed("WebView2 runtime without its entry point: " + narrow(file.wstring()),
                  product_ + " cannot start: the file " + narrow(file.wstring()) + " is damaged.\n\n" + advice);
  }

 private:
  std::string reinstallUs() const { return "Please install " + product_ + " again."; }
  static std::string reinstallRuntime() { return "Installing the WebView2 Runtime again may help."; }

  std::optional<Runtime> throughLoader(const std::filesystem::path& path, EnvironmentResult& failure) {
    // The loader stays loaded for the life of the process.
    HMODULE loader = LoadLibraryW(path.c_str());
    if (!loader) {
      failure = cannotLoad(path, GetLastError(), reinstallUs());
      return std::nullopt;
    }
    const auto create = entryPoint<wv2::CreateEnvironmentWithOptionsFn>(loader, wv2::kCreateEnvironmentWithOptions);
    const auto version =
        entryPoint<wv2::GetAvailableBrowserVersionStringFn>(loader, wv2::kGetAvailableBrowserVersionString);
    if (!create || !version) {
      failure = damaged(path, reinstallUs());
      return std::nullopt;
    }
    LPWSTR found = nullptr;
    const HRESULT versionResult = version(nullptr, &found);
    Runtime r;
    r.version = takeTaskString(found);
    if (FAILED(versionResult) || r.version.empty()) {
      failure = noRuntime("WebView2Loader.dll beside the executable found none (" + hresultText(versionResult) + ")");
      return std::nullopt;
    }
    // Found where no stable runtime is installed: the loader looks at preview channels too.
    if (isPreviewChannel(r.version)) {
      failure = noRuntime("WebView2Loader.dll beside the executable found only a preview channel's (" + r.version + ")");
      return std::nullopt;
    }
    r.create = [create](PCWSTR data, wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
      return create(nullptr, data, nullptr, handler);
    };
    r.found = "through WebView2Loader.dll beside the executable (" + narrow(path.wstring()) +
              "; the loader chooses the runtime's folder)";
    return r;
  }

  std::optional<Runtime> throughRegistry(EnvironmentResult& failure) {
    const struct {
      HKEY root;
      const char* scope;
    } roots[] = {{HKEY_LOCAL_MACHINE, "installed for all users"}, {HKEY_CURRENT_USER, "installed for this user"}};
    std::string seen;  // what each place held, for the log when none will do
    for (const auto& place : roots) {
      const std::optional<std::wstring> folder = readString(place.root, kStableClientState, L"EBWebView");
      if (!folder || folder->empty()) continue;
      const std::string reported = narrow(readString(place.root, kStableClients, L"pv").value_or(L""));
      // The updater leaves 0.0.0.0 behind when the runtime is removed.
      if (reported == "0.0.0.0") {
        seen += std::string(seen.empty() ? "" : "; ") + place.scope + ": removed";
        continue;
      }
      const std::filesystem::path dll = std::filesystem::path(*folder) / L"EBWebView" / L"x64" /
                                        L"EmbeddedBrowserWebView.dll";
      if (!isFile(dll)) {
        seen += std::string(seen.empty() ? "" : "; ") + place.scope + ": no " + narrow(dll.wstring());
        continue;
      }
      // Its own dependencies come from its folder, not from ours.
      HMODULE module = LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
      if (!module) {
        failure = cannotLoad(dll, GetLastError(), reinstallRuntime());
        return std::nullopt;
      }
      const auto create = entryPoint<wv2::CreateEnvironmentInternalFn>(module, wv2::kCreateEnvironmentInternal);
      if (!create) {
        failure = damaged(dll, reinstallRuntime());
        return std::nullopt;
      }
      Runtime r;
      // The folder is named by the version it holds; that is the one that runs.
      r.version = narrow(std::filesystem::path(*folder).filename().wstring());
      if (!parseRuntimeVersion(r.version) && !reported.empty()) r.version = reported;
      r.create = [create](PCWSTR data, wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
        return create(true, 0, data, nullptr, handler);
      };
      r.found = std::string("through the registry (") + place.scope + "), folder " + narrow(*folder) +
                (reported.empty() ? "" : ", updater's version " + reported);
      return r;
    }
    failure = noRuntime(seen.empty() ? "no EBWebView value in the registry" : seen);
    return std::nullopt;
  }

  std::string product_;
};

}  // namespace

EnvironmentResult createEnvironment(const std::optional<std::filesystem::path>& userDataFolder,
                                    const std::string& productName) {
  Finder finder(productName);
  EnvironmentResult failure;
  const std::optional<Runtime> runtime = finder.find(failure);
  if (!runtime) return failure;
  const std::optional<RuntimeVersion> version = parseRuntimeVersion(runtime->version);
  if (version && olderThanMinimum(*version)) return finder.tooOld(runtime->version, runtime->found);

  // Shared with the handler, which the runtime may still call after a failed wait.
  struct Outcome {
    bool done = false;
    HRESULT result = E_FAIL;
    ComRef<wv2::ICoreWebView2Environment> environment;
  };
  auto outcome = std::make_shared<Outcome>();
  auto handler = Handler<wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                         wv2::ICoreWebView2Environment*>::make([outcome](HRESULT hr, wv2::ICoreWebView2Environment* env) {
    outcome->result = hr;
    outcome->environment = ComRef<wv2::ICoreWebView2Environment>::share(env);
    outcome->done = true;
    return S_OK;
  });
  const std::wstring dataFolder = userDataFolder ? userDataFolder->wstring() : std::wstring();
  HRESULT hr = runtime->create(dataFolder.empty() ? nullptr : dataFolder.c_str(), handler.get());
  if (SUCCEEDED(hr)) {
    const ULONGLONG deadline = GetTickCount64() + kEnvironmentTimeoutSeconds * 1000ULL;
    bool quit = false;
    while (!outcome->done && !quit) {
      const ULONGLONG now = GetTickCount64();
      if (now >= deadline) break;
      MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(deadline - now), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
      MSG msg;
      while (!outcome->done && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
          PostQuitMessage(static_cast<int>(msg.wParam));  // for the loop that runs after this one
          quit = true;
          break;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
    }
    if (!outcome->done && !quit)
      return failed("WebView2 runtime " + runtime->version + " did not answer within " +
                        std::to_string(kEnvironmentTimeoutSeconds) + " s (" + runtime->found + ")",
                    productName + " cannot start: the Microsoft Edge WebView2 Runtime has not answered within " +
                        std::to_string(kEnvironmentTimeoutSeconds) + " seconds.\n\nClose " + productName +
                        " if it still runs, or restart the computer, then start " + productName + " again.");
    hr = outcome->done ? outcome->result : E_ABORT;
  }
  if (FAILED(hr) || !outcome->environment) {
    if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))
      return finder.noRuntime("the runtime " + runtime->found + " answered " + hresultText(hr));
    return failed("WebView2 environment could not be created (runtime " + runtime->version + "): " + hresultText(hr),
                  productName + " cannot start: the Microsoft Edge WebView2 Runtime failed to start (error " +
                      hresultText(hr) + ").\n\nInstalling the WebView2 Runtime again may help.");
  }
  EnvironmentResult r;
  r.environment = std::move(outcome->environment);
  r.reason = "WebView2 runtime " + runtime->version + " " + runtime->found;
  return r;
}

}  // namespace veluna::platform::win
