#pragma once
// One event of the update history as it is stored: a JSON object on one line, its members
// in a fixed order. The page says what happened; the host adds the time. Any thread.
#include <chrono>
#include <optional>
#include <string>

#include "bridge/Command.h"
#include "log/Result.h"

namespace veluna::history {

using bridge::Json;

// Longest text kept in any member; longer ones are cut (an error text can be a whole body).
constexpr std::size_t kMaxText = 2000;

// The stored event for what the page sent, stamped with time, or why it is refused.
Result<Json> makeEvent(const Json& sent, std::chrono::system_clock::time_point time);

// 2026-12-30T10:20:30.123Z
std::string isoTime(std::chrono::system_clock::time_point time);
// Milliseconds since 1970 of such a text (fraction optional); none when it is not one.
std::optional<long long> parseIsoTime(const std::string& text);

// The member as text; empty when it is missing or not a text (a line edited by hand).
std::string textOf(const Json& event, const char* key);

// The registry's test of identity: the same serial number, or the same host name.
bool sameDevice(const Json& event, const std::string& serial, const std::string& host);

}  // namespace veluna::history
