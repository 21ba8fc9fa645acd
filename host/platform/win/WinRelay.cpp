#include "platform/win/WinRelay.h"

#include "platform/JsString.h"

namespace veluna::platform::win {

std::string relayScript(std::string_view appOrigin) {
  // The web view object and its postMessage are taken once, before any page script runs.
  // A text with an unpaired surrogate could not be read back as JSON on the host, so the
  // call would go unanswered: such surrogates become U+FFFD first.
  std::string script = "(() => {\n  const origin = ";
  script += jsStringLiteral(appOrigin);
  script += R"JS(;
  if (window !== window.top || location.origin !== origin) return;
  const webview = window.chrome && window.chrome.webview;
  if (!webview) return;
  const post = webview.postMessage.bind(webview);
  const wellFormed = typeof String.prototype.toWellFormed === 'function'
    ? (s) => s.toWellFormed()
    : (s) => s.replace(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g, '\uFFFD');
  document.addEventListener('veluna:call', (e) => {
    if (typeof e.detail === 'string') post(wellFormed(e.detail));
  });
  webview.addEventListener('message', (e) => {
    if (typeof e.data === 'string') document.dispatchEvent(new CustomEvent('veluna:message', { detail: e.data }));
  });
})();)JS";
  return script;
}

}  // namespace veluna::platform::win
