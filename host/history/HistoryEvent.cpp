#include "history/HistoryEvent.h"

#include <array>
#include <cstdio>
#include <string_view>

#include "log/FileOutput.h"

namespace veluna::history {
namespace {

// The members of a line, in the order they are written; "time" comes first, from the host.
constexpr std::array<std::string_view, 15> kTexts = {
    "event", "run", "transfer", "name", "host", "ip", "serial", "model", "model_id",
    "versionBefore", "file", "versionSent", "outcome", "detail", "reported"};

constexpr std::array<std::string_view, 4> kEnded = {"success", "failed", "cancelled", "skipped"};
constexpr std::array<std::string_view, 3> kChecked = {"confirmed", "mismatch", "no answer"};

template <std::size_t N>
bool oneOf(const std::array<std::string_view, N>& set, const std::string& v) {
  for (auto s : set)
    if (v == s) return true;
  return false;
}

// Cut at kMaxText bytes without splitting a UTF-8 sequence.
std::string cut(std::string v) {
  if (v.size() <= kMaxText) return v;
  std::size_t end = kMaxText;
  while (end > 0 && (static_cast<unsigned char>(v[end]) & 0xC0) == 0x80) --end;
  v.resize(end);
  return v;
}

bool digits(std::string_view s, std::size_t from, std::size_t n, int& out) {
  if (from + n > s.size()) return false;
  out = 0;
  for (std::size_t i = from; i < from + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

std::string isoTime(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(time.time_since_epoch()).count();
  long long secs = ms / 1000;
  long long frac = ms % 1000;
  if (frac < 0) {
    frac += 1000;
    secs -= 1;
  }
  const std::tm tm = log::os::utcCalendar(static_cast<std::time_t>(secs));
  char buf[80];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(frac));
  return buf;
}

std::optional<long long> parseIsoTime(const std::string& text) {
  using namespace std::chrono;
  int y, mo, d, h, mi, s;
  std::string_view t(text);
  if (!digits(t, 0, 4, y) || t.size() < 20 || t[4] != '-' || !digits(t, 5, 2, mo) || t[7] != '-' ||
      !digits(t, 8, 2, d) || t[10] != 'T' || !digits(t, 11, 2, h) || t[13] != ':' || !digits(t, 14, 2, mi) ||
      t[16] != ':' || !digits(t, 17, 2, s))
    return std::nullopt;
  std::size_t i = 19;
  int ms = 0;
  if (t[i] == '.') {
    int scale = 100;
    ++i;
    const std::size_t start = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
      ms += (t[i] - '0') * scale;
      scale /= 10;
      ++i;
    }
    if (i == start) return std::nullopt;
  }
  if (i + 1 != t.size() || t[i] != 'Z') return std::nullopt;
  const year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (!date.ok() || h > 23 || mi > 59 || s > 60) return std::nullopt;
  const auto at = sys_days{date} + hours{h} + minutes{mi} + seconds{s} + milliseconds{ms};
  return duration_cast<milliseconds>(at.time_since_epoch()).count();
}

Result<Json> makeEvent(const Json& sent, std::chrono::system_clock::time_point time) {
  if (!sent.is_object()) return Error{"invalid args `event` for command `record`: expected an object"};
  Json line = Json::object();
  line["time"] = isoTime(time);
  for (auto key : kTexts) {
    auto it = sent.find(std::string(key));
    if (it == sent.end() || it->is_null()) continue;
    if (it->is_string())
      line[std::string(key)] = cut(it->get<std::string>());
    else if (it->is_number() || it->is_boolean())
      line[std::string(key)] = cut(it->dump());
    else
      return Error{"invalid args `" + std::string(key) + "` for command `record`: expected a text"};
  }
  const std::string kind = textOf(line, "event");
  const std::string outcome = textOf(line, "outcome");
  if (kind == "started") {
    if (!outcome.empty()) return Error{"a started event has no outcome"};
  } else if (kind == "ended") {
    if (!oneOf(kEnded, outcome)) return Error{"unknown outcome of an ended transfer: " + outcome};
  } else if (kind == "check") {
    if (!oneOf(kChecked, outcome)) return Error{"unknown outcome of a check: " + outcome};
  } else {
    return Error{"unknown history event: " + kind};
  }
  if (textOf(line, "run").empty()) return Error{"a history event needs its run"};
  if (textOf(line, "host").empty() && textOf(line, "serial").empty())
    return Error{"a history event needs the device's host or serial"};
  return line;
}

std::string textOf(const Json& event, const char* key) {
  if (!event.is_object()) return "";
  auto it = event.find(key);
  return it != event.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool sameDevice(const Json& event, const std::string& serial, const std::string& host) {
  if (!serial.empty() && textOf(event, "serial") == serial) return true;
  return !host.empty() && textOf(event, "host") == host;
}

}  // namespace veluna::history
