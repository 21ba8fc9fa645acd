#include "platform/win/WebViewLoader.h"

#include <memory>
#include <string>
#include <vector>

#include <windows.h>

namespace veluna::platform::win {
namespace {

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

template <class Fn>
Fn entryPoint(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

EnvironmentResult failed(std::string reason, std::string userText) {
  EnvironmentResult r;
  r.reason = std::move(reason);
  r.userText = std::move(userText);
  return r;
}

}  // namespace

EnvironmentResult createEnvironment(const std::optional<std::filesystem::path>& userDataFolder,
                                    const std::string& productName) {
  const std::filesystem::path loaderPath = executableFolder() / L"WebView2Loader.dll";
  HMODULE loader = LoadLibraryW(loaderPath.c_str());
  if (!loader) {
    const DWORD code = GetLastError();
    return failed("WebView2 loader not found: " + narrow(loaderPath.wstring()) + ": " + systemMessage(code),
                  productName + " cannot start: the file WebView2Loader.dll is missing. It must sit beside " +
                      productName + ".exe, in " + narrow(loaderPath.parent_path().wstring()) +
                      ".\n\nPut it back there, or install " + productName + " again.");
  }
  // The loader stays loaded for the life of the process.
  const auto create = entryPoint<wv2::CreateEnvironmentWithOptionsFn>(loader, wv2::kCreateEnvironmentWithOptions);
  const auto version = entryPoint<wv2::GetAvailableBrowserVersionStringFn>(loader, wv2::kGetAvailableBrowserVersionString);
  if (!create || !version)
    return failed("WebView2 loader without its entry points: " + narrow(loaderPath.wstring()),
                  productName + " cannot start: its file WebView2Loader.dll is damaged.\n\nPlease install " +
                      productName + " again.");

  const std::string runtimeMissing =
      productName + " needs the Microsoft Edge WebView2 Runtime, which is not installed on this computer.\n\n"
      "Please install the WebView2 Runtime, then start " + productName + " again.";
  LPWSTR found = nullptr;
  const HRESULT versionResult = version(nullptr, &found);
  const std::string runtimeVersion = takeTaskString(found);
  if (FAILED(versionResult) || runtimeVersion.empty())
    return failed("WebView2 runtime not found (" + hresultText(versionResult) + ")", runtimeMissing);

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
  HRESULT hr = create(nullptr, dataFolder.empty() ? nullptr : dataFolder.c_str(), nullptr, handler.get());
  if (SUCCEEDED(hr)) {
    MSG msg;
    while (!outcome->done && GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    hr = outcome->done ? outcome->result : E_ABORT;
  }
  if (FAILED(hr) || !outcome->environment) {
    if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))
      return failed("WebView2 runtime not found (" + hresultText(hr) + ")", runtimeMissing);
    return failed("WebView2 environment could not be created (runtime " + runtimeVersion + "): " + hresultText(hr),
                  productName + " cannot start: the Microsoft Edge WebView2 Runtime failed to start (error " +
                      hresultText(hr) + ").\n\nInstalling the WebView2 Runtime again may help.");
  }
  EnvironmentResult r;
  r.environment = std::move(outcome->environment);
  r.reason = "WebView2 runtime " + runtimeVersion;
  return r;
}

}  // namespace veluna::platform::win
