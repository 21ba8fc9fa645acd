// A stand-in for WebView2Loader.dll for the start-up tests under Wine, where no WebView2
// runtime exists. VE_LUNA_FAKE_WEBVIEW2 says what it does:
//   "absent" (default): no runtime is installed;
//   "broken": a runtime is reported, but the environment fails to start, answering
//   through the completion handler from the thread's message queue as the real one does
//   (at once with E_ACCESSDENIED if WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS reaches it);
//   "page": a runtime of our own (FakeWebView2.h) whose page, once loaded, has a frame of
//   another origin post a call, then logs "stand-in page loaded" through the bridge and,
//   once that call is answered, closes the window as a user would. Like the runtime, it
//   makes the user-data folder it is given, so that a test can see where that is;
//   "open": as "page", but the window stays open until something else closes it.
#include <windows.h>
#include <shlobj.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "../FakeWebView2.h"
#include "platform/win/WebView2Api.h"

namespace wv2 = veluna::platform::win::wv2;
namespace fake = veluna::platform::win::fake;

namespace {

std::string mode() {
  const char* m = std::getenv("VE_LUNA_FAKE_WEBVIEW2");
  return m ? m : "absent";
}

wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* pending = nullptr;
HRESULT pendingResult = S_OK;
fake::Environment* environment = nullptr;

// Each step runs from the thread's message queue, as the runtime's callbacks do.
void later(TIMERPROC step) { SetTimer(nullptr, 0, 10, step); }

VOID CALLBACK answerEnvironment(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  if (!pending) return;
  pending->Invoke(pendingResult, SUCCEEDED(pendingResult) ? environment : nullptr);
  pending->Release();
  pending = nullptr;
}

VOID CALLBACK relayIn(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  environment->controller.webView.relayAdded->Invoke(S_OK, L"relay");
}

void post(const std::wstring& source, const std::wstring& json) {
  auto& web = environment->controller.webView;
  fake::MessageArgs args(source, json);
  web.onMessage->Invoke(&web, &args);
}

VOID CALLBACK pageRuns(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  auto& web = environment->controller.webView;
  web.onContentLoading->Invoke(&web, nullptr);
  // The relay's form of a call (a JSON string), first from a device page in a frame.
  const std::wstring log =
      LR"("{\"id\":1,\"cmd\":\"plugin:log|log\",\"args\":{\"level\":3,\"message\":\"stand-in page loaded\",)"
      LR"(\"location\":\"stand-in\",\"file\":null,\"line\":null,\"keyValues\":null}}")";
  post(L"http://169.254.10.20/index.html", log);
  post(web.source, log);
}

VOID CALLBACK closeWindow(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  PostMessageW(environment->parent, WM_CLOSE, 0, 0);
}

void preparePage() {
  environment = new fake::Environment;  // lives as long as the process
  auto& web = environment->controller.webView;
  web.afterAddScript = [] { later(relayIn); };
  web.afterNavigate = [](const std::wstring& uri) {
    environment->controller.webView.source = uri;
    later(pageRuns);
  };
  web.afterPost = [](const std::wstring& json) {
    if (mode() == "page" && json.find(LR"(\"kind\":\"answer\",\"id\":1,)") != std::wstring::npos) later(closeWindow);
  };
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE GetAvailableCoreWebView2BrowserVersionString(PCWSTR,
                                                                                                    LPWSTR* versionInfo) {
  if (!versionInfo) return E_POINTER;
  *versionInfo = nullptr;
  if (mode() == "absent") return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  *versionInfo = fake::taskString(L"0.0.0.0 stand-in");
  return *versionInfo ? S_OK : E_OUTOFMEMORY;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR, PCWSTR userDataFolder, wv2::ICoreWebView2EnvironmentOptions*,
    wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  if (!handler) return E_POINTER;
  const std::string m = mode();
  if (m == "absent") return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  // Browser arguments from the environment must not reach the runtime unasked.
  if (GetEnvironmentVariableW(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", nullptr, 0) > 0) return E_ACCESSDENIED;
  if (m == "page" || m == "open") {
    if (userDataFolder) SHCreateDirectoryExW(nullptr, userDataFolder, nullptr);
    preparePage();
    pendingResult = S_OK;
  } else {
    pendingResult = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  }
  handler->AddRef();
  pending = handler;
  later(answerEnvironment);
  return S_OK;
}
