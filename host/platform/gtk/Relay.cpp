#include "platform/gtk/Relay.h"

#include "platform/JsString.h"

namespace veluna::platform::gtk {

const char* relayScript() {
  // The handler is taken once, before any page script runs. A text with an unpaired
  // surrogate would reach the host cut short at it (the engine's UTF-8 conversion stops
  // there), so the call would go unanswered: such surrogates become U+FFFD first.
  return R"JS((() => {
  const handler = window.webkit.messageHandlers.veluna;
  const wellFormed = typeof String.prototype.toWellFormed === 'function'
    ? (s) => s.toWellFormed()
    : (s) => s.replace(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g, '\uFFFD');
  document.addEventListener('veluna:call', (e) => {
    if (typeof e.detail === 'string') handler.postMessage(wellFormed(e.detail));
  });
})();)JS";
}

std::string deliverScript(std::string_view text) {
  std::string script = "document.dispatchEvent(new CustomEvent('veluna:message',{detail:";
  script += jsStringLiteral(text);
  script += "}));";
  return script;
}

const char* deliverFunctionBody() {
  return "document.dispatchEvent(new CustomEvent('veluna:message',{detail:text}));";
}

}  // namespace veluna::platform::gtk
