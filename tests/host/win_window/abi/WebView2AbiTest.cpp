// The WebView2 ABI as WebView2Api.h declares it, checked against the SDK's own facts
// (webview2-reference.txt), not against our stand-in runtime, which is built from the same
// declarations and so would agree with any mistake in them.
//
// Each method is called through our declaration on a probe object whose vtable entries
// only record their own index: the index the compiled call lands on is the slot our code
// would call on the real runtime (or, for a handler, the slot the runtime calls on ours).
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/win/WebView2Api.h"

namespace wv2 = veluna::platform::win::wv2;

namespace {

// --- The reference: IID, base and own methods of each interface ---

struct Interface {
  std::string iid;
  std::string base;
  std::vector<std::string> methods;
};
using Reference = std::map<std::string, Interface>;

Reference loadReference() {
  std::ifstream in(std::string(VE_LUNA_SOURCE_DIR) + "/tests/host/win_window/abi/webview2-reference.txt");
  EXPECT_TRUE(in) << "the reference file is missing";
  Reference reference;
  Interface* current = nullptr;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string first;
    if (!(words >> first) || first[0] == '#') continue;
    if (first == "interface") {
      std::string name, iid, colon, base;
      words >> name >> iid >> colon >> base;
      current = &reference[name];
      *current = Interface{iid, base, {}};
    } else if (current) {
      current->methods.push_back(first);
    }
  }
  return reference;
}

// The slot of a method in an interface's vtable, counting its bases' slots; -1 if the
// interface has no such method.
int referenceSlot(const Reference& reference, const std::string& name, const std::string& method) {
  if (name == "IUnknown") return method == "QueryInterface" ? 0 : method == "AddRef" ? 1 : method == "Release" ? 2 : -1;
  auto it = reference.find(name);
  if (it == reference.end()) return -1;
  const int inBase = referenceSlot(reference, it->second.base, method);
  if (inBase >= 0) return inBase;
  int baseSlots = 3;
  for (std::string base = it->second.base; base != "IUnknown";) {
    auto b = reference.find(base);
    if (b == reference.end()) return -1;
    baseSlots += static_cast<int>(b->second.methods.size());
    base = b->second.base;
  }
  for (std::size_t i = 0; i < it->second.methods.size(); ++i) {
    if (it->second.methods[i] == method) return baseSlots + static_cast<int>(i);
  }
  return -1;
}

// --- The probe ---

struct Probe {
  const void* const* vtable;
  int called = -1;
};

// A slot function takes whatever arguments the caller passes and looks at none: on x64
// the caller owns the argument area, so an entry of any signature may stand here.
template <int I>
HRESULT STDMETHODCALLTYPE recordSlot(Probe* self) {
  self->called = I;
  return S_OK;
}

constexpr int kProbeSlots = 96;  // more than the largest interface (ICoreWebView2: 61)

template <int... Is>
constexpr std::array<const void*, sizeof...(Is)> probeTable(std::integer_sequence<int, Is...>) {
  return {reinterpret_cast<const void*>(&recordSlot<Is>)...};
}
const auto kProbeVtable = probeTable(std::make_integer_sequence<int, kProbeSlots>{});

// Calls one method, declared in C (I or one of its bases), through interface I on a probe,
// with value-initialised arguments; gives the slot it landed on.
template <class I, class C, class... Args>
int slotCalled(HRESULT (C::*method)(Args...)) {
  Probe probe{kProbeVtable.data()};
  void* object = &probe;
  // The compiler must not see that the object is no I: it calls through the vtable.
  __asm__ volatile("" : "+r"(object));
  (static_cast<I*>(object)->*method)(Args{}...);
  return probe.called;
}

struct MethodProbe {
  std::string interfaceName;  // the interface the reference checks it against
  std::string method;
  int (*call)();
};

#define VL_PROBE_AS(NAME, TYPE, METHOD) \
  MethodProbe { NAME, #METHOD, [] { return slotCalled<TYPE>(&TYPE::METHOD); } }
#define VL_PROBE(I, METHOD) VL_PROBE_AS(#I, wv2::I, METHOD)

// Every method WebView2Api.h declares, under the interface that declares it.
std::vector<MethodProbe> declaredProbes() {
  return {
      VL_PROBE(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, Invoke),
      VL_PROBE(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, Invoke),
      VL_PROBE(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, Invoke),
      VL_PROBE(ICoreWebView2WebMessageReceivedEventHandler, Invoke),
      VL_PROBE(ICoreWebView2NavigationStartingEventHandler, Invoke),
      VL_PROBE(ICoreWebView2NavigationCompletedEventHandler, Invoke),
      VL_PROBE(ICoreWebView2NewWindowRequestedEventHandler, Invoke),
      VL_PROBE(ICoreWebView2ContentLoadingEventHandler, Invoke),
      VL_PROBE(ICoreWebView2ProcessFailedEventHandler, Invoke),

      VL_PROBE(ICoreWebView2Environment, CreateCoreWebView2Controller),
      VL_PROBE(ICoreWebView2Environment, CreateWebResourceResponse),
      VL_PROBE(ICoreWebView2Environment, get_BrowserVersionString),
      VL_PROBE(ICoreWebView2Environment, add_NewBrowserVersionAvailable),
      VL_PROBE(ICoreWebView2Environment, remove_NewBrowserVersionAvailable),

      VL_PROBE(ICoreWebView2Controller, get_IsVisible),
      VL_PROBE(ICoreWebView2Controller, put_IsVisible),
      VL_PROBE(ICoreWebView2Controller, get_Bounds),
      VL_PROBE(ICoreWebView2Controller, put_Bounds),
      VL_PROBE(ICoreWebView2Controller, get_ZoomFactor),
      VL_PROBE(ICoreWebView2Controller, put_ZoomFactor),
      VL_PROBE(ICoreWebView2Controller, add_ZoomFactorChanged),
      VL_PROBE(ICoreWebView2Controller, remove_ZoomFactorChanged),
      VL_PROBE(ICoreWebView2Controller, SetBoundsAndZoomFactor),
      VL_PROBE(ICoreWebView2Controller, MoveFocus),
      VL_PROBE(ICoreWebView2Controller, add_MoveFocusRequested),
      VL_PROBE(ICoreWebView2Controller, remove_MoveFocusRequested),
      VL_PROBE(ICoreWebView2Controller, add_GotFocus),
      VL_PROBE(ICoreWebView2Controller, remove_GotFocus),
      VL_PROBE(ICoreWebView2Controller, add_LostFocus),
      VL_PROBE(ICoreWebView2Controller, remove_LostFocus),
      VL_PROBE(ICoreWebView2Controller, add_AcceleratorKeyPressed),
      VL_PROBE(ICoreWebView2Controller, remove_AcceleratorKeyPressed),
      VL_PROBE(ICoreWebView2Controller, get_ParentWindow),
      VL_PROBE(ICoreWebView2Controller, put_ParentWindow),
      VL_PROBE(ICoreWebView2Controller, NotifyParentWindowPositionChanged),
      VL_PROBE(ICoreWebView2Controller, Close),
      VL_PROBE(ICoreWebView2Controller, get_CoreWebView2),

      VL_PROBE(ICoreWebView2Settings, get_IsScriptEnabled),
      VL_PROBE(ICoreWebView2Settings, put_IsScriptEnabled),
      VL_PROBE(ICoreWebView2Settings, get_IsWebMessageEnabled),
      VL_PROBE(ICoreWebView2Settings, put_IsWebMessageEnabled),
      VL_PROBE(ICoreWebView2Settings, get_AreDefaultScriptDialogsEnabled),
      VL_PROBE(ICoreWebView2Settings, put_AreDefaultScriptDialogsEnabled),
      VL_PROBE(ICoreWebView2Settings, get_IsStatusBarEnabled),
      VL_PROBE(ICoreWebView2Settings, put_IsStatusBarEnabled),
      VL_PROBE(ICoreWebView2Settings, get_AreDevToolsEnabled),
      VL_PROBE(ICoreWebView2Settings, put_AreDevToolsEnabled),
      VL_PROBE(ICoreWebView2Settings, get_AreDefaultContextMenusEnabled),
      VL_PROBE(ICoreWebView2Settings, put_AreDefaultContextMenusEnabled),
      VL_PROBE(ICoreWebView2Settings, get_AreHostObjectsAllowed),
      VL_PROBE(ICoreWebView2Settings, put_AreHostObjectsAllowed),
      VL_PROBE(ICoreWebView2Settings, get_IsZoomControlEnabled),
      VL_PROBE(ICoreWebView2Settings, put_IsZoomControlEnabled),
      VL_PROBE(ICoreWebView2Settings, get_IsBuiltInErrorPageEnabled),
      VL_PROBE(ICoreWebView2Settings, put_IsBuiltInErrorPageEnabled),
      VL_PROBE(ICoreWebView2Settings2, get_UserAgent),
      VL_PROBE(ICoreWebView2Settings2, put_UserAgent),
      VL_PROBE(ICoreWebView2Settings3, get_AreBrowserAcceleratorKeysEnabled),
      VL_PROBE(ICoreWebView2Settings3, put_AreBrowserAcceleratorKeysEnabled),

      VL_PROBE(ICoreWebView2, get_Settings),
      VL_PROBE(ICoreWebView2, get_Source),
      VL_PROBE(ICoreWebView2, Navigate),
      VL_PROBE(ICoreWebView2, NavigateToString),
      VL_PROBE(ICoreWebView2, add_NavigationStarting),
      VL_PROBE(ICoreWebView2, remove_NavigationStarting),
      VL_PROBE(ICoreWebView2, add_ContentLoading),
      VL_PROBE(ICoreWebView2, remove_ContentLoading),
      VL_PROBE(ICoreWebView2, add_SourceChanged),
      VL_PROBE(ICoreWebView2, remove_SourceChanged),
      VL_PROBE(ICoreWebView2, add_HistoryChanged),
      VL_PROBE(ICoreWebView2, remove_HistoryChanged),
      VL_PROBE(ICoreWebView2, add_NavigationCompleted),
      VL_PROBE(ICoreWebView2, remove_NavigationCompleted),
      VL_PROBE(ICoreWebView2, add_FrameNavigationStarting),
      VL_PROBE(ICoreWebView2, remove_FrameNavigationStarting),
      VL_PROBE(ICoreWebView2, add_FrameNavigationCompleted),
      VL_PROBE(ICoreWebView2, remove_FrameNavigationCompleted),
      VL_PROBE(ICoreWebView2, add_ScriptDialogOpening),
      VL_PROBE(ICoreWebView2, remove_ScriptDialogOpening),
      VL_PROBE(ICoreWebView2, add_PermissionRequested),
      VL_PROBE(ICoreWebView2, remove_PermissionRequested),
      VL_PROBE(ICoreWebView2, add_ProcessFailed),
      VL_PROBE(ICoreWebView2, remove_ProcessFailed),
      VL_PROBE(ICoreWebView2, AddScriptToExecuteOnDocumentCreated),
      VL_PROBE(ICoreWebView2, RemoveScriptToExecuteOnDocumentCreated),
      VL_PROBE(ICoreWebView2, ExecuteScript),
      VL_PROBE(ICoreWebView2, CapturePreview),
      VL_PROBE(ICoreWebView2, Reload),
      VL_PROBE(ICoreWebView2, PostWebMessageAsJson),
      VL_PROBE(ICoreWebView2, PostWebMessageAsString),
      VL_PROBE(ICoreWebView2, add_WebMessageReceived),
      VL_PROBE(ICoreWebView2, remove_WebMessageReceived),
      VL_PROBE(ICoreWebView2, CallDevToolsProtocolMethod),
      VL_PROBE(ICoreWebView2, get_BrowserProcessId),
      VL_PROBE(ICoreWebView2, get_CanGoBack),
      VL_PROBE(ICoreWebView2, get_CanGoForward),
      VL_PROBE(ICoreWebView2, GoBack),
      VL_PROBE(ICoreWebView2, GoForward),
      VL_PROBE(ICoreWebView2, GetDevToolsProtocolEventReceiver),
      VL_PROBE(ICoreWebView2, Stop),
      VL_PROBE(ICoreWebView2, add_NewWindowRequested),
      VL_PROBE(ICoreWebView2, remove_NewWindowRequested),
      VL_PROBE(ICoreWebView2, add_DocumentTitleChanged),
      VL_PROBE(ICoreWebView2, remove_DocumentTitleChanged),
      VL_PROBE(ICoreWebView2, get_DocumentTitle),
      VL_PROBE(ICoreWebView2, AddHostObjectToScript),
      VL_PROBE(ICoreWebView2, RemoveHostObjectFromScript),
      VL_PROBE(ICoreWebView2, OpenDevToolsWindow),
      VL_PROBE(ICoreWebView2, add_ContainsFullScreenElementChanged),
      VL_PROBE(ICoreWebView2, remove_ContainsFullScreenElementChanged),
      VL_PROBE(ICoreWebView2, get_ContainsFullScreenElement),
      VL_PROBE(ICoreWebView2, add_WebResourceRequested),
      VL_PROBE(ICoreWebView2, remove_WebResourceRequested),
      VL_PROBE(ICoreWebView2, AddWebResourceRequestedFilter),
      VL_PROBE(ICoreWebView2, RemoveWebResourceRequestedFilter),
      VL_PROBE(ICoreWebView2, add_WindowCloseRequested),
      VL_PROBE(ICoreWebView2, remove_WindowCloseRequested),

      VL_PROBE(ICoreWebView2WebMessageReceivedEventArgs, get_Source),
      VL_PROBE(ICoreWebView2WebMessageReceivedEventArgs, get_WebMessageAsJson),
      VL_PROBE(ICoreWebView2WebMessageReceivedEventArgs, TryGetWebMessageAsString),

      VL_PROBE(ICoreWebView2NavigationStartingEventArgs, get_Uri),
      VL_PROBE(ICoreWebView2NavigationStartingEventArgs, get_IsUserInitiated),
      VL_PROBE(ICoreWebView2NavigationStartingEventArgs, get_IsRedirected),
      VL_PROBE(ICoreWebView2NavigationStartingEventArgs, get_RequestHeaders),
      VL_PROBE(ICoreWebView2NavigationStartingEventArgs, get_Cancel),
      VL_PROBE(ICoreWebView2NavigationStartingEventArgs, put_Cancel),
      VL_PROBE(ICoreWebView2NavigationStartingEventArgs, get_NavigationId),

      VL_PROBE(ICoreWebView2NavigationCompletedEventArgs, get_IsSuccess),
      VL_PROBE(ICoreWebView2NavigationCompletedEventArgs, get_WebErrorStatus),
      VL_PROBE(ICoreWebView2NavigationCompletedEventArgs, get_NavigationId),

      VL_PROBE(ICoreWebView2NewWindowRequestedEventArgs, get_Uri),
      VL_PROBE(ICoreWebView2NewWindowRequestedEventArgs, put_NewWindow),
      VL_PROBE(ICoreWebView2NewWindowRequestedEventArgs, get_NewWindow),
      VL_PROBE(ICoreWebView2NewWindowRequestedEventArgs, put_Handled),
      VL_PROBE(ICoreWebView2NewWindowRequestedEventArgs, get_Handled),
      VL_PROBE(ICoreWebView2NewWindowRequestedEventArgs, get_IsUserInitiated),
      VL_PROBE(ICoreWebView2NewWindowRequestedEventArgs, GetDeferral),
      VL_PROBE(ICoreWebView2NewWindowRequestedEventArgs, get_WindowFeatures),

      VL_PROBE(ICoreWebView2ProcessFailedEventArgs, get_ProcessFailedKind),
  };
}

struct DeclaredIid {
  std::string interfaceName;
  GUID iid;
};
#define VL_IID(I) DeclaredIid{#I, wv2::I::kIid}

// Every interface id WebView2Api.h declares.
std::vector<DeclaredIid> declaredIids() {
  return {
      VL_IID(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler),
      VL_IID(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler),
      VL_IID(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler),
      VL_IID(ICoreWebView2WebMessageReceivedEventHandler),
      VL_IID(ICoreWebView2NavigationStartingEventHandler),
      VL_IID(ICoreWebView2NavigationCompletedEventHandler),
      VL_IID(ICoreWebView2NewWindowRequestedEventHandler),
      VL_IID(ICoreWebView2ContentLoadingEventHandler),
      VL_IID(ICoreWebView2ProcessFailedEventHandler),
      VL_IID(ICoreWebView2Environment),
      VL_IID(ICoreWebView2Controller),
      VL_IID(ICoreWebView2Settings),
      VL_IID(ICoreWebView2Settings2),
      VL_IID(ICoreWebView2Settings3),
      VL_IID(ICoreWebView2),
      VL_IID(ICoreWebView2WebMessageReceivedEventArgs),
      VL_IID(ICoreWebView2NavigationStartingEventArgs),
      VL_IID(ICoreWebView2NavigationCompletedEventArgs),
      VL_IID(ICoreWebView2NewWindowRequestedEventArgs),
      VL_IID(ICoreWebView2ProcessFailedEventArgs),
  };
}

std::string iidText(const GUID& g) {
  char text[40];
  std::snprintf(text, sizeof text, "%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                static_cast<unsigned long>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2],
                g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

// What the probes show that differs from the reference, one line each.
std::vector<std::string> slotMismatches(const Reference& reference, const std::vector<MethodProbe>& probes) {
  std::vector<std::string> wrong;
  for (const auto& p : probes) {
    const int expected = referenceSlot(reference, p.interfaceName, p.method);
    const int called = p.call();
    if (expected < 0) {
      wrong.push_back(p.interfaceName + "::" + p.method + " is not in the reference");
    } else if (called != expected) {
      wrong.push_back(p.interfaceName + "::" + p.method + " calls slot " + std::to_string(called) + ", the SDK's is " +
                      std::to_string(expected));
    }
  }
  return wrong;
}

std::vector<std::string> iidMismatches(const Reference& reference, const std::vector<DeclaredIid>& iids) {
  std::vector<std::string> wrong;
  for (const auto& d : iids) {
    auto it = reference.find(d.interfaceName);
    if (it == reference.end()) {
      wrong.push_back(d.interfaceName + " is not in the reference");
    } else if (iidText(d.iid) != it->second.iid) {
      wrong.push_back(d.interfaceName + " is " + iidText(d.iid) + ", the SDK's is " + it->second.iid);
    }
  }
  return wrong;
}

// The interfaces WebView2Api.h defines, read from its text: name, whether it carries an
// id, and its own methods.
struct Declaration {
  bool hasIid = false;
  std::vector<std::string> methods;
};
std::map<std::string, Declaration> headerDeclarations() {
  std::ifstream in(std::string(VE_LUNA_SOURCE_DIR) + "/host/platform/win/WebView2Api.h");
  EXPECT_TRUE(in) << "WebView2Api.h is missing";
  static const std::regex structLine(R"(^struct (\w+) : (?:public )?\w+ \{)");
  static const std::regex methodLine(R"(virtual\s+HRESULT\s+STDMETHODCALLTYPE\s+(\w+)\s*\()");
  std::map<std::string, Declaration> found;
  Declaration* current = nullptr;
  std::string line;
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_search(line, m, structLine)) {
      current = &found[m[1]];
    } else if (line.rfind("};", 0) == 0) {
      current = nullptr;
    } else if (current && line.find("kIid") != std::string::npos) {
      current->hasIid = true;
    } else if (current && std::regex_search(line, m, methodLine)) {
      current->methods.push_back(m[1]);
    }
  }
  return found;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const auto& l : lines) all += "\n  " + l;
  return all;
}

TEST(WebView2Abi, EveryDeclaredMethodCallsTheSlotTheSdkGivesIt) {
  const Reference reference = loadReference();
  ASSERT_FALSE(reference.empty());
  const auto wrong = slotMismatches(reference, declaredProbes());
  EXPECT_TRUE(wrong.empty()) << joined(wrong);
}

TEST(WebView2Abi, EveryInterfaceIdIsTheSdks) {
  const Reference reference = loadReference();
  const auto wrong = iidMismatches(reference, declaredIids());
  EXPECT_TRUE(wrong.empty()) << joined(wrong);
}

// A declaration added to WebView2Api.h without a probe or a reference entry would go
// unchecked: the header's own text says what must be covered.
TEST(WebView2Abi, EveryDeclarationInTheHeaderIsProbedAndInTheReference) {
  const Reference reference = loadReference();
  const auto declared = headerDeclarations();
  ASSERT_FALSE(declared.empty());
  std::set<std::pair<std::string, std::string>> probed;
  for (const auto& p : declaredProbes()) probed.emplace(p.interfaceName, p.method);
  std::set<std::string> iids;
  for (const auto& d : declaredIids()) iids.insert(d.interfaceName);

  std::vector<std::string> missing;
  for (const auto& [name, declaration] : declared) {
    if (!reference.count(name)) missing.push_back(name + ": not in the reference");
    if (declaration.hasIid && !iids.count(name)) missing.push_back(name + ": its id is not compared");
    for (const auto& method : declaration.methods) {
      if (!probed.count({name, method})) missing.push_back(name + "::" + method + ": not probed");
    }
  }
  EXPECT_TRUE(missing.empty()) << joined(missing);
}

// --- The check itself must see a wrong slot or id: declarations written wrong on purpose ---

// Settings with the first two slots swapped.
struct SwappedSettings : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL* value) = 0;
};

// The environment with its second slot left out: every later slot is one short.
struct EnvironmentMissingASlot : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(HWND parentWindow, IUnknown* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* versionInfo) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(wv2::EventToken token) = 0;
};

TEST(WebView2AbiSelfCheck, ASwappedOrMissingSlotIsReported) {
  const Reference reference = loadReference();
  const std::vector<MethodProbe> probes = {
      VL_PROBE_AS("ICoreWebView2Settings", SwappedSettings, put_IsScriptEnabled),
      VL_PROBE_AS("ICoreWebView2Settings", SwappedSettings, get_IsScriptEnabled),
      VL_PROBE_AS("ICoreWebView2Settings", SwappedSettings, get_IsWebMessageEnabled),
      VL_PROBE_AS("ICoreWebView2Environment", EnvironmentMissingASlot, CreateCoreWebView2Controller),
      VL_PROBE_AS("ICoreWebView2Environment", EnvironmentMissingASlot, get_BrowserVersionString),
      VL_PROBE_AS("ICoreWebView2Environment", EnvironmentMissingASlot, remove_NewBrowserVersionAvailable),
  };
  EXPECT_EQ(slotMismatches(reference, probes),
            (std::vector<std::string>{
                "ICoreWebView2Settings::put_IsScriptEnabled calls slot 3, the SDK's is 4",
                "ICoreWebView2Settings::get_IsScriptEnabled calls slot 4, the SDK's is 3",
                "ICoreWebView2Environment::get_BrowserVersionString calls slot 4, the SDK's is 5",
                "ICoreWebView2Environment::remove_NewBrowserVersionAvailable calls slot 5, the SDK's is 7",
            }));
}

TEST(WebView2AbiSelfCheck, AWrongIdOrUnknownInterfaceIsReported) {
  const Reference reference = loadReference();
  GUID oneByteOff = wv2::ICoreWebView2::kIid;
  oneByteOff.Data4[7] ^= 0x01;
  const auto wrong = iidMismatches(reference, {{"ICoreWebView2", oneByteOff}, {"ICoreWebView2_99", oneByteOff}});
  EXPECT_EQ(wrong, (std::vector<std::string>{
                       "ICoreWebView2 is 76eceacb-0462-4d94-ac83-423a6793775f, the SDK's is "
                       "76eceacb-0462-4d94-ac83-423a6793775e",
                       "ICoreWebView2_99 is not in the reference",
                   }));
}

}  // namespace
