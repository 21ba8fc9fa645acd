// A stand-in for WebView2Loader.dll on a machine without the WebView2 runtime, for the
// start-up tests under Wine. VE_LUNA_FAKE_WEBVIEW2 says what it does:
//   "absent" (default): no runtime is installed;
//   "broken": a runtime is reported, but the environment fails to start, answering
//   through the completion handler from the thread's message queue as the real one does
//   (at once with E_ACCESSDENIED if WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS reaches it).
#include <cstdlib>
#include <cstring>

#include "platform/win/WebView2Api.h"

namespace wv2 = veluna::platform::win::wv2;

namespace {

bool broken() {
  const char* mode = std::getenv("VE_LUNA_FAKE_WEBVIEW2");
  return mode && std::strcmp(mode, "broken") == 0;
}

wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* pending = nullptr;

VOID CALLBACK answer(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  if (!pending) return;
  pending->Invoke(HRESULT_FROM_WIN32(ERROR_INVALID_STATE), nullptr);
  pending->Release();
  pending = nullptr;
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE GetAvailableCoreWebView2BrowserVersionString(PCWSTR,
                                                                                                    LPWSTR* versionInfo) {
  if (!versionInfo) return E_POINTER;
  *versionInfo = nullptr;
  if (!broken()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  static const wchar_t kVersion[] = L"0.0.0.0 fake";
  auto* text = static_cast<wchar_t*>(CoTaskMemAlloc(sizeof kVersion));
  if (!text) return E_OUTOFMEMORY;
  std::memcpy(text, kVersion, sizeof kVersion);
  *versionInfo = text;
  return S_OK;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR, PCWSTR, wv2::ICoreWebView2EnvironmentOptions*,
    wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  if (!handler) return E_POINTER;
  if (!broken()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  // Browser arguments from the environment must not reach the runtime unasked.
  if (GetEnvironmentVariableW(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", nullptr, 0) > 0) return E_ACCESSDENIED;
  handler->AddRef();
  pending = handler;
  if (!SetTimer(nullptr, 0, 10, answer)) {
    pending = nullptr;
    handler->Release();
    return E_FAIL;
  }
  return S_OK;
}
