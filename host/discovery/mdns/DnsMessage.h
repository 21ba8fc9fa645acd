#pragma once
// DNS message codec for multicast DNS (RFC 1035 wire format with the RFC 6762 bits).
// Pure functions; any thread.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace veluna::mdns {

enum class RrType : uint16_t { A = 1, PTR = 12, TXT = 16, AAAA = 28, SRV = 33, ANY = 255 };

constexpr uint16_t kClassIn = 1;
constexpr size_t kMaxPacket = 9000;   // larger datagrams are dropped unread
constexpr size_t kMaxNameWire = 255;  // whole name on the wire, length bytes included
constexpr size_t kMaxLabel = 63;

// A domain name as its labels. Labels may hold any byte, dots included (instance labels
// often do), so the labels are kept apart rather than as one dotted text: in wire form,
// each a length byte and its bytes, without the terminating zero. One string a name,
// not one a label: a burst of a thousand instances reads and keeps tens of thousands.
struct Name {
  std::string wire;

  static Name fromText(std::string_view dotted);  // "a.b.local." or "a.b.local"
  static Name fromLabels(const std::vector<std::string>& labels);  // each cut to 255 bytes
  std::vector<std::string> labels() const;
  std::string text() const;                       // labels joined by ".", ending in "."
  std::string key() const;                        // case-folded wire form: map key, equality
  bool operator==(const Name& other) const;  // as key() == other.key(), without making either
  bool empty() const { return wire.empty(); }
  size_t wireLength() const { return wire.size() + 1; }
};

struct SrvData {
  uint16_t priority = 0;
  uint16_t weight = 0;
  uint16_t port = 0;
  Name target;
};

struct ResourceRecord {
  Name name;
  uint16_t type = 0;
  uint16_t rrclass = kClassIn;  // without the cache-flush bit
  bool cacheFlush = false;
  uint32_t ttl = 0;
  // Decoded data of the types we use; `raw` holds the data of every other type.
  Name ptr;
  SrvData srv;
  std::vector<std::string> txt;  // the character-strings as received
  std::array<uint8_t, 16> address{};  // A: first four bytes
  std::vector<uint8_t> raw;

  RrType rrType() const { return static_cast<RrType>(type); }
  // Case-folded text of the data, to tell records of one name and type apart.
  std::string dataKey() const;
};

struct Question {
  Name name;
  uint16_t type = 0;
  uint16_t qclass = kClassIn;
  bool unicastResponse = false;  // the QU bit
};

struct Message {
  uint16_t id = 0;
  uint16_t flags = 0;
  std::vector<Question> questions;
  std::vector<ResourceRecord> answers;
  std::vector<ResourceRecord> authorities;
  std::vector<ResourceRecord> additionals;

  static constexpr uint16_t kFlagResponse = 0x8000;
  static constexpr uint16_t kFlagAuthoritative = 0x0400;
  static constexpr uint16_t kFlagTruncated = 0x0200;
  bool isResponse() const { return (flags & kFlagResponse) != 0; }
  bool truncated() const { return (flags & kFlagTruncated) != 0; }
};

struct ParsedMessage {
  Message message;
  size_t skippedRecords = 0;  // bad records passed over by their length
  bool cutShort = false;      // the packet ended (or went unreadable) before its counts
};

// Rejects (nullopt) what cannot be read at all: shorter than a header, over kMaxPacket,
// or a question that cannot be read. Within the record sections a bad record is skipped
// by its length and the rest kept; a record that runs past the end ends the parse.
std::optional<ParsedMessage> parseMessage(std::span<const uint8_t> packet);

// Wire form with name compression.
std::vector<uint8_t> buildMessage(const Message& message);
// Size the record adds to a message being built, without compression (an upper bound).
size_t recordWireSize(const ResourceRecord& record);

// TXT character-strings as RFC 6763 §6 properties, in order of appearance; strings with
// an empty key are ignored. A key without "=" has no value.
struct TxtProperty {
  std::string key;
  std::optional<std::string> value;
  bool operator==(const TxtProperty&) const = default;
};
std::vector<TxtProperty> txtProperties(const std::vector<std::string>& strings);

}  // namespace veluna::mdns
