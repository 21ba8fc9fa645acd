#pragma once
// The bridge transport between the top document and the host on WebKitGTK.
//
// Protocol (ui/host/transport.js is written against it; keep both in step):
//   page -> host: document.dispatchEvent(new CustomEvent('veluna:call', {detail: TEXT}))
//     TEXT is a string (a JSON text). A relay script living in the isolated script world
//     "veluna" of the top frame only forwards string details verbatim to the script
//     message handler "veluna", which exists in that world alone. Other details are dropped.
//   host -> page: the host runs, in the same isolated world of the top document,
//     document.dispatchEvent(new CustomEvent('veluna:message', {detail: TEXT}))
//     with TEXT as handed to deliver() by the bridge (as an escaped string literal, or
//     as a function argument when it is large). A string detail set in one world
//     reads as the same string from a main-world listener.
//   host -> page, file bytes: not through the relay but through the application's module
//     in the web process (WebExtension.h), which dispatches 'veluna:bytes' with detail
//     { id, bytes: Uint8Array } in the top document's own world, for the application
//     origin only. While file bytes are out there, the host's texts take the same way
//     (the module dispatches 'veluna:message' from the top document's own world), so
//     that none overtakes bytes sent before it.
// Cross-origin iframes cannot reach the top document, the isolated world or its handler,
// and never receive 'veluna:message'. No window "message" events are involved.
#include <cstddef>
#include <string>
#include <string_view>

namespace veluna::platform::gtk {

inline constexpr const char* kScriptWorld = "veluna";
inline constexpr const char* kMessageHandler = "veluna";
inline constexpr const char* kCallEvent = "veluna:call";
inline constexpr const char* kMessageEvent = "veluna:message";

// The relay injected at document start into the isolated world, top frame only.
const char* relayScript();
// The script that hands TEXT to the page's listeners of 'veluna:message'.
std::string deliverScript(std::string_view text);
// The same as a function body taking TEXT as its argument `text`, for large texts.
const char* deliverFunctionBody();
inline constexpr std::size_t kArgumentDeliveryMin = 64 * 1024;

}  // namespace veluna::platform::gtk
