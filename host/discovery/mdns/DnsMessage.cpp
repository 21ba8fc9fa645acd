/*
 * Turns datagrams into Message structs and back, and gives names and record data the folded keys
 * that compare them. On the way in, parseMessage moves one offset through the packet, and Reader
 * checks bounds before each value it decodes; readRecord passes a record's end back even when its
 * content is bad. On the way out, buildMessage sends the whole message through a single Writer,
 * because compression offsets count from the message's first byte. Both ways rely on Name's wire
 * form, so names are copied without splitting them into separate strings.
 */
#include "discovery/mdns/DnsMessage.h"

#include <cstring>
#include <map>

namespace veluna::mdns {
namespace {

// ASCII letters only, as DNS compares names: bytes of UTF-8 labels pass unchanged, and the locale
// plays no part.
char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Calls fn(label) for each label of a name in wire form.
template <typename Fn>
void eachLabel(std::string_view wire, Fn&& fn) {
  // The step is the length byte plus the label, so a dot inside a label is plain data. An empty
  // wire, the root name, calls fn not once.
  for (size_t at = 0; at < wire.size();) {
    const size_t len = static_cast<uint8_t>(wire[at]);
    fn(wire.substr(at + 1, len));
    at += 1 + len;
  }
}

// Big-endian reads from borrowed bytes, which must outlive the reader. It has to span the whole
// packet, not one record, since compression pointers are offsets from the packet's start.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> p) : p_(p) {}
  size_t size() const { return p_.size(); }
  bool u8(size_t at, uint8_t& v) const {
    if (at >= p_.size()) return false;
    v = p_[at];
    return true;
  }
  bool u16(size_t at, uint16_t& v) const {
    if (at + 2 > p_.size()) return false;
    v = static_cast<uint16_t>((p_[at] << 8) | p_[at + 1]);
    return true;
  }
  bool u32(size_t at, uint32_t& v) const {
    if (at + 4 > p_.size()) return false;
    v = (uint32_t{p_[at]} << 24) | (uint32_t{p_[at + 1]} << 16) | (uint32_t{p_[at + 2]} << 8) | p_[at + 3];
    return true;
  }
  // Unchecked: callers first make sure that the range they take lies inside the packet.
  const uint8_t* at(size_t i) const { return p_.data() + i; }

  // Where the name starting at `at` ends in place (past its terminating zero or its
  // first pointer), without following pointers. False for reserved label types.
  bool skipName(size_t at, size_t limit, size_t& end) const {
    while (true) {
      uint8_t len;
      // `limit` is the end of the record's data for a name inside it, so a name cannot run on into
      // the next record.
      if (at >= limit || !u8(at, len)) return false;
      if ((len & 0xC0) == 0xC0) {
        if (at + 2 > limit) return false;
        end = at + 2;
        return true;
      }
      if ((len & 0xC0) != 0) return false;  // 0x40 and 0x80 label types
      if (len == 0) {
        end = at + 1;
        return true;
      }
      // No check here that the label fits: if it runs past `limit`, the next turn's test refuses
      // it.
      at += 1 + len;
    }
  }

  // Decodes the name at `at`, following in-bounds compression pointers (backward or
  // forward) with a hop cap, so a loop cannot spin: a loop revisits a target and so runs
  // into the cap. (A set of visited targets, made for every name, was a good part of a
  // record's cost and rejected nothing the cap lets through.)
  bool readName(size_t at, Name& out) const {
    constexpr int kMaxHops = 64;
    int hops = 0;
    char name[kMaxNameWire];  // gathered here, then kept with one allocation at most
    size_t wire = 0;
    while (true) {
      uint8_t len;
      if (!u8(at, len)) return false;
      if ((len & 0xC0) == 0xC0) {
        uint8_t lo;
        if (!u8(at + 1, lo)) return false;
        // The low six bits of the first byte and all of the second make a 14-bit offset: C0 0C
        // gives 12, the first byte after the header.
        size_t target = (size_t{len & 0x3Fu} << 8) | lo;
        if (target >= p_.size() || ++hops > kMaxHops) return false;
        at = target;
        continue;
      }
      if ((len & 0xC0) != 0) return false;
      if (len == 0) {
        // `out` is written only on success. The root name leaves it empty, as the terminating zero
        // is not kept.
        out.wire.assign(name, wire);
        return true;
      }
      if (at + 1 + len > p_.size()) return false;
      // Keeps the copy below inside `name`: at most 254 bytes are gathered, leaving one of the 255
      // for the zero.
      if (wire + 1 + len + 1 > kMaxNameWire) return false;  // with the terminating zero
      std::memcpy(name + wire, p_.data() + at, 1 + len);
      wire += 1 + len;
      at += 1 + len;
    }
  }

 private:
  std::span<const uint8_t> p_;
};

// Reads one record; `ok` false when the record is bad but its length is known (skip it),
// and the function returns false when the rest of the packet cannot be read.
bool readRecord(const Reader& r, size_t& pos, ResourceRecord& rec, bool& ok) {
  // The name's end is found without decoding it, because the length field that allows skipping the
  // record comes after the name.
  size_t nameEnd;
  if (!r.skipName(pos, r.size(), nameEnd)) return false;
  uint16_t type, cls, rdlen;
  uint32_t ttl;
  if (!r.u16(nameEnd, type) || !r.u16(nameEnd + 2, cls) || !r.u32(nameEnd + 4, ttl) || !r.u16(nameEnd + 8, rdlen))
    return false;
  // Ten fixed bytes follow the name: type 2, class 2, TTL 4 and data length 2.
  size_t rdata = nameEnd + 10;
  size_t end = rdata + rdlen;
  if (end > r.size()) return false;
  size_t start = pos;
  // Moved on before any content is decoded, so each `return true` below leaves the caller at the
  // next record.
  pos = end;

  ok = false;
  if (!r.readName(start, rec.name)) return true;
  rec.type = type;
  // The top bit of the class is the cache-flush bit: 0x8001 reads as class 1 with the flush set.
  rec.cacheFlush = (cls & 0x8000) != 0;
  rec.rrclass = cls & 0x7FFF;
  rec.ttl = ttl;
  switch (static_cast<RrType>(type)) {
    case RrType::A:
      if (rdlen != 4) return true;
      std::copy(r.at(rdata), r.at(rdata) + 4, rec.address.begin());
      break;
    case RrType::AAAA:
      if (rdlen != 16) return true;
      std::copy(r.at(rdata), r.at(rdata) + 16, rec.address.begin());
      break;
    case RrType::PTR: {
      size_t e;
      // The name must fill the data exactly, yet its pointers may lead anywhere in the packet.
      // Hence two calls: skipName measures it in place, readName decodes it.
      if (!r.skipName(rdata, end, e) || e != end || !r.readName(rdata, rec.ptr)) return true;
      break;
    }
    case RrType::SRV: {
      size_t e;
      // Six bytes of numbers and at least one byte of name.
      if (rdlen < 7 || !r.u16(rdata, rec.srv.priority) || !r.u16(rdata + 2, rec.srv.weight) ||
          !r.u16(rdata + 4, rec.srv.port))
        return true;
      if (!r.skipName(rdata + 6, end, e) || e != end || !r.readName(rdata + 6, rec.srv.target)) return true;
      break;
    }
    case RrType::TXT: {
      size_t count = 0;
      // A first pass that only counts, so the vector is allocated once. Its last step may
      // overshoot `end`; the loop below is the one that refuses such a string.
      for (size_t at = rdata; at < end; ++count) at += 1 + *r.at(at);
      rec.txt.reserve(count);
      size_t at = rdata;
      while (at < end) {
        uint8_t len = 0;
        // Data of 03 "a=1" 00 gives two strings, "a=1" and "". A string longer than what is left
        // of the data makes the whole record bad.
        if (!r.u8(at, len) || at + 1 + len > end) return true;
        rec.txt.emplace_back(reinterpret_cast<const char*>(r.at(at + 1)), len);
        at += 1 + len;
      }
      break;
    }
    default:
      rec.raw.assign(r.at(rdata), r.at(rdata) + rdlen);
      break;
  }
  ok = true;
  return true;
}

// Appends big-endian fields to one growing buffer and remembers where each name suffix was
// written, so later names can point back to it.
class Writer {
 public:
  void u8(uint8_t v) { out_.push_back(v); }
  void u16(uint16_t v) {
    out_.push_back(static_cast<uint8_t>(v >> 8));
    out_.push_back(static_cast<uint8_t>(v));
  }
  void u32(uint32_t v) {
    u16(static_cast<uint16_t>(v >> 16));
    u16(static_cast<uint16_t>(v));
  }
  void bytes(const void* p, size_t n) {
    auto b = static_cast<const uint8_t*>(p);
    out_.insert(out_.end(), b, b + n);
  }
  void name(const Name& n) {
    // Each suffix's key is the tail of the whole name's: one string per name, not one
    // per label, and lookups without a copy.
    const std::string key = n.key();
    for (size_t from = 0; from < n.wire.size();) {
      // Folding keeps every length, so `from` marks the same label in the key and in the wire
      // form. With "_x._tcp.local." written at 12, its suffixes are kept at 12, 15 and 20;
      // "a._tcp.local." then becomes the label "a" and the pointer C0 0F.
      const std::string_view suffix = std::string_view(key).substr(from);
      auto it = offsets_.find(suffix);
      if (it != offsets_.end()) {
        u16(static_cast<uint16_t>(0xC000 | it->second));
        return;
      }
      // A pointer holds 14 bits of offset. A suffix that starts at 0x3FFF or later is not
      // remembered and is written out again each time.
      if (out_.size() < 0x3FFF) offsets_.emplace(std::string(suffix), out_.size());
      const size_t size = static_cast<uint8_t>(n.wire[from]);
      // A longer length would set the top bits that mark a pointer. Only the output is cut: `from`
      // still steps over the full label to find the next one.
      const size_t len = std::min(size, kMaxLabel);
      u8(static_cast<uint8_t>(len));
      bytes(n.wire.data() + from + 1, len);
      from += 1 + size;
    }
    u8(0);
  }
  size_t size() const { return out_.size(); }
  // Overwrites two bytes already written; `at` must come from an earlier size().
  void patch16(size_t at, uint16_t v) {
    out_[at] = static_cast<uint8_t>(v >> 8);
    out_[at + 1] = static_cast<uint8_t>(v);
  }
  // Moves the buffer out, so this is the writer's last call.
  std::vector<uint8_t> take() { return std::move(out_); }

 private:
  std::vector<uint8_t> out_;
  std::map<std::string, size_t, std::less<>> offsets_;
};

void writeRecord(Writer& w, const ResourceRecord& r) {
  w.name(r.name);
  w.u16(r.type);
  w.u16(static_cast<uint16_t>(r.rrclass | (r.cacheFlush ? 0x8000 : 0)));
  w.u32(r.ttl);
  size_t lenAt = w.size();
  // A placeholder for the data length: compression may shorten the names in the data, so the
  // length is known only once they are written.
  w.u16(0);
  size_t start = w.size();
  switch (r.rrType()) {
    case RrType::A: w.bytes(r.address.data(), 4); break;
    case RrType::AAAA: w.bytes(r.address.data(), 16); break;
    case RrType::PTR: w.name(r.ptr); break;
    case RrType::SRV:
      w.u16(r.srv.priority);
      w.u16(r.srv.weight);
      w.u16(r.srv.port);
      w.name(r.srv.target);
      break;
    case RrType::TXT:
      if (r.txt.empty()) w.u8(0);  // RFC 6763 §6.1: never empty data
      for (const auto& s : r.txt) {
        // The length goes in one byte, so a longer string is cut rather than split in two.
        size_t len = std::min<size_t>(s.size(), 255);
        w.u8(static_cast<uint8_t>(len));
        w.bytes(s.data(), len);
      }
      break;
    default: w.bytes(r.raw.data(), r.raw.size()); break;
  }
  w.patch16(lenAt, static_cast<uint16_t>(w.size() - start));
}

}  // namespace

namespace {
// A name's wire form, case-folded: the length bytes stay as they are, only the labels'
// letters fold.
void appendFolded(std::string& out, std::string_view wire) {
  // Starts at the appended part, so what `out` already holds, such as the numbers of an SRV key,
  // is neither folded nor read as labels.
  const size_t start = out.size();
  out += wire;
  for (size_t at = start; at < out.size();) {
    const size_t len = static_cast<uint8_t>(out[at]);
    // Length bytes must stay out of this: a label of 65 bytes has the length byte 'A', and folding
    // that would turn it into 97. The walk relies on the lengths adding up to the string's size.
    for (size_t i = at + 1; i <= at + len; ++i) out[i] = fold(out[i]);
    at += 1 + len;
  }
}

void appendLabel(std::string& wire, std::string_view label) {
  // Cut so that the size fits the single length byte.
  label = label.substr(0, 255);
  wire += static_cast<char>(label.size());
  wire += label;
}
}  // namespace

Name Name::fromText(std::string_view dotted) {
  Name n;
  while (!dotted.empty()) {
    size_t dot = dotted.find('.');
    if (dot == std::string_view::npos) dot = dotted.size();
    // Empty labels are dropped, since a zero length byte would read as the end of the name. So
    // "a..local" and "a.local." both give "a" and "local".
    if (dot > 0) appendLabel(n.wire, dotted.substr(0, dot));
    // The last label may have no dot after it, and dot + 1 is then one past the end; the min keeps
    // the removal within the text.
    dotted.remove_prefix(std::min(dotted.size(), dot + 1));
  }
  return n;
}

Name Name::fromLabels(const std::vector<std::string>& labels) {
  Name n;
  // Dots within a label survive here, while fromText would split at them.
  for (const auto& l : labels) appendLabel(n.wire, l);
  return n;
}

std::vector<std::string> Name::labels() const {
  std::vector<std::string> out;
  eachLabel(wire, [&](std::string_view l) { out.emplace_back(l); });
  return out;
}

std::string Name::text() const {
  if (wire.empty()) return ".";
  std::string s;
  // The exact size: each label's length byte is replaced by one dot.
  s.reserve(wire.size());
  eachLabel(wire, [&](std::string_view l) {
    s += l;
    s += '.';
  });
  return s;
}

std::string Name::key() const {
  std::string k;
  appendFolded(k, wire);
  return k;
}

bool Name::operator==(const Name& other) const {
  // Equal sizes keep every index below valid in both strings.
  if (wire.size() != other.wire.size()) return false;
  for (size_t at = 0; at < wire.size();) {
    const size_t len = static_cast<uint8_t>(wire[at]);
    // Length bytes are compared unfolded. While they agree, both names have their labels at the
    // same offsets, so one walk serves both.
    if (other.wire[at] != wire[at]) return false;
    for (size_t i = at + 1; i <= at + len; ++i)
      if (fold(wire[i]) != fold(other.wire[i])) return false;
    at += 1 + len;
  }
  return true;
}

std::string ResourceRecord::dataKey() const {
  switch (rrType()) {
    case RrType::A: return std::string(reinterpret_cast<const char*>(address.data()), 4);
    case RrType::AAAA: return std::string(reinterpret_cast<const char*>(address.data()), 16);
    case RrType::PTR: return ptr.key();
    case RrType::SRV: {
      std::string k;
      k.reserve(6 + srv.target.wire.size());
      for (uint16_t v : {srv.priority, srv.weight, srv.port}) {
        k += static_cast<char>(v >> 8);
        k += static_cast<char>(v & 0xFF);
      }
      appendFolded(k, srv.target.wire);
      return k;
    }
    case RrType::TXT: {
      // Sized first: a device's few properties, grown a string at a time, took several
      // allocations a record.
      size_t size = 0;
      for (const auto& s : txt) size += 1 + s.size();
      std::string k;
      k.reserve(size);
      for (const auto& s : txt) {
        // The length before each string keeps the boundaries: {"ab"} and {"a", "b"} give different
        // keys. Letters are not folded, so a change of case in a TXT value counts as new data.
        k += static_cast<char>(s.size());
        k += s;
      }
      return k;
    }
    default: return std::string(raw.begin(), raw.end());
  }
}

std::optional<ParsedMessage> parseMessage(std::span<const uint8_t> packet) {
  // With the 12 header bytes certain, the results of the six header reads need no check.
  if (packet.size() < 12 || packet.size() > kMaxPacket) return std::nullopt;
  Reader r(packet);
  ParsedMessage out;
  uint16_t qd, an, ns, ar;
  r.u16(0, out.message.id);
  r.u16(2, out.message.flags);
  r.u16(4, qd);
  r.u16(6, an);
  r.u16(8, ns);
  r.u16(10, ar);
  size_t pos = 12;
  for (uint16_t i = 0; i < qd; ++i) {
    size_t end;
    // An unreadable question rejects the whole packet: unlike a record it carries no length, so
    // nothing tells where the next item starts.
    if (!r.skipName(pos, r.size(), end)) return std::nullopt;
    Question q;
    uint16_t cls;
    if (!r.readName(pos, q.name) || !r.u16(end, q.type) || !r.u16(end + 2, cls)) return std::nullopt;
    // In a question the top bit of the class asks for a unicast answer; in a record the same bit
    // is the cache flush.
    q.unicastResponse = (cls & 0x8000) != 0;
    q.qclass = cls & 0x7FFF;
    out.message.questions.push_back(std::move(q));
    pos = end + 4;
  }
  // The sections lie one after another in the packet and `pos` runs on through them, so this order
  // must be kept.
  for (auto [count, section] : {std::pair{an, &out.message.answers}, std::pair{ns, &out.message.authorities},
                                std::pair{ar, &out.message.additionals}}) {
    // Room for what the header claims, within what the packet could hold (11 bytes a
    // record at least): records are large, and moving them at each growth showed.
    section->reserve(std::min<size_t>(count, packet.size() / 11));
    for (uint16_t i = 0; i < count; ++i) {
      ResourceRecord rec;
      bool ok = false;
      if (!readRecord(r, pos, rec, ok)) {
        // The position is lost here, so the later sections stay empty too; the records read so far
        // are returned.
        out.cutShort = true;
        return out;
      }
      if (ok)
        section->push_back(std::move(rec));
      else
        ++out.skippedRecords;
    }
  }
  return out;
}

// Follows writeRecord type by type, and a change there needs one here. An A record for "a.local."
// counts 9 for the name, 10 fixed and 4 of data: 23 bytes.
size_t recordWireSize(const ResourceRecord& r) {
  size_t data = 0;
  switch (r.rrType()) {
    case RrType::A: data = 4; break;
    case RrType::AAAA: data = 16; break;
    case RrType::PTR: data = r.ptr.wireLength(); break;
    case RrType::SRV: data = 6 + r.srv.target.wireLength(); break;
    case RrType::TXT:
      data = r.txt.empty() ? 1 : 0;
      for (const auto& s : r.txt) data += 1 + std::min<size_t>(s.size(), 255);
      break;
    default: data = r.raw.size(); break;
  }
  return r.name.wireLength() + 10 + data;
}

std::vector<uint8_t> buildMessage(const Message& m) {
  Writer w;
  w.u16(m.id);
  w.u16(m.flags);
  // The counts come before the content, and the sections below must be written in the same order,
  // as a reader tells them apart by count alone.
  w.u16(static_cast<uint16_t>(m.questions.size()));
  w.u16(static_cast<uint16_t>(m.answers.size()));
  w.u16(static_cast<uint16_t>(m.authorities.size()));
  w.u16(static_cast<uint16_t>(m.additionals.size()));
  for (const auto& q : m.questions) {
    w.name(q.name);
    w.u16(q.type);
    w.u16(static_cast<uint16_t>(q.qclass | (q.unicastResponse ? 0x8000 : 0)));
  }
  for (const auto* section : {&m.answers, &m.authorities, &m.additionals})
    for (const auto& r : *section) writeRecord(w, r);
  return w.take();
}

std::vector<TxtProperty> txtProperties(const std::vector<std::string>& strings) {
  std::vector<TxtProperty> props;
  props.reserve(strings.size());
  for (const auto& s : strings) {
    // Only the first "=" splits: "a=b=c" has the value "b=c". "a=" has an empty value, while "a"
    // has none. Repeated keys are all kept.
    size_t eq = s.find('=');
    if (eq == 0 || s.empty()) continue;
    if (eq == std::string::npos)
      props.push_back({s, std::nullopt});
    else
      props.push_back({s.substr(0, eq), s.substr(eq + 1)});
  }
  return props;
}

}  // namespace veluna::mdns
