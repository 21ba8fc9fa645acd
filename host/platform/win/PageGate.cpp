#include "platform/win/PageGate.h"

#include <nlohmann/json.hpp>

#include "bridge/Origin.h"

namespace veluna::platform::win {

std::optional<std::string> callFromMessage(std::string_view source, std::string_view messageJson,
                                           std::string_view appOrigin) {
  if (!bridge::sameOrigin(source, appOrigin)) return std::nullopt;
  const nlohmann::json message = nlohmann::json::parse(messageJson, nullptr, false);
  if (message.is_discarded() || !message.is_string()) return std::nullopt;
  return message.get<std::string>();
}

bool mayNavigateTop(std::string_view uri, std::string_view appOrigin) { return bridge::sameOrigin(uri, appOrigin); }

std::string messageJson(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace veluna::platform::win
