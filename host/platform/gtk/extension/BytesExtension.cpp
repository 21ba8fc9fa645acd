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
// or "failed" with the system's text of a failed read. Several messages may be out at
// once: large files are read on worker threads at the same time, and the bytes and the
// replies go in the order the messages came, each reply once the page has the bytes.
//
// Message "veluna-text": parameters (s text, s origin). While file bytes are out, the
// host sends its other messages to the page this way, so that none overtakes bytes sent
// before it: 'veluna:message' with detail text, as the relay would dispatch it, once
// everything before it has been handed over. Reply "done" or "refused".
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>

#include <webkit2/webkit-web-extension.h>

#include "bridge/Origin.h"

namespace {

constexpr const char* kMessage = "veluna-bytes";
constexpr const char* kTextMessage = "veluna-text";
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

// One file's bytes on their way to the page. The host may send several at once: large
// ones are read on worker threads, at the same time, and all are handed over in the order
// the host sent them.
struct Handover {
  WebKitWebPage* page = nullptr;
  WebKitUserMessage* message = nullptr;  // replied to once the page has the bytes
  const char* refused = nullptr;         // the reply, when nothing is to be handed over
  bool isText = false;
  std::string text;  // of a "veluna-text"
  guint64 id = 0;
  guint64 size = 0;
  std::string origin;
  int fd = -1;
  JSCContext* context = nullptr;
  JSCValue* array = nullptr;  // held, so the collector leaves the array while it is filled
  char* data = nullptr;
  long long got = 0;  // bytes read, or -errno
  bool ready = false;
};

// Main thread only.
std::deque<Handover*>& handovers() {
  static std::deque<Handover*> queue;
  return queue;
}

// Files from 1 MiB are read on a worker while the main thread runs on. The array's memory
// is that of an ArrayBuffer of its own, which the engine never moves, and nothing but this
// module can reach the array before it is handed over.
constexpr std::size_t kWorkerFrom = 1 << 20;

void fill(Handover* h) {
  if (h->size >= kPopulateFrom) populate(h->data, h->size);
  h->got = h->size ? readUpTo(h->fd, h->data, h->size) : 0;
}

void drain();

void onFilled(GObject*, GAsyncResult*, gpointer p) {
  static_cast<Handover*>(p)->ready = true;
  drain();
}

// Checks the message and makes the page's array; reads it here or on a worker.
void start(Handover* h) {
  GVariant* params = webkit_user_message_get_parameters(h->message);
  GUnixFDList* fds = webkit_user_message_get_fd_list(h->message);
  h->refused = "refused";
  h->ready = true;
  if (h->isText) {
    if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(ss)"))) return;
    const char* text = nullptr;
    const char* origin = nullptr;
    g_variant_get(params, "(&s&s)", &text, &origin);
    h->text = text;
    h->origin = origin;
    h->refused = nullptr;
    return;
  }
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(tts)")) || !fds || g_unix_fd_list_get_length(fds) != 1)
    return;
  const char* origin = nullptr;
  g_variant_get(params, "(tt&s)", &h->id, &h->size, &origin);
  h->origin = origin;
  const char* uri = webkit_web_page_get_uri(h->page);
  if (!uri || !veluna::bridge::sameOrigin(uri, origin)) return;
  h->fd = g_unix_fd_list_get(fds, 0, nullptr);
  if (h->fd < 0) return;
  h->refused = nullptr;

  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitFrame* frame = webkit_web_page_get_main_frame(h->page);
  G_GNUC_END_IGNORE_DEPRECATIONS
  h->context = webkit_frame_get_js_context(frame);  // the page's own world
  // Over an ArrayBuffer made in the page: here that took well under 1 ms for 8 MB, where
  // jsc_value_new_typed_array took up to 4 ms on this thread (it clears the memory first,
  // faulting it in), and the worker's populate then faults it in instead.
  JSCValue* make = jsc_context_evaluate(h->context, "(n) => new Uint8Array(new ArrayBuffer(n))", -1);
  h->array = jsc_value_function_call(make, G_TYPE_DOUBLE, static_cast<double>(h->size), G_TYPE_NONE);
  if (jsc_context_get_exception(h->context)) jsc_context_clear_exception(h->context);
  g_object_unref(make);
  gsize length = 0;
  if (h->array && jsc_value_is_typed_array(h->array) &&
      jsc_value_typed_array_get_type(h->array) == JSC_TYPED_ARRAY_UINT8)
    h->data = static_cast<char*>(jsc_value_typed_array_get_data(h->array, &length));
  if (length != h->size || (h->size && !h->data)) {  // no memory for it
    h->got = -ENOMEM;
    return;
  }
  if (h->size < kWorkerFrom) {
    fill(h);
    return;
  }
  h->ready = false;
  GTask* task = g_task_new(nullptr, nullptr, onFilled, h);
  g_task_set_task_data(task, h, nullptr);
  g_task_run_in_thread(task, [](GTask* t, gpointer, gpointer data, GCancellable*) {
    fill(static_cast<Handover*>(data));
    g_task_return_boolean(t, TRUE);
  });
  g_object_unref(task);
}

// Hands the bytes over, if the page is still the one they were read for; the reply's name.
const char* finish(Handover* h, std::string& failure) {
  if (h->refused) return h->refused;
  if (h->isText) {
    const char* uri = webkit_web_page_get_uri(h->page);
    if (!uri || !veluna::bridge::sameOrigin(uri, h->origin.c_str())) return "refused";
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    WebKitFrame* frame = webkit_web_page_get_main_frame(h->page);
    G_GNUC_END_IGNORE_DEPRECATIONS
    JSCContext* context = webkit_frame_get_js_context(frame);
    JSCValue* dispatch = jsc_context_evaluate(
        context, "(text) => document.dispatchEvent(new CustomEvent('veluna:message', { detail: text }))", -1);
    JSCValue* result = jsc_value_function_call(dispatch, G_TYPE_STRING, h->text.c_str(), G_TYPE_NONE);
    if (jsc_context_get_exception(context)) jsc_context_clear_exception(context);
    if (result) g_object_unref(result);
    g_object_unref(dispatch);
    g_object_unref(context);
    return "done";
  }
  if (h->got < 0) {
    failure = g_strerror(static_cast<int>(-h->got));
    return "failed";
  }
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitFrame* frame = webkit_web_page_get_main_frame(h->page);
  G_GNUC_END_IGNORE_DEPRECATIONS
  JSCContext* now = webkit_frame_get_js_context(frame);
  const char* uri = webkit_web_page_get_uri(h->page);
  const bool same = now == h->context && uri && veluna::bridge::sameOrigin(uri, h->origin.c_str());
  g_object_unref(now);
  if (!same) return "refused";  // the page went on to another document meanwhile
  JSCValue* dispatch = jsc_context_evaluate(
      h->context,
      "(id, bytes, n) => document.dispatchEvent(new CustomEvent('veluna:bytes',"
      " { detail: { id, bytes: n === bytes.length ? bytes : bytes.subarray(0, n) } }))",
      -1);
  JSCValue* result = jsc_value_function_call(dispatch, G_TYPE_DOUBLE, static_cast<double>(h->id), JSC_TYPE_VALUE,
                                             h->array, G_TYPE_DOUBLE, static_cast<double>(h->got), G_TYPE_NONE);
  if (jsc_context_get_exception(h->context)) jsc_context_clear_exception(h->context);
  if (result) g_object_unref(result);
  g_object_unref(dispatch);
  return "done";
}

// Hands over every read at the front of the queue that has finished, in order.
void drain() {
  auto& queue = handovers();
  while (!queue.empty() && queue.front()->ready) {
    Handover* h = queue.front();
    queue.pop_front();
    if (h->fd >= 0) ::close(h->fd);
    std::string failure;
    const char* outcome = finish(h, failure);
    GVariant* params = failure.empty() ? nullptr : g_variant_new("(s)", failure.c_str());
    webkit_user_message_send_reply(h->message, webkit_user_message_new(outcome, params));
    if (h->array) g_object_unref(h->array);
    if (h->context) g_object_unref(h->context);
    g_object_unref(h->message);
    g_object_unref(h->page);
    delete h;
  }
}

gboolean onMessage(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  const char* name = webkit_user_message_get_name(message);
  const bool isText = g_strcmp0(name, kTextMessage) == 0;
  if (!isText && g_strcmp0(name, kMessage) != 0) return FALSE;
  auto* h = new Handover;
  h->isText = isText;
  h->page = WEBKIT_WEB_PAGE(g_object_ref(page));
  h->message = WEBKIT_USER_MESSAGE(g_object_ref(message));
  start(h);
  handovers().push_back(h);
  drain();
  return TRUE;
}

void onPageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(onMessage), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(onPageCreated), nullptr);
}
