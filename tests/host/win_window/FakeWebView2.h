#pragma once
// A WebView2 runtime of our own for the window tests under Wine, where no real one
// exists: an environment, controller, web view and settings that record what the window
// asks of them and let the test raise the runtime's events. Main thread only.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/win/ComSupport.h"
#include "platform/win/WebView2Api.h"

namespace veluna::platform::win::fake {

// IUnknown for objects the test owns: counted, never deleted by Release.
template <class Interface>
struct Owned : Interface {
  LONG refs = 1;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, Interface::kIid)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs); }
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--refs); }
};

inline LPWSTR taskString(const std::wstring& s) {
  auto* out = static_cast<wchar_t*>(CoTaskMemAlloc((s.size() + 1) * sizeof(wchar_t)));
  if (out) std::copy(s.c_str(), s.c_str() + s.size() + 1, out);
  return out;
}

#define VL_NOT_USED(...) \
  override { return E_NOTIMPL; }

// The settings object answers for all three of its interfaces, as the runtime's does.
struct Settings final : Owned<wv2::ICoreWebView2Settings3> {
  std::map<std::string, BOOL> put;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (IsEqualGUID(riid, wv2::ICoreWebView2Settings::kIid) || IsEqualGUID(riid, wv2::ICoreWebView2Settings2::kIid)) {
      *out = static_cast<wv2::ICoreWebView2Settings3*>(this);
      AddRef();
      return S_OK;
    }
    return Owned::QueryInterface(riid, out);
  }
  HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL*) VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL v) override { return set("IsScriptEnabled", v); }
  HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL*) VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL v) override { return set("IsWebMessageEnabled", v); }
  HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(BOOL*) VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL v) override {
    return set("AreDefaultScriptDialogsEnabled", v);
  }
  HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL*) VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL v) override { return set("IsStatusBarEnabled", v); }
  HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL*) VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL v) override { return set("AreDevToolsEnabled", v); }
  HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL*) VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL v) override {
    return set("AreDefaultContextMenusEnabled", v);
  }
  HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed(BOOL*) VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL v) override { return set("AreHostObjectsAllowed", v); }
  HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL*) VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL v) override { return set("IsZoomControlEnabled", v); }
  HRESULT STDMETHODCALLTYPE get_IsBuiltInErrorPageEnabled(BOOL*) VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL v) override { return set("IsBuiltInErrorPageEnabled", v); }
  HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR*) VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR) VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE get_AreBrowserAcceleratorKeysEnabled(BOOL*) VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL v) override {
    return set("AreBrowserAcceleratorKeysEnabled", v);
  }

 private:
  HRESULT set(const char* name, BOOL v) {
    put[name] = v;
    return S_OK;
  }
};

struct WebView final : Owned<wv2::ICoreWebView2> {
  Settings settings;
  std::wstring source;  // the top document's address
  std::wstring relay;
  std::vector<std::wstring> navigations;
  std::vector<std::wstring> posted;  // PostWebMessageAsJson
  ComRef<wv2::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> relayAdded;
  ComRef<wv2::ICoreWebView2WebMessageReceivedEventHandler> onMessage;
  ComRef<wv2::ICoreWebView2NavigationStartingEventHandler> onNavigationStarting;
  ComRef<wv2::ICoreWebView2NavigationStartingEventHandler> onFrameNavigationStarting;
  ComRef<wv2::ICoreWebView2NewWindowRequestedEventHandler> onNewWindow;
  ComRef<wv2::ICoreWebView2ContentLoadingEventHandler> onContentLoading;
  ComRef<wv2::ICoreWebView2ProcessFailedEventHandler> onProcessFailed;
  int reloads = 0;
  // What a stand-in page does next (the start-up test's loader sets these).
  std::function<void()> afterAddScript;
  std::function<void()> afterReload;
  std::function<void(const std::wstring&)> afterNavigate;
  std::function<void(const std::wstring&)> afterPost;

  HRESULT STDMETHODCALLTYPE get_Settings(wv2::ICoreWebView2Settings** out) override {
    settings.AddRef();
    *out = static_cast<wv2::ICoreWebView2Settings*>(&settings);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
    *uri = taskString(source);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    navigations.emplace_back(uri);
    if (afterNavigate) afterNavigate(uri);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR) VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(wv2::ICoreWebView2NavigationStartingEventHandler* h,
                                                   wv2::EventToken*) override {
    onNavigationStarting = ComRef<wv2::ICoreWebView2NavigationStartingEventHandler>::share(h);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationStarting(wv2::EventToken) VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE add_ContentLoading(wv2::ICoreWebView2ContentLoadingEventHandler* h,
                                               wv2::EventToken*) override {
    onContentLoading = ComRef<wv2::ICoreWebView2ContentLoadingEventHandler>::share(h);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE remove_ContentLoading(wv2::EventToken) VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE add_SourceChanged(IUnknown*, wv2::EventToken*) VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE remove_SourceChanged(wv2::EventToken) VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE add_HistoryChanged(IUnknown*, wv2::EventToken*) VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE remove_HistoryChanged(wv2::EventToken) VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(wv2::ICoreWebView2NavigationCompletedEventHandler*,
                                                    wv2::EventToken*) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(wv2::EventToken) VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(wv2::ICoreWebView2NavigationStartingEventHandler* h,
                                                        wv2::EventToken*) override {
    onFrameNavigationStarting = ComRef<wv2::ICoreWebView2NavigationStartingEventHandler>::share(h);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(wv2::EventToken) VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(wv2::ICoreWebView2NavigationCompletedEventHandler*,
                                                         wv2::EventToken*) VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(wv2::EventToken) VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(IUnknown*, wv2::EventToken*) VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(wv2::EventToken) VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE add_PermissionRequested(IUnknown*, wv2::EventToken*) VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE remove_PermissionRequested(wv2::EventToken) VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(wv2::ICoreWebView2ProcessFailedEventHandler* h,
                                              wv2::EventToken*) override {
    onProcessFailed = ComRef<wv2::ICoreWebView2ProcessFailedEventHandler>::share(h);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE remove_ProcessFailed(wv2::EventToken) VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, wv2::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* h) override {
    relay = script;
    relayAdded = ComRef<wv2::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>::share(h);
    if (afterAddScript) afterAddScript();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR) VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR, IUnknown*) VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE CapturePreview(int, IStream*, IUnknown*) VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE Reload() override {
    ++reloads;
    if (afterReload) afterReload();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    posted.emplace_back(json);
    if (afterPost) afterPost(json);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR) VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(wv2::ICoreWebView2WebMessageReceivedEventHandler* h,
                                                   wv2::EventToken*) override {
    onMessage = ComRef<wv2::ICoreWebView2WebMessageReceivedEventHandler>::share(h);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(wv2::EventToken) VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(LPCWSTR, LPCWSTR, IUnknown*) VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32*) VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL*) VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL*) VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE GoBack() VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE GoForward() VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(LPCWSTR, IUnknown**) VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE Stop() VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(wv2::ICoreWebView2NewWindowRequestedEventHandler* h,
                                                   wv2::EventToken*) override {
    onNewWindow = ComRef<wv2::ICoreWebView2NewWindowRequestedEventHandler>::share(h);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(wv2::EventToken) VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(IUnknown*, wv2::EventToken*) VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged(wv2::EventToken) VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR*) VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR, void*) VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR) VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE add_ContainsFullScreenElementChanged(IUnknown*, wv2::EventToken*) VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE remove_ContainsFullScreenElementChanged(wv2::EventToken) VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL*) VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(IUnknown*, wv2::EventToken*) VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(wv2::EventToken) VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR, int) VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(LPCWSTR, int) VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(IUnknown*, wv2::EventToken*) VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE remove_WindowCloseRequested(wv2::EventToken) VL_NOT_USED()
};

struct Controller final : Owned<wv2::ICoreWebView2Controller> {
  WebView webView;
  RECT bounds{};
  BOOL visible = TRUE;
  bool closed = false;

  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL*) VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL v) override {
    visible = v;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT*) VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT r) override {
    bounds = r;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ZoomFactor(double*) VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double) VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(IUnknown*, wv2::EventToken*) VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(wv2::EventToken) VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT, double) VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE MoveFocus(int) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(IUnknown*, wv2::EventToken*) VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(wv2::EventToken) VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE add_GotFocus(IUnknown*, wv2::EventToken*) VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE remove_GotFocus(wv2::EventToken) VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE add_LostFocus(IUnknown*, wv2::EventToken*) VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE remove_LostFocus(wv2::EventToken) VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(IUnknown*, wv2::EventToken*) VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(wv2::EventToken) VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND*) VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND) VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Close() override {
    closed = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(wv2::ICoreWebView2** out) override {
    webView.AddRef();
    *out = &webView;
    return S_OK;
  }
};

// Answers CreateCoreWebView2Controller at once with its one controller.
struct Environment final : Owned<wv2::ICoreWebView2Environment> {
  Controller controller;
  HWND parent = nullptr;

  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parentWindow, wv2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    parent = parentWindow;
    return handler->Invoke(S_OK, &controller);
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream*, int, LPCWSTR, LPCWSTR, IUnknown**) VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR*) VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(IUnknown*, wv2::EventToken*) VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(wv2::EventToken) VL_NOT_USED()
};

struct MessageArgs final : Owned<wv2::ICoreWebView2WebMessageReceivedEventArgs> {
  std::wstring source, json;
  MessageArgs(std::wstring s, std::wstring j) : source(std::move(s)), json(std::move(j)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override {
    *out = taskString(source);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* out) override {
    *out = taskString(json);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR*) VL_NOT_USED()
};

struct NavigationArgs final : Owned<wv2::ICoreWebView2NavigationStartingEventArgs> {
  std::wstring uri;
  BOOL cancel = FALSE;
  explicit NavigationArgs(std::wstring u) : uri(std::move(u)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    *out = taskString(uri);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL*) VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL*) VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE get_RequestHeaders(IUnknown**) VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* out) override {
    *out = cancel;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL v) override {
    cancel = v;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64*) VL_NOT_USED()
};

struct NewWindowArgs final : Owned<wv2::ICoreWebView2NewWindowRequestedEventArgs> {
  BOOL handled = FALSE;
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    *out = taskString(L"http://169.254.10.20/popup");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_NewWindow(wv2::ICoreWebView2*) VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE get_NewWindow(wv2::ICoreWebView2**) VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL v) override {
    handled = v;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL*) VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL*) VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE GetDeferral(IUnknown**) VL_NOT_USED()
  HRESULT STDMETHODCALLTYPE get_WindowFeatures(IUnknown**) VL_NOT_USED()
};

struct ProcessFailedArgs final : Owned<wv2::ICoreWebView2ProcessFailedEventArgs> {
  int kind;
  explicit ProcessFailedArgs(int k) : kind(k) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(int* out) override {
    *out = kind;
    return S_OK;
  }
};

#undef VL_NOT_USED

}  // namespace veluna::platform::win::fake
