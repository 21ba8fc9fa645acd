#include "discovery/mdns/DnsMessage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace veluna::mdns;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes header(uint16_t flags, uint16_t qd, uint16_t an, uint16_t ns = 0, uint16_t ar = 0) {
  return {0, 0, uint8_t(flags >> 8), uint8_t(flags), uint8_t(qd >> 8), uint8_t(qd), uint8_t(an >> 8), uint8_t(an),
          uint8_t(ns >> 8), uint8_t(ns), uint8_t(ar >> 8), uint8_t(ar)};
}
void append(Bytes& b, std::initializer_list<int> v) {
  for (int x : v) b.push_back(static_cast<uint8_t>(x));
}
void appendLabel(Bytes& b, const std::string& l) {
  b.push_back(static_cast<uint8_t>(l.size()));
  b.insert(b.end(), l.begin(), l.end());
}
// "dev.local." A record with the given address, name inline.
void appendA(Bytes& b, int last) {
  appendLabel(b, "dev");
  appendLabel(b, "local");
  append(b, {0, 0, 1, 0x80, 1, 0, 0, 0, 120, 0, 4, 169, 254, 1, last});
}

ResourceRecord ptr(const std::string& type, const std::string& instance, uint32_t ttl) {
  ResourceRecord r;
  r.name = Name::fromText(type);
  r.type = static_cast<uint16_t>(RrType::PTR);
  r.ttl = ttl;
  r.ptr = Name::fromText(instance);
  return r;
}

}  // namespace

TEST(DnsMessage, BuildsAndParsesEveryTypeWithCompression) {
  Message m;
  m.flags = Message::kFlagResponse | Message::kFlagAuthoritative;
  m.answers.push_back(ptr("_tesconnect._tcp.local.", "Amp 1._tesconnect._tcp.local.", 4500));
  ResourceRecord srv;
  srv.name = Name::fromText("Amp 1._tesconnect._tcp.local.");
  srv.type = static_cast<uint16_t>(RrType::SRV);
  srv.cacheFlush = true;
  srv.ttl = 120;
  srv.srv = SrvData{0, 0, 8080, Name::fromText("amp-1.local.")};
  ResourceRecord txt = srv;
  txt.type = static_cast<uint16_t>(RrType::TXT);
  txt.txt = {"serial=A1", "flag", "empty="};
  ResourceRecord a;
  a.name = Name::fromText("amp-1.local.");
  a.type = static_cast<uint16_t>(RrType::A);
  a.cacheFlush = true;
  a.ttl = 120;
  a.address = {169, 254, 3, 4};
  ResourceRecord aaaa = a;
  aaaa.type = static_cast<uint16_t>(RrType::AAAA);
  aaaa.address = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7};
  m.answers.insert(m.answers.end(), {srv, txt});
  m.additionals = {a, aaaa};

  Bytes wire = buildMessage(m);
  auto parsed = parseMessage(wire);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->skippedRecords, 0u);
  const Message& p = parsed->message;
  ASSERT_EQ(p.answers.size(), 3u);
  ASSERT_EQ(p.additionals.size(), 2u);
  EXPECT_TRUE(p.isResponse());
  EXPECT_EQ(p.answers[0].ptr.text(), "Amp 1._tesconnect._tcp.local.");
  EXPECT_FALSE(p.answers[0].cacheFlush);
  EXPECT_EQ(p.answers[1].srv.port, 8080);
  EXPECT_EQ(p.answers[1].srv.target.text(), "amp-1.local.");
  EXPECT_TRUE(p.answers[1].cacheFlush);
  EXPECT_EQ(p.answers[1].rrclass, kClassIn);
  EXPECT_EQ(p.answers[2].txt, (std::vector<std::string>{"serial=A1", "flag", "empty="}));
  EXPECT_EQ(p.additionals[0].address[3], 4);
  EXPECT_EQ(p.additionals[1].address, aaaa.address);
  // Each later "local." and "_tesconnect._tcp.local." is a two-byte pointer.
  size_t uncompressed = 12;
  for (const auto* s : {&m.answers, &m.additionals})
    for (const auto& r : *s) uncompressed += recordWireSize(r);
  EXPECT_LT(wire.size(), uncompressed - 60);
}

TEST(DnsMessage, NamesCompareWithoutCaseAndKeepDotsInsideLabels) {
  Name a = Name::fromLabels({"Amp v1.2", "_tesconnect", "_tcp", "local"});
  Name b = Name::fromLabels({"AMP V1.2", "_TesConnect", "_tcp", "LOCAL"});
  EXPECT_EQ(a, b);
  EXPECT_NE(a.key(), Name::fromText("Amp v1.2._tesconnect._tcp.local.").key());
  EXPECT_EQ(a.text(), "Amp v1.2._tesconnect._tcp.local.");
  Message m;
  m.flags = Message::kFlagResponse;
  m.answers.push_back(ptr("_tesconnect._tcp.local.", "x", 1));
  m.answers[0].ptr = a;
  auto parsed = parseMessage(buildMessage(m));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->message.answers[0].ptr.labels(), a.labels());
}

TEST(DnsMessage, QuestionsCarryTheUnicastBit) {
  Message m;
  m.questions.push_back(Question{Name::fromText("_tesconnect._tcp.local."), 12, kClassIn, true});
  m.questions.push_back(Question{Name::fromText("_tesconnect._tcp.local."), 12, kClassIn, false});
  auto parsed = parseMessage(buildMessage(m));
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->message.questions.size(), 2u);
  EXPECT_TRUE(parsed->message.questions[0].unicastResponse);
  EXPECT_FALSE(parsed->message.questions[1].unicastResponse);
  EXPECT_EQ(parsed->message.questions[1].qclass, kClassIn);
}

TEST(DnsMessage, FollowsForwardPointers) {
  // Answer name points forward to a name stored in the additional record's data.
  Bytes b = header(0x8400, 0, 2);
  append(b, {0xC0, 0});  // patched below
  append(b, {0, 1, 0, 1, 0, 0, 0, 120, 0, 4, 10, 0, 0, 1});
  size_t target = b.size();
  appendA(b, 9);
  b[12] = static_cast<uint8_t>(0xC0 | (target >> 8));
  b[13] = static_cast<uint8_t>(target);
  auto parsed = parseMessage(b);
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->message.answers.size(), 2u);
  EXPECT_EQ(parsed->message.answers[0].name.text(), "dev.local.");
}

struct BadCase {
  const char* what;
  Bytes packet;
  size_t kept;     // good records still read
  size_t skipped;  // bad records passed over by their length
};

Bytes badName(std::initializer_list<int> name, int goodAfter = 1) {
  Bytes b = header(0x8400, 0, static_cast<uint16_t>(1 + goodAfter));
  append(b, name);
  append(b, {0, 1, 0, 1, 0, 0, 0, 120, 0, 4, 10, 0, 0, 1});
  for (int i = 0; i < goodAfter; ++i) appendA(b, i);
  return b;
}

// The name points into the record's own data, where two pointers point at each other.
Bytes pointerPair() {
  Bytes b = header(0x8400, 0, 2);
  append(b, {0xC0, 24, 0, 1, 0, 1, 0, 0, 0, 120, 0, 4, 0xC0, 26, 0xC0, 24});
  appendA(b, 1);
  return b;
}

Bytes longName() {
  Bytes n;
  for (int i = 0; i < 5; ++i) {  // 5 x 64 bytes > 255
    n.push_back(63);
    n.insert(n.end(), 63, 'x');
  }
  n.push_back(0);
  Bytes b = header(0x8400, 0, 2);
  b.insert(b.end(), n.begin(), n.end());
  append(b, {0, 1, 0, 1, 0, 0, 0, 120, 0, 4, 10, 0, 0, 1});
  appendA(b, 1);
  return b;
}

Bytes truncatedAfterGood() {
  Bytes b = header(0x8400, 0, 3);
  appendA(b, 1);
  appendA(b, 2);
  b.resize(b.size() - 3);  // the second record's data runs past the end
  return b;
}

Bytes srvWithBadTarget() {
  Bytes b = header(0x8400, 0, 2);
  appendLabel(b, "x");
  append(b, {0, 0, 33, 0, 1, 0, 0, 0, 120, 0, 9, 0, 0, 0, 0, 0x1F, 0x90, 0xC0, 0xFF, 0});  // pointer past end
  appendA(b, 5);
  return b;
}

Bytes txtOverrun() {
  Bytes b = header(0x8400, 0, 2);
  appendLabel(b, "x");
  append(b, {0, 0, 16, 0, 1, 0, 0, 0, 120, 0, 3, 5, 'a', 'b'});  // string claims 5 bytes, 2 left
  appendA(b, 5);
  return b;
}

TEST(DnsMessage, BadRecordsAreSkippedAndTheRestKept) {
  std::vector<BadCase> cases = {
      {"compression loop to itself", badName({0xC0, 12}), 1, 1},
      {"two pointers in a loop", pointerPair(), 1, 1},
      {"pointer past the end", badName({0xC7, 0xFF}), 1, 1},
      {"name over 255 bytes", longName(), 1, 1},
      {"SRV target pointer past the end", srvWithBadTarget(), 1, 1},
      {"TXT string past its data", txtOverrun(), 1, 1},
      {"record running past the end", truncatedAfterGood(), 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto parsed = parseMessage(c.packet);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->message.answers.size(), c.kept);
    EXPECT_EQ(parsed->skippedRecords, c.skipped);
  }
}

TEST(DnsMessage, UnreadableStructureEndsTheParse) {
  struct Case {
    const char* what;
    Bytes packet;
    bool rejected;  // whole packet refused rather than cut short
  };
  std::vector<Case> cases = {
      {"label type 0x40 (a label over 63)", badName({0x40, 'a', 0}), false},
      {"label type 0x80", badName({0x80, 'a', 0}), false},
      {"shorter than a header", Bytes{0, 0, 0x84, 0}, true},
      {"question name loops", [] {
         Bytes b = header(0, 1, 0);
         append(b, {0xC0, 12, 0, 12, 0, 1});
         return b;
       }(), true},
      {"question cut short", [] {
         Bytes b = header(0, 1, 0);
         appendLabel(b, "abc");
         return b;
       }(), true},
      {"over 9000 bytes", [] {
         Bytes b = header(0x8400, 0, 0);
         b.resize(9001);
         return b;
       }(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto parsed = parseMessage(c.packet);
    if (c.rejected) {
      EXPECT_FALSE(parsed);
    } else {
      ASSERT_TRUE(parsed);
      EXPECT_TRUE(parsed->cutShort);
      EXPECT_TRUE(parsed->message.answers.empty());
    }
  }
}

TEST(DnsMessage, HugeCountsInAShortPacketCostNothing) {
  Bytes b = header(0x8400, 0, 0xFFFF, 0xFFFF, 0xFFFF);
  appendA(b, 1);
  auto parsed = parseMessage(b);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->message.answers.size(), 1u);
  EXPECT_TRUE(parsed->cutShort);
}

TEST(DnsMessage, TxtProperties) {
  auto props = txtProperties({"serial=A1", "flag", "empty=", "=novalue", "", "eq=a=b", "serial=B2"});
  std::vector<TxtProperty> want = {{"serial", "A1"}, {"flag", std::nullopt}, {"empty", ""}, {"eq", "a=b"},
                                   {"serial", "B2"}};
  EXPECT_EQ(props, want);
}
