// libcurl is opened when first used instead of being linked. Linked, it and what it
// links (OpenSSL, GnuTLS, LDAP, Kerberos, SSH, RTMP: 14 libraries the web view does not
// load) are mapped, relocated and initialised before main on every start, about 12 ms,
// though only the update check and the transfers need them, on threads of their own.
// The functions below are the ones the host calls, with libcurl's own signatures; each
// forwards to libcurl's, or fails as libcurl would when it cannot be opened.
// Without the header's type-checking macros, which would rename the definitions.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>

namespace {

struct Curl {
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_perform) easy_perform = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  decltype(&curl_slist_append) slist_append = nullptr;
  decltype(&curl_slist_free_all) slist_free_all = nullptr;
  decltype(&curl_multi_init) multi_init = nullptr;
  decltype(&curl_multi_add_handle) multi_add_handle = nullptr;
  decltype(&curl_multi_remove_handle) multi_remove_handle = nullptr;
  decltype(&curl_multi_perform) multi_perform = nullptr;
  decltype(&curl_multi_poll) multi_poll = nullptr;
  decltype(&curl_multi_wakeup) multi_wakeup = nullptr;
  decltype(&curl_multi_info_read) multi_info_read = nullptr;
  decltype(&curl_multi_cleanup) multi_cleanup = nullptr;
  decltype(&curl_multi_strerror) multi_strerror = nullptr;
  bool complete = false;
};

template <typename F>
bool bind(void* lib, const char* name, F& fn) {
  fn = reinterpret_cast<F>(::dlsym(lib, name));
  return fn != nullptr;
}

// Opened once, by whichever thread asks first; all or nothing.
const Curl& curl() {
  static const Curl loaded = [] {
    Curl c;
    void* lib = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return c;
    c.complete = bind(lib, "curl_global_init", c.global_init) && bind(lib, "curl_easy_init", c.easy_init) &&
                 bind(lib, "curl_easy_setopt", c.easy_setopt) && bind(lib, "curl_easy_getinfo", c.easy_getinfo) &&
                 bind(lib, "curl_easy_perform", c.easy_perform) && bind(lib, "curl_easy_cleanup", c.easy_cleanup) &&
                 bind(lib, "curl_easy_strerror", c.easy_strerror) && bind(lib, "curl_slist_append", c.slist_append) &&
                 bind(lib, "curl_slist_free_all", c.slist_free_all) && bind(lib, "curl_multi_init", c.multi_init) &&
                 bind(lib, "curl_multi_add_handle", c.multi_add_handle) &&
                 bind(lib, "curl_multi_remove_handle", c.multi_remove_handle) &&
                 bind(lib, "curl_multi_perform", c.multi_perform) && bind(lib, "curl_multi_poll", c.multi_poll) &&
                 bind(lib, "curl_multi_wakeup", c.multi_wakeup) && bind(lib, "curl_multi_info_read", c.multi_info_read) &&
                 bind(lib, "curl_multi_cleanup", c.multi_cleanup) && bind(lib, "curl_multi_strerror", c.multi_strerror);
    return c;
  }();
  return loaded;
}

bool ready() { return curl().complete; }

constexpr const char* kMissing = "the HTTP library (libcurl.so.4) could not be loaded";

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) { return ready() ? curl().global_init(flags) : CURLE_FAILED_INIT; }

CURL* curl_easy_init() { return ready() ? curl().easy_init() : nullptr; }

// Every option takes one argument, of the type its number's range names.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  if (!ready()) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, option);
  CURLcode result;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    result = curl().easy_setopt(handle, option, va_arg(args, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    result = curl().easy_setopt(handle, option, va_arg(args, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    result = curl().easy_setopt(handle, option, va_arg(args, void (*)()));
  } else if (option < CURLOPTTYPE_BLOB) {
    result = curl().easy_setopt(handle, option, va_arg(args, curl_off_t));
  } else {
    result = curl().easy_setopt(handle, option, va_arg(args, void*));
  }
  va_end(args);
  return result;
}

// Every item is read through one pointer to where its value goes.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  if (!ready()) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, info);
  void* out = va_arg(args, void*);
  va_end(args);
  return curl().easy_getinfo(handle, info, out);
}

CURLcode curl_easy_perform(CURL* handle) { return ready() ? curl().easy_perform(handle) : CURLE_FAILED_INIT; }

void curl_easy_cleanup(CURL* handle) {
  if (ready()) curl().easy_cleanup(handle);
}

const char* curl_easy_strerror(CURLcode code) { return ready() ? curl().easy_strerror(code) : kMissing; }

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  return ready() ? curl().slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  if (ready()) curl().slist_free_all(list);
}

CURLM* curl_multi_init() { return ready() ? curl().multi_init() : nullptr; }

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* handle) {
  return ready() ? curl().multi_add_handle(multi, handle) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* handle) {
  return ready() ? curl().multi_remove_handle(multi, handle) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_perform(CURLM* multi, int* running) {
  return ready() ? curl().multi_perform(multi, running) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_poll(CURLM* multi, curl_waitfd extra[], unsigned count, int timeoutMs, int* numfds) {
  return ready() ? curl().multi_poll(multi, extra, count, timeoutMs, numfds) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_wakeup(CURLM* multi) { return ready() ? curl().multi_wakeup(multi) : CURLM_INTERNAL_ERROR; }

CURLMsg* curl_multi_info_read(CURLM* multi, int* queued) {
  return ready() ? curl().multi_info_read(multi, queued) : nullptr;
}

CURLMcode curl_multi_cleanup(CURLM* multi) { return ready() ? curl().multi_cleanup(multi) : CURLM_INTERNAL_ERROR; }

const char* curl_multi_strerror(CURLMcode code) { return ready() ? curl().multi_strerror(code) : kMissing; }

}  // extern "C"
