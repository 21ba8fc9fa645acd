#pragma once
// File bytes for the page without an encoding: the bridge answers a file read with a
// one-time address on the scheme "veluna-bytes", and the page fetches the bytes from it.
// Only a window of the application whose top document has the application origin gets
// them, for a request that itself comes from that origin (the fetch's Origin header),
// and the answer lets that origin alone read it (CORS). Main thread only.
#include <webkit2/webkit2.h>

namespace veluna::platform::gtk {

class WebWindow;

inline constexpr const char* kBytesScheme = "veluna-bytes";
// What the bridge puts in front of a token.
inline constexpr const char* kBytesUrl = "veluna-bytes://read/";

// Registers the scheme on the context (once per context).
void serveHeldBytes(WebKitWebContext* context);
// The windows whose pages may fetch held bytes, found by their web view.
void addBytesWindow(WebKitWebView* view, WebWindow* window);
void removeBytesWindow(WebKitWebView* view);

}  // namespace veluna::platform::gtk
