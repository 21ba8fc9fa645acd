#include "platform/gtk/WebExtension.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include <gio/gunixfdlist.h>

#include "log/Log.h"

extern "C" const unsigned char veluna_web_extension[];
extern "C" const unsigned char veluna_web_extension_end[];

namespace veluna::platform::gtk {
namespace {

constexpr const char* kMessage = "veluna-bytes";
constexpr const char* kTextMessage = "veluna-text";
constexpr const char* kModuleName = "libveluna-web-extension.so";

bool writeAll(int fd, const char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool sameContent(const std::string& path, const unsigned char* data, std::size_t size) {
  gchar* existing = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path.c_str(), &existing, &length, nullptr)) return false;
  const bool same = length == size && std::memcmp(existing, data, size) == 0;
  g_free(existing);
  return same;
}

// A folder of ours alone: created 0700, not a link, owned by this user.
bool privateFolder(const std::string& dir) {
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) return false;
  struct stat st {};
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
         (st.st_mode & 0077) == 0;
}

struct InFlight {
  std::uint64_t id;
  bridge::HeldBytes bytes;  // kept for the fallback until the module has answered
  std::function<void(const std::string&)> fallback;
  std::function<void()> done;
};

void onReply(GObject* source, GAsyncResult* result, gpointer p) {
  std::unique_ptr<InFlight> flight(static_cast<InFlight*>(p));
  GError* error = nullptr;
  WebKitUserMessage* reply = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (reply) {
    const char* name = webkit_user_message_get_name(reply);
    if (g_strcmp0(name, "failed") == 0) {
      // The read in the web process failed: the call fails with the system's text.
      GVariant* params = webkit_user_message_get_parameters(reply);
      const char* text = "the file could not be read";
      if (params && g_variant_is_of_type(params, G_VARIANT_TYPE("(s)"))) g_variant_get(params, "(&s)", &text);
      flight->fallback(bridge::errorAnswerText(flight->id, text));
    } else if (g_strcmp0(name, "done") != 0) {
      log::warn("file bytes not handed over: the top document is not the application's");
    }
    g_object_unref(reply);
    flight->done();
    return;
  }
  const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  if (!cancelled) {
    log::warn(std::string("file bytes go as Base64: ") + (error ? error->message : "no reply"));
    flight->fallback(bridge::bytesAnswerText(flight->id, flight->bytes));
    flight->done();
  }
  if (error) g_error_free(error);
}

struct TextInFlight {
  std::string text;
  std::function<void(const std::string&)> fallback;
};

void onTextReply(GObject* source, GAsyncResult* result, gpointer p) {
  std::unique_ptr<TextInFlight> flight(static_cast<TextInFlight*>(p));
  GError* error = nullptr;
  WebKitUserMessage* reply = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (reply) {
    g_object_unref(reply);
    return;
  }
  if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) flight->fallback(flight->text);
  if (error) g_error_free(error);
}

}  // namespace

bool loadWebExtension(WebKitWebContext* context) {
  static std::set<WebKitWebContext*> loaded;
  if (loaded.count(context)) return true;
  const std::size_t size = static_cast<std::size_t>(veluna_web_extension_end - veluna_web_extension);
  gchar* sum = g_compute_checksum_for_data(G_CHECKSUM_SHA256, veluna_web_extension, size);
  const std::string dir = std::string(g_get_user_runtime_dir()) + "/ve-luna-web-extension-" + std::string(sum, 16);
  g_free(sum);
  const std::string path = dir + "/" + kModuleName;
  if (!privateFolder(dir)) {
    log::warn("web process module: no private folder at " + dir);
    return false;
  }
  if (!sameContent(path, veluna_web_extension, size)) {
    // Written aside and renamed, so a process starting at the same time never loads half a file.
    std::string temp = dir + "/.module-XXXXXX";
    int fd = ::mkstemp(temp.data());
    const bool written = fd >= 0 && writeAll(fd, reinterpret_cast<const char*>(veluna_web_extension), size) &&
                         ::fchmod(fd, 0500) == 0;
    if (fd >= 0) ::close(fd);
    if (!written || ::rename(temp.c_str(), path.c_str()) != 0) {
      ::unlink(temp.c_str());
      log::warn("web process module: cannot write " + path);
      return false;
    }
  }
  webkit_web_context_set_web_extensions_directory(context, dir.c_str());
  loaded.insert(context);
  return true;
}

void sendBytes(WebKitWebView* view, const std::string& origin, std::uint64_t id, bridge::HeldBytes bytes,
               GCancellable* cancellable, std::function<void(const std::string&)> fallback,
               std::function<void()> done) {
  if (!done) done = [] {};
  auto flight = std::make_unique<InFlight>(InFlight{id, std::move(bytes), std::move(fallback), std::move(done)});
  // A regular file goes as itself (the web process reads it once, straight into the
  // page's array); bytes in memory go in a memory file.
  int fd = -1;
  if (flight->bytes.fd >= 0) {
    fd = ::fcntl(flight->bytes.fd, F_DUPFD_CLOEXEC, 0);
  } else {
    fd = ::memfd_create("veluna-file-bytes", MFD_CLOEXEC);
    if (fd >= 0 && !writeAll(fd, flight->bytes.data.get(), flight->bytes.size)) {
      ::close(fd);
      fd = -1;
    }
  }
  if (fd < 0) {
    flight->fallback(bridge::bytesAnswerText(id, flight->bytes));
    flight->done();
    return;
  }
  GUnixFDList* fds = g_unix_fd_list_new_from_array(&fd, 1);  // takes the descriptor
  GVariant* params = g_variant_new("(tts)", static_cast<guint64>(id), static_cast<guint64>(flight->bytes.size),
                                   origin.c_str());
  WebKitUserMessage* message = webkit_user_message_new_with_fd_list(kMessage, params, fds);
  g_object_unref(fds);
  webkit_web_view_send_message_to_page(view, message, cancellable, onReply, flight.release());
}

}  // namespace veluna::platform::gtk

namespace veluna::platform::gtk {

void sendText(WebKitWebView* view, const std::string& origin, const std::string& text, GCancellable* cancellable,
              std::function<void(const std::string&)> fallback) {
  // The message carries UTF-8 only; malformed bytes become U+FFFD, as on the relay's way.
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  GVariant* params = g_variant_new("(ss)", valid, origin.c_str());
  g_free(valid);
  auto* flight = new TextInFlight{text, std::move(fallback)};
  webkit_web_view_send_message_to_page(view, webkit_user_message_new(kTextMessage, params), cancellable, onTextReply,
                                       flight);
}

}  // namespace veluna::platform::gtk
