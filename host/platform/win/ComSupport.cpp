#include "platform/win/ComSupport.h"

#include <cstdio>

namespace veluna::platform::win {

std::string hresultText(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

}  // namespace veluna::platform::win
