#pragma once
// The application's module for WebKit's web process (extension/BytesExtension.cpp),
// which hands file bytes to the page as they are. Main thread only.
#include <cstdint>
#include <functional>
#include <string>

#include <webkit2/webkit2.h>

#include "bridge/Bridge.h"

namespace veluna::platform::gtk {

// Writes the embedded module into a private folder of the user's runtime folder (once
// per content) and tells the context to load it into its web processes. Call before the
// context's first web view loads anything. False when it could not be written: file
// bytes then reach the page as Base64.
bool loadWebExtension(WebKitWebContext* context);

// Sends one file read's answer (call `id`) to the module in the view's web process, for
// a top document of `origin`. fallback(text) gets the Base64 answer if the module is not
// there to take them (or the error answer of a read that failed there); done() runs once
// the module has handed them over or the fallback has run. Nothing happens once
// `cancellable` is cancelled.
void sendBytes(WebKitWebView* view, const std::string& origin, std::uint64_t id, bridge::HeldBytes bytes,
               GCancellable* cancellable, std::function<void(const std::string&)> fallback,
               std::function<void()> done = nullptr);

// Sends a message for the page's 'veluna:message' listeners through the module, behind
// the file bytes sent before it; fallback(text) gets it back if the module is not there.
void sendText(WebKitWebView* view, const std::string& origin, const std::string& text, GCancellable* cancellable,
              std::function<void(const std::string&)> fallback);

}  // namespace veluna::platform::gtk
