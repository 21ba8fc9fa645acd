#include "platform/MainCalls.h"

#include <exception>
#include <string>

#include "log/Log.h"

namespace veluna::platform {

void runMainCalls(std::deque<std::function<void()>>& batch) {
  for (auto& call : batch) {
    try {
      call();
    } catch (const std::exception& e) {
      log::error(std::string("main-thread task failed: ") + e.what());
    } catch (...) {
      log::error("main-thread task failed");
    }
  }
}

}  // namespace veluna::platform
