/*
 * Keeps the list of typed device addresses in step with its file and with one listener. add and
 * remove parse the text to its canonical form, change the list and save it under mutex_, undo the
 * change if the save fails, and call the listener only after a successful save. The command
 * handlers are thin wrappers that turn a Result into resolve or reject.
 */
#include "discovery/ManualDevices.h"

#include <algorithm>

#include "discovery/ManualDevicesFile.h"
#include "log/Log.h"

namespace veluna::discovery {

ManualDevices::ManualDevices(std::filesystem::path file) : file_(std::move(file)) {
  // Read whole, but only up to a size that the longest list could reach: a huge file
  // (or a device node put in its place) would otherwise be read into memory.
  auto text = os::readCapped(file_, kMaxFileBytes);
  if (!text) {
    log::warn("ignoring " + file_.string() + ": " + text.error());
    return;
  }
  if (text->empty()) return;
  // With exceptions turned off, malformed text gives a discarded value, which is no array and so
  // ends in the warning below.
  bridge::Json doc = bridge::Json::parse(*text, nullptr, false);
  if (!doc.is_array()) {
    log::warn("ignoring " + file_.string() + ": not a JSON list");
    return;
  }
  for (const auto& item : doc) {
    auto parsed = item.is_string() ? mdns::parseManualAddress(item.get<std::string>())
                                   : Result<mdns::ManualAddress>(Error{"not a text"});
    if (!parsed) {
      log::warn("ignoring an entry of " + file_.string() + ": " + parsed.error());
      continue;
    }
    bool known = false;
    // Duplicates are found by canonical text, so two spellings that parse to the same text count
    // once. Entries past kMaxAddresses are dropped without a warning.
    for (const auto& a : addresses_) known = known || a.text() == parsed.value().text();
    if (!known && addresses_.size() < kMaxAddresses) addresses_.push_back(parsed.value());
  }
}

std::vector<mdns::ManualAddress> ManualDevices::list() const {
  std::lock_guard lock(mutex_);
  return addresses_;
}

// Reads addresses_ without locking, so the caller must already hold mutex_. A failure to create
// the folder is not reported from ec; the write that follows needs that folder and reports its own
// error.
std::string ManualDevices::save() const {
  bridge::Json doc = bridge::Json::array();
  for (const auto& a : addresses_) doc.push_back(a.text());
  std::error_code ec;
  std::filesystem::create_directories(file_.parent_path(), ec);
  // A new file of a name no one can plant a link at (it is created exclusively), on the
  // disk before it is renamed over the old one: a crash leaves one or the other.
  auto done = os::replaceWith(file_, doc.dump(2) + "\n");
  return done ? "" : done.error();
}

Result<std::string> ManualDevices::add(const std::string& typed) {
  auto parsed = mdns::parseManualAddress(typed);
  if (!parsed) return Error{parsed.error()};
  std::string text = parsed.value().text();
  {
    std::lock_guard lock(mutex_);
    for (const auto& a : addresses_)
      if (a.text() == text) return text;
    if (addresses_.size() >= kMaxAddresses)
      return Error{"at most " + std::to_string(kMaxAddresses) + " addresses can be added"};
    addresses_.push_back(parsed.value());
    std::string why = save();
    if (!why.empty()) {
      // The lock has been held since the push_back, so the last element is still the one just
      // added.
      addresses_.pop_back();
      return Error{why};
    }
  }
  log::info("device address added: " + text);
  notify();
  return text;
}

Result<bool> ManualDevices::remove(const std::string& typed) {
  auto parsed = mdns::parseManualAddress(typed);
  if (!parsed) return Error{parsed.error()};
  std::string text = parsed.value().text();
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(addresses_.begin(), addresses_.end(), [&](const auto& a) { return a.text() == text; });
    if (it == addresses_.end()) return false;
    auto kept = *it;
    // erase returns the position of the next element, which is where a failed save puts the entry
    // back. Removing B from [A, B, C] leaves at on C, and inserting there restores the old order.
    auto at = addresses_.erase(it);
    std::string why = save();
    if (!why.empty()) {
      addresses_.insert(at, kept);
      return Error{why};
    }
  }
  log::info("device address removed: " + text);
  notify();
  return true;
}

void ManualDevices::setListener(Listener listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
}

// Takes the lock itself, so add and remove call it after releasing theirs; mutex_ is not
// recursive. The listener runs under the lock and must not call back into this object. In return,
// once setListener(nullptr) has returned, the old listener is no longer running and what it points
// to may be destroyed.
void ManualDevices::notify() {
  std::lock_guard lock(mutex_);
  if (listener_) listener_(addresses_);
}

namespace {
// A missing or non-text address becomes "", which add and remove then pass to the parser like any
// typed text.
std::string addressArg(const bridge::Json& args) {
  auto it = args.find("address");
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}
}  // namespace

// This handler and the two below capture this, so the object must outlive them.
bridge::CommandHandler ManualDevices::listHandler() {
  return [this](const bridge::Json&, const bridge::CallContext&, bridge::Responder reply) {
    bridge::Json out = bridge::Json::array();
    for (const auto& a : list()) out.push_back(a.text());
    reply.resolve(std::move(out));
  };
}

bridge::CommandHandler ManualDevices::addHandler() {
  return [this](const bridge::Json& args, const bridge::CallContext&, bridge::Responder reply) {
    auto r = add(addressArg(args));
    if (r)
      reply.resolve(r.value());
    else
      reply.reject(r.error());
  };
}

bridge::CommandHandler ManualDevices::removeHandler() {
  return [this](const bridge::Json& args, const bridge::CallContext&, bridge::Responder reply) {
    auto r = remove(addressArg(args));
    if (r)
      reply.resolve(r.value());
    else
      reply.reject(r.error());
  };
}

}  // namespace veluna::discovery
