// A stand-in WebView2 runtime for the start-up tests under Wine, where no real one exists.
// One DLL plays both parts: copied beside the executable as WebView2Loader.dll (the
// loader's entry points), or into a runtime folder as
// EBWebView\x64\EmbeddedBrowserWebView.dll (the runtime's own entry point). VE_LUNA_FAKE_WEBVIEW2 says
// what it does:
//   "absent" (default): no runtime is installed;
//   "broken": a runtime is reported, but the environment fails to start, answering
//   through the completion handler from the thread's message queue as the real one does;
//   "silent": the environment is accepted and never answered;
//   "page": a runtime of our own (FakeWebView2.h) whose page, once loaded, has a frame of
//   another origin post a call, then logs "stand-in page loaded" through the bridge and,
//   once that call is answered, closes the window as a user would;
//   "renderer-fails", "browser-fails": as "page", but after the first answer the page's
//   render process (the browser process) is reported failed; after the next, it closes;
//   "fails-twice": as "page", the renderer exits after the first answer and hangs after
//   the second;
//   "open": as "page", but the window stays open until something else closes it.
// It answers E_ACCESSDENIED at once when a WEBVIEW2_* variable that steers the runtime
// reaches it, and (in the page modes) ERROR_PATH_NOT_FOUND when the user-data folder it
// is given does not exist yet: the real runtime would make it, this one checks that the
// application did.
#include <windows.h>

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
fake::Environment* environment = nullptr;  // the latest; earlier ones live on, unused
int answered = 0;                          // page loads whose call was answered, over all environments

// Each step runs from the thread's message queue, as the runtime's callbacks do.
void later(TIMERPROC step) { SetTimer(nullptr, 0, 10, step); }

VOID CALLBACK answerEnvironment(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  if (!pending) return;
  auto* handler = pending;
  pending = nullptr;
  handler->Invoke(pendingResult, SUCCEEDED(pendingResult) ? environment : nullptr);
  handler->Release();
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

// The page's call was answered: a process fails next, or the user closes the window.
VOID CALLBACK pageAnswered(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  ++answered;
  const std::string m = mode();
  int failedKind = -1;
  if (m == "renderer-fails" && answered == 1) failedKind = 1;
  if (m == "browser-fails" && answered == 1) failedKind = 0;
  if (m == "fails-twice" && answered <= 2) failedKind = answered == 1 ? 1 : 2;
  if (failedKind < 0) {
    if (m != "open") PostMessageW(environment->parent, WM_CLOSE, 0, 0);
    return;
  }
  auto& web = environment->controller.webView;
  fake::ProcessFailedArgs args(failedKind);
  web.onProcessFailed->Invoke(&web, &args);
}

void preparePage() {
  environment = new fake::Environment;  // lives as long as the process
  auto& web = environment->controller.webView;
  web.afterAddScript = [] { later(relayIn); };
  web.afterNavigate = [](const std::wstring& uri) {
    environment->controller.webView.source = uri;
    later(pageRuns);
  };
  web.afterReload = [] { later(pageRuns); };
  web.afterPost = [](const std::wstring& json) {
    if (json.find(LR"(\"kind\":\"answer\",\"id\":1,)") != std::wstring::npos) later(pageAnswered);
  };
}

bool steeredFromTheEnvironment() {
  for (const wchar_t* name :
       {L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L"WEBVIEW2_USER_DATA_FOLDER",
        L"WEBVIEW2_PIPE_FOR_SCRIPT_DEBUGGER", L"WEBVIEW2_RELEASE_CHANNELS", L"WEBVIEW2_CHANNEL_SEARCH_KIND"})
    if (GetEnvironmentVariableW(name, nullptr, 0) > 0) return true;
  return false;
}

HRESULT createEnvironment(PCWSTR userDataFolder, wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  if (!handler) return E_POINTER;
  const std::string m = mode();
  if (m == "absent") return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  if (steeredFromTheEnvironment()) return E_ACCESSDENIED;
  handler->AddRef();
  if (m == "silent") return S_OK;  // the reference is kept: the answer never comes
  if (m == "broken") {
    pendingResult = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  } else {
    const DWORD attributes = userDataFolder ? GetFileAttributesW(userDataFolder) : INVALID_FILE_ATTRIBUTES;
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      handler->Release();
      return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    }
    preparePage();
    pendingResult = S_OK;
  }
  pending = handler;
  later(answerEnvironment);
  return S_OK;
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE GetAvailableCoreWebView2BrowserVersionString(PCWSTR,
                                                                                                    LPWSTR* versionInfo) {
  if (!versionInfo) return E_POINTER;
  *versionInfo = nullptr;
  if (mode() == "absent") return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  *versionInfo = fake::taskString(L"120.0.0.0 stand-in");
  return *versionInfo ? S_OK : E_OUTOFMEMORY;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR, PCWSTR userDataFolder, wv2::ICoreWebView2EnvironmentOptions*,
    wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  return createEnvironment(userDataFolder, handler);
}

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool, int runtimeType, PCWSTR userDataFolder, IUnknown*,
    wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  if (runtimeType != 0) return E_INVALIDARG;  // only an installed runtime is asked for
  return createEnvironment(userDataFolder, handler);
}
