#include "platform/win/ComSupport.h"

#include <cstdio>

#include "log/Log.h"

namespace veluna::platform::win {

std::string hresultText(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

void handlerThrew(const char* what) noexcept {
  try {
    log::error(std::string("WebView2 event handler failed: ") + (what ? what : ""));
  } catch (...) {
    // Logging itself failed: nothing is left to tell.
  }
}

}  // namespace veluna::platform::win
