#pragma once
// Small COM helpers for the WebView2 backend: an owning interface reference, handler
// objects around a std::function, and strings the runtime allocates. Main thread only
// (WebView2 objects live in the window's single-threaded apartment).
#include <exception>
#include <functional>
#include <string>
#include <utility>

#include <windows.h>
#include <objbase.h>

#include "platform/win/Utf8.h"

namespace veluna::platform::win {

// Owns one reference to a COM interface.
template <class T>
class ComRef {
 public:
  ComRef() = default;
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ComRef(ComRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ComRef& operator=(ComRef&& other) noexcept {
    if (this != &other) {
      reset();
      p_ = std::exchange(other.p_, nullptr);
    }
    return *this;
  }
  ~ComRef() { reset(); }

  // Takes a reference the caller already holds (an out parameter's).
  static ComRef adopt(T* p) {
    ComRef r;
    r.p_ = p;
    return r;
  }
  // Adds a reference of its own (an argument the runtime lends to a handler).
  static ComRef share(T* p) {
    if (p) p->AddRef();
    return adopt(p);
  }

  void reset() {
    if (p_) std::exchange(p_, nullptr)->Release();
  }
  T** put() {
    reset();
    return &p_;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// Logs an exception a handler's function threw (see Handler::Invoke).
void handlerThrew(const char* what) noexcept;

// A handler object for one of the runtime's callback interfaces: Invoke calls `fn`.
// Created with one reference, which the creator hands on (see make()). No exception leaves
// Invoke: unwinding through the runtime's frames would be undefined, so it ends there,
// logged, and the runtime gets E_FAIL.
template <class Interface, class... Args>
class Handler final : public Interface {
 public:
  using Fn = std::function<HRESULT(Args...)>;

  // The caller passes the returned pointer to the runtime and then releases it.
  static ComRef<Interface> make(Fn fn) { return ComRef<Interface>::adopt(new Handler(std::move(fn))); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, Interface::kIid)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG left = InterlockedDecrement(&refs_);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    try {
      return fn_ ? fn_(args...) : S_OK;
    } catch (const std::exception& e) {
      handlerThrew(e.what());
    } catch (...) {
      handlerThrew("an exception of unknown type");
    }
    return E_FAIL;
  }

 private:
  explicit Handler(Fn fn) : fn_(std::move(fn)) {}
  ~Handler() = default;

  LONG refs_ = 1;
  Fn fn_;
};

// A string the runtime allocated with CoTaskMemAlloc, as UTF-8; frees it.
inline std::string takeTaskString(LPWSTR s) {
  if (!s) return {};
  std::string utf8 = narrow(s);
  CoTaskMemFree(s);
  return utf8;
}

// "0x80070002" for logs.
std::string hresultText(HRESULT hr);

}  // namespace veluna::platform::win
