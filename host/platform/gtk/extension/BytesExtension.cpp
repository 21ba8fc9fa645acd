// The application's part inside WebKit's web process: it hands file bytes that the
// host sends (a descriptor: the file itself, opened by the host after its scope check,
// or a memory file) to the top document as a Uint8Array, without encoding them and
// without the page's loader. Built as a loadable module on its own
// (no sanitizers: the web process does not carry their runtime) and embedded in the
// executable, which writes it out for WebKit (platform/gtk/WebExtension.h).
//
// Message "veluna-bytes": parameters (t id, t size, s origin), one descriptor. The
// bytes go to the top document only while its address has that origin, as
//   document.dispatchEvent(new CustomEvent('veluna:bytes', {detail: {id, bytes}}))
// in the page's own script world (ui/host/transport.js listens): the first `size` bytes,
// fewer if the file ends before. Reply "done", "refused" (not the application's page),
// or "failed" with the system's text of a failed read.
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include <webkit2/webkit-web-extension.h>

#include "bridge/Origin.h"

namespace {

constexpr const char* kMessage = "veluna-bytes";
constexpr std::size_t kPopulateFrom = 1 << 20;

// Bytes read, or -errno.
long long readUpTo(int fd, char* into, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    ssize_t n = ::pread(fd, into + got, size - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -errno;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<long long>(got);
}

// Linux 5.14 and later; older kernels refuse it and the read faults the pages in itself.
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

// Fresh memory of the array is faulted in by one call rather than page by page during the
// read: about 2,000 faults for 8 MB, which on a virtual machine cost more than the copy.
void populate(char* data, std::size_t size) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
  const std::uintptr_t to = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(page - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
}

// Hands the bytes to the page; the reply's name.
const char* hand(WebKitWebPage* page, WebKitUserMessage* message, std::string& failure) {
  GVariant* params = webkit_user_message_get_parameters(message);
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(tts)")) || !fds || g_unix_fd_list_get_length(fds) != 1)
    return "refused";
  guint64 id = 0, size = 0;
  const char* origin = nullptr;
  g_variant_get(params, "(tt&s)", &id, &size, &origin);
  const char* uri = webkit_web_page_get_uri(page);
  if (!uri || !veluna::bridge::sameOrigin(uri, origin)) return "refused";
  int fd = g_unix_fd_list_get(fds, 0, nullptr);
  if (fd < 0) return "refused";

  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
  G_GNUC_END_IGNORE_DEPRECATIONS
  JSCContext* context = webkit_frame_get_js_context(frame);  // the page's own world
  JSCValue* array = jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, size);
  gsize length = 0;
  auto* data = static_cast<char*>(jsc_value_typed_array_get_data(array, &length));
  if (length == size && size >= kPopulateFrom) populate(data, size);
  const long long got = length == size ? (size ? readUpTo(fd, data, size) : 0) : -ENOMEM;
  ::close(fd);
  const char* outcome = "done";
  if (got < 0) {
    failure = g_strerror(static_cast<int>(-got));
    outcome = "failed";
  } else {
    JSCValue* dispatch = jsc_context_evaluate(
        context,
        "(id, bytes, n) => document.dispatchEvent(new CustomEvent('veluna:bytes',"
        " { detail: { id, bytes: n === bytes.length ? bytes : bytes.subarray(0, n) } }))",
        -1);
    JSCValue* result = jsc_value_function_call(dispatch, G_TYPE_DOUBLE, static_cast<double>(id), JSC_TYPE_VALUE, array,
                                               G_TYPE_DOUBLE, static_cast<double>(got), G_TYPE_NONE);
    if (jsc_context_get_exception(context)) jsc_context_clear_exception(context);
    if (result) g_object_unref(result);
    g_object_unref(dispatch);
  }
  g_object_unref(array);
  g_object_unref(context);
  return outcome;
}

gboolean onMessage(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), kMessage) != 0) return FALSE;
  std::string failure;
  const char* outcome = hand(page, message, failure);
  GVariant* params = failure.empty() ? nullptr : g_variant_new("(s)", failure.c_str());
  webkit_user_message_send_reply(message, webkit_user_message_new(outcome, params));
  return TRUE;
}

void onPageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(onMessage), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(onPageCreated), nullptr);
}
