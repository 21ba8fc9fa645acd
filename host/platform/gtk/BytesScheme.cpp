#include "platform/gtk/BytesScheme.h"

#include <cstring>
#include <map>
#include <set>
#include <string>

#include "bridge/Bridge.h"
#include "log/Log.h"
#include "platform/Origin.h"
#include "platform/gtk/WebWindow.h"

namespace veluna::platform::gtk {
namespace {

std::map<WebKitWebView*, WebWindow*>& windows() {
  static std::map<WebKitWebView*, WebWindow*> all;
  return all;
}

void refuse(WebKitURISchemeRequest* request, const char* why) {
  log::warn(std::string("file bytes request refused: ") + why);
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, why);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void onRequest(WebKitURISchemeRequest* request, gpointer) {
  auto it = windows().find(webkit_uri_scheme_request_get_web_view(request));
  if (it == windows().end()) return refuse(request, "not a window of the application");
  WebWindow& window = *it->second;
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (!path || *path != '/') return refuse(request, "no token");
  const std::string token = path + 1;
  // Whatever the outcome, the token is spent: a refused attempt leaves nothing to retry.
  auto bytes = window.bridge().takeBytes(window.label(), token);

  const std::string& origin = window.appOrigin();
  if (!hasOrigin(window.currentUri(), origin)) return refuse(request, "the top document is not the application's");
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method && std::strcmp(method, "GET") != 0) return refuse(request, "not a GET request");
  // A navigation carries no Origin, a device page in a frame its own: neither gets bytes.
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* from = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  if (!from || origin != from) return refuse(request, "not from the application origin");
  if (!bytes) return refuse(request, "unknown or spent token");

  const std::size_t size = bytes->size;
  char* data = bytes->data.release();
  GBytes* body = g_bytes_new_with_free_func(data, size, [](gpointer p) { delete[] static_cast<char*>(p); }, data);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  g_bytes_unref(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, "application/octet-stream");
  SoupMessageHeaders* out = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(out, "Access-Control-Allow-Origin", origin.c_str());
  soup_message_headers_append(out, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, out);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

}  // namespace

void serveHeldBytes(WebKitWebContext* context) {
  static std::set<WebKitWebContext*> served;
  if (!served.insert(context).second) return;
  webkit_web_context_register_uri_scheme(context, kBytesScheme, onRequest, nullptr, nullptr);
  // The page (http://localhost:{port}) may fetch from it, under CORS.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(webkit_web_context_get_security_manager(context),
                                                              kBytesScheme);
}

void addBytesWindow(WebKitWebView* view, WebWindow* window) { windows()[view] = window; }

void removeBytesWindow(WebKitWebView* view) { windows().erase(view); }

}  // namespace veluna::platform::gtk
