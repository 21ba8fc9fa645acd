#pragma once
// The bridge transport between the top document and the host on WebView2.
//
// Protocol (ui/host/transport.js is written against it, as it is against the GTK relay):
//   page -> host: document.dispatchEvent(new CustomEvent('veluna:call', {detail: TEXT}))
//     The relay, added with AddScriptToExecuteOnDocumentCreated, acts only in the top
//     document of the application origin (it returns at once in frames and elsewhere) and
//     forwards string details, made well-formed, with window.chrome.webview.postMessage.
//     The host takes a message only when its Source has the application origin.
//   host -> page: PostWebMessageAsJson with TEXT as a JSON string; WebView2 hands it to the
//     top document only, whose relay dispatches
//     document.dispatchEvent(new CustomEvent('veluna:message', {detail: TEXT})).
//   File bytes travel as Base64 through the same path ("b{id}:TEXT").
// WebView2 has no isolated script world: the relay lives in the page's own world. Frames
// of other origins cannot reach the top document, so they can neither send 'veluna:call'
// nor see 'veluna:message'; what they post themselves fails the Source check.
#include <string>
#include <string_view>

namespace veluna::platform::win {

// The relay script for a window whose application origin is `appOrigin`.
std::string relayScript(std::string_view appOrigin);

}  // namespace veluna::platform::win
