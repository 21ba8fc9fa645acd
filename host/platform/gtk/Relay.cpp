#include "platform/gtk/Relay.h"

#include "platform/JsString.h"

namespace veluna::platform::gtk {

const char* relayScript() {
  // The handler is taken once, before any page script runs.
  return R"JS((() => {
  const handler = window.webkit.messageHandlers.veluna;
  document.addEventListener('veluna:call', (e) => {
    if (typeof e.detail === 'string') handler.postMessage(e.detail);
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
