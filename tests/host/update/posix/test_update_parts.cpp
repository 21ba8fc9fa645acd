// The self-update's pure parts: addresses, version order, release records, signatures,
// installer arguments and packages, event logging.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "update/UpdateTestSupport.h"
#include "app/AppContext.h"
#include "log/Log.h"
#include "update/Endpoint.h"
#include "update/Installer.h"
#include "update/Minisign.h"
#include "update/ReleaseRecord.h"
#include "app/SemVer.h"
#include "update/UpdateSettings.h"
#include "update/Updater.h"
#include "update/UpdaterEvent.h"

namespace veluna::update {
namespace {

using namespace ::testing;
using update::testing::KeyPair;
using update::testing::TempDir;
using update::testing::writeText;
namespace fs = std::filesystem;

// Checks the functions that the update check is built from one by one, without a release server.
// Expected texts are compared in full where the user or the log sees them. The signature tests
// work with freshly made minisign key pairs and turn strings into bytes with bytesOf for the
// in-memory check. The key tests also run CMake as a child process, because the build checks the
// key with a script of its own that must agree with the C++ parser. The archive tests let Python
// write real zip files and unpack those.
std::vector<std::uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

// Guards the values compiled into the build: https addresses, a well-formed GUID, one endpoint and
// a public key that parses.
TEST(UpdateSettings, BuildDefaultsAreWellFormed) {
  auto context = app::AppContext::create();
  ASSERT_TRUE(context);
  UpdateSettings s = defaultUpdateSettings(*context);
  // One source for what the server and the dialog are told.
  EXPECT_EQ(s.productName, context->productName);
  EXPECT_EQ(s.currentVersion, context->versionText);
  ASSERT_EQ(s.endpoints.size(), 1u);
  EXPECT_THAT(s.releaseBaseUrl, StartsWith("https://"));
  EXPECT_THAT(s.prereleaseBaseUrl, StartsWith("https://"));
  EXPECT_THAT(s.appGuid, MatchesRegex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}"));
  // The default endpoint keeps its placeholders, with their braces percent-encoded. They are
  // filled only by fillEndpoint when a check is made.
  EXPECT_EQ(s.endpoints[0], s.releaseBaseUrl + "/api/zpr/update/" + s.appGuid +
                                "/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/%7B%7Bcurrent_version%7D%7D");
  EXPECT_TRUE(parseMinisignPublicKey(s.publicKey));
  // The built-in key is a real minisign key: a signature by another key is told apart.
  TempDir dir;
  KeyPair other(dir.path, "other");
  writeText(dir.path / "pkg", "x");
  // kWrongKey is the telling result: the built-in key was read and its id compared. A key that
  // could not be read would give another error.
  EXPECT_EQ(verifyMinisign(bytesOf("x"), other.sign(dir.path / "pkg"), s.publicKey).error(), kWrongKey);
}

TEST(UpdateEndpoint, DecodesBracesAndFillsPlaceholders) {
  // The "+" of the version is kept as it is in the path. In the second call "%zz" is not a hex
  // pair and stays, lower-case "%7b" works like "%7B", and the version "1" goes unused because the
  // address has no place for it.
  EXPECT_EQ(fillEndpoint("https://r.example/api/zpr/update/AB-12/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/"
                         "%7B%7Bcurrent_version%7D%7D",
                         "linux", "x86_64", "2026.24.0+27278842238"),
            "https://r.example/api/zpr/update/AB-12/linux/x86_64/2026.24.0+27278842238");
  // Already-decoded braces work alike; a stray "%" stays; a space in a value is encoded.
  EXPECT_EQ(fillEndpoint("http://h/{{target}}/%zz/%7b%7barch%7d%7d", "a b", "x", "1"), "http://h/a%20b/%zz/x");
}

// Semantic versioning ignores build metadata when it orders versions. Here it breaks ties, so that
// a rebuild of the same version can count as newer.
TEST(ReleaseVersionOrder, PrecedenceThenBuildMetadata) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  // Build identifiers follow the rules of pre-release ones: numbers compare as numbers, so 9 is
  // below 10 though "9" sorts after "10" as text, and a word ranks above a number, so "1.a" is
  // above "1.1".
  const Case cases[] = {
      {"2026.24.0+27278842238", "2026.24.0+27278842238", 0},
      {"2026.24.1+1", "2026.24.0+27278842238", 1},
      {"2026.23.9+99999999999", "2026.24.0+27278842238", -1},
      {"2026.24.0+27278842239", "2026.24.0+27278842238", 1},
      {"2026.24.0+9", "2026.24.0+10", -1},  // numeric build identifiers as numbers
      {"2026.24.0", "2026.24.0+1", -1},     // without build metadata first
      {"2026.24.0+1.a", "2026.24.0+1.1", 1},
      {"2026.24.0-rc.1+5", "2026.24.0+1", -1},  // pre-release still below the release
      {"1.10.0", "1.9.0", 1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-beta.11", "1.0.0-beta.2", 1},
  };
  for (const auto& c : cases) {
    auto a = app::SemVer::parse(c.a), b = app::SemVer::parse(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    int got = a->compareRelease(*b);
    // Reduces the result to -1, 0 or 1, since only its sign is compared: 7 would become 1 - 0 = 1.
    EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a << " vs " << c.b;
    // Swapping the two versions has to turn the sign around, and equal versions have to stay at 0.
    EXPECT_EQ(-((got > 0) - (got < 0)), (b->compareRelease(*a) > 0) - (b->compareRelease(*a) < 0));
  }
  // Among these are a leading zero in the version and in a numeric pre-release part, empty parts
  // after "-", "+" or between dots, and a "v" in front.
  for (const char* bad : {"", "1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3+", "1.2.3-01", "v1.2.3", "1.2.3+a..b"})
    EXPECT_FALSE(app::SemVer::parse(bad)) << bad;
}

// A record has either a table of platforms, of which only our entry counts, or its address and
// signature at the top level.
TEST(ReleaseRecordParse, PlatformEntryOrTopLevelFields) {
  // The Windows entry stands first and has other values, so taking the wrong entry would show in
  // each field.
  auto r = parseReleaseRecord(
      R"({"version":"2026.25.0+1","notes":"n","pub_date":"2026-06-01T00:00:00Z",
          "platforms":{"windows-x86_64":{"url":"https://w","signature":"sw"},
                       "linux-x86_64":{"url":"https://l","signature":"sl","with_elevated_task":true}}})",
      "linux-x86_64");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->url, "https://l");
  EXPECT_EQ(r->signature, "sl");
  EXPECT_EQ(r->notes, "n");
  EXPECT_EQ(r->pubDate, "2026-06-01T00:00:00Z");
  EXPECT_TRUE(r->withElevatedTask);

  auto top = parseReleaseRecord(R"({"version":"1.0.0","url":"u","signature":"s"})", "linux-x86_64");
  ASSERT_TRUE(top);
  // Notes that are not given become an empty text, while a date that is not given stays unset. The
  // address "u" is accepted because the parser does not judge the scheme; the update check does
  // that later.
  EXPECT_EQ(top->notes, "");
  EXPECT_FALSE(top->pubDate);
}

// The texts tell apart what is wrong: a missing address, a missing signature, and everything else
// as invalid JSON.
TEST(ReleaseRecordParse, FailuresCarryTheirTexts) {
  struct Case {
    const char* body;
    const char* error;
  };
  // A version that is absent or cannot be parsed counts as invalid JSON, and so does an address of
  // the wrong type. A table without our platform is reported as a missing address, because there
  // is no entry to take one from.
  const Case cases[] = {
      {"not json", kInvalidReleaseJson},
      {"[1,2]", kInvalidReleaseJson},
      {R"({"url":"u","signature":"s"})", kInvalidReleaseJson},
      {R"({"version":"one","url":"u","signature":"s"})", kInvalidReleaseJson},
      {R"({"version":"1.0.0","signature":"s"})", kUrlMissing},
      {R"({"version":"1.0.0","url":"u"})", kSignatureMissing},
      {R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})", kUrlMissing},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"u"}}})", kSignatureMissing},
      {R"({"version":"1.0.0","url":7,"signature":"s"})", kInvalidReleaseJson},
  };
  for (const auto& c : cases) {
    auto r = parseReleaseRecord(c.body, "linux-x86_64");
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error(), c.error) << c.body;
  }
}

// One folder and two key pairs serve the whole suite. The tests reuse file names in that folder,
// so each writes its file again before signing it.
class MinisignTest : public Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    key_ = new KeyPair(dir_->path, "release");
    other_ = new KeyPair(dir_->path, "other");
  }
  static void TearDownTestSuite() {
    delete other_;
    delete key_;
    delete dir_;
  }
  // Signs by way of the file "message". The signature file message.minisig stays beside it, and
  // the test of the comment reads it there.
  static std::string signText(const std::string& text, const KeyPair& k, bool legacy) {
    writeText(dir_->path / "message", text);
    return k.sign(dir_->path / "message", legacy);
  }
  static TempDir* dir_;
  static KeyPair* key_;
  static KeyPair* other_;
};
TempDir* MinisignTest::dir_ = nullptr;
KeyPair* MinisignTest::key_ = nullptr;
KeyPair* MinisignTest::other_ = nullptr;

TEST_F(MinisignTest, LegacyAndPrehashedSignaturesVerify) {
  for (bool legacy : {false, true}) {
    std::string sig = signText("installer bytes", *key_, legacy);
    EXPECT_TRUE(verifyMinisign(bytesOf("installer bytes"), sig, key_->publicKey)) << "legacy=" << legacy;
    // One letter changed in its case is enough to fail.
    auto tampered = verifyMinisign(bytesOf("installer byteS"), sig, key_->publicKey);
    ASSERT_FALSE(tampered);
    EXPECT_EQ(tampered.error(), kSignatureFailed);
    // The message is untouched here. Only the key differs, so the error has to name the key and
    // not the bytes.
    EXPECT_EQ(verifyMinisign(bytesOf("installer bytes"), sig, other_->publicKey).error(), kWrongKey);
  }
}

// The file form has to give the same answers as the in-memory form while it reads the package
// piece by piece.
TEST_F(MinisignTest, FilesVerifyInChunksAndLegacyOnesUpToTheirBound) {
  // Larger than one read, so the digest is taken over several chunks.
  std::string content;
  // Rising numbers do not repeat, so a piece that is skipped, doubled or read out of order changes
  // the digest.
  for (int i = 0; content.size() < 700000; ++i) content += std::to_string(i) + ",";
  fs::path file = dir_->path / "package";
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    writeText(file, content);
    std::string sig = key_->sign(file, legacy);
    EXPECT_TRUE(verifyMinisignFile(file, sig, key_->publicKey, 1 << 20));
    EXPECT_EQ(verifyMinisignFile(file, sig, other_->publicKey, 1 << 20).error(), kWrongKey);
    std::string changed = content;
    // Flips one bit close to the end, so a digest taken only over the first pieces would miss it.
    changed[650000] ^= 1;
    writeText(file, changed);
    EXPECT_EQ(verifyMinisignFile(file, sig, key_->publicKey, 1 << 20).error(), kSignatureFailed);
    writeText(file, content);
    // The bound applies to the legacy form only, which needs the whole file in memory.
    auto bounded = verifyMinisignFile(file, sig, key_->publicKey, 512 * 1024);
    // 512 * 1024 is 524,288 bytes and the content has at least 700,000. The legacy check has to
    // refuse it, while the prehashed one passes under the same bound.
    if (legacy)
      EXPECT_EQ(bounded.error(), legacyTooLargeText(512 * 1024));
    else
      EXPECT_TRUE(bounded);
  }
  // A file that cannot be opened gives a failed result, not an exception.
  EXPECT_FALSE(verifyMinisignFile(dir_->path / "missing", signText("x", *key_, false), key_->publicKey, 1 << 20));
}

// A minisign file has two signatures, one over the content and a global one that also covers the
// comment. Here the content and its signature stay as they were, so only the global one can fail.
TEST_F(MinisignTest, TrustedCommentIsBoundByTheGlobalSignature) {
  std::string sig = signText("payload", *key_, false);
  std::string file = update::testing::readText(dir_->path / "message.minisig");
  // The line break in front matters: without it the search would already match inside "untrusted
  // comment: " on the first line.
  auto at = file.find("\ntrusted comment: ");
  ASSERT_NE(at, std::string::npos);
  // 18 is the length of the text searched for, line break and last blank included, so the "x"
  // becomes the first character of the comment itself.
  file.insert(at + 18, "x");
  // Signatures are handed over as the Base64 text of the whole file, so the changed file has to be
  // encoded again.
  auto r = verifyMinisign(bytesOf("payload"), update::testing::base64(file), key_->publicKey);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kSignatureFailed);
}

TEST_F(MinisignTest, MalformedInputIsRefusedNotTrusted) {
  std::string sig = signText("payload", *key_, false);
  // The first three pairs have a broken signature and a good key, the last two a good signature
  // and a broken key. An empty text on either side has to fail like any other bad input.
  for (auto [s, k] : std::vector<std::pair<std::string, std::string>>{
           {"", key_->publicKey}, {"!!!", key_->publicKey}, {update::testing::base64("one line"), key_->publicKey},
           {sig, ""}, {sig, update::testing::base64("untrusted comment: x\nRWQ=\n")}}) {
    EXPECT_FALSE(verifyMinisign(bytesOf("payload"), s, k)) << s << " / " << k;
  }
}

// minisign writes the key id in the public-key file's comment without leading zeros, so
// about one key in 16 gives a shorter file (its Base64 text is shorter than the usual 152
// characters from two leading zeros on, about one key in 256).
class ShortMinisignKey : public MinisignTest {
 protected:
  // status is what std::system returned, which is not the plain exit code, so it is only compared
  // with zero.
  struct Configured {
    int status;
    std::string output;
  };
  // Configures the whole project with this key, as a release build would.
  static Configured configureWith(const std::string& publicKey) {
    // Both configure runs of a test use this one build folder. The key is given on the command
    // line each time, which replaces the value CMake cached before.
    const fs::path build = dir_->path / "configure";
    const fs::path log = dir_->path / "configure.log";
    const std::string cmd = std::string("'") + VE_LUNA_CMAKE + "' -S '" + VE_LUNA_SOURCE_DIR + "' -B '" + build.string() +
                            "' -G '" + VE_LUNA_CMAKE_GENERATOR + "' -DVE_LUNA_UI=OFF -DVE_LUNA_UPDATE_PUBLIC_KEY='" +
                            publicKey + "' >'" + log.string() + "' 2>&1";
    // Waits until CMake has finished, so the log is complete when it is read.
    const int status = std::system(cmd.c_str());
    return {status, oneLine(update::testing::readText(log))};
  }
  // CMake wraps its messages; the text is compared with its white space collapsed.
  static std::string oneLine(const std::string& text) {
    std::string out;
    for (char c : text) {
      const bool space = c == ' ' || c == '\n';
      // Writes one blank for a run of blanks and line breaks and none at the very start: "a\n  b"
      // becomes "a b".
      if (!space || (!out.empty() && out.back() != ' ')) out.push_back(space ? ' ' : c);
    }
    return out;
  }
  // Runs only the script that checks the key, without configuring the project. The -D has to stand
  // before -P, as CMake defines variables for a script only from options given ahead of it.
  static Configured checkScript(const std::string& publicKey) {
    const fs::path log = dir_->path / "check.log";
    const std::string cmd = std::string("'") + VE_LUNA_CMAKE + "' -DVE_LUNA_UPDATE_PUBLIC_KEY='" + publicKey + "' -P '" +
                            VE_LUNA_SOURCE_DIR + "/cmake/update/MinisignPublicKey.cmake' >'" + log.string() + "' 2>&1";
    const int status = std::system(cmd.c_str());
    return {status, update::testing::readText(log)};
  }
};

TEST_F(ShortMinisignKey, IsAcceptedAtConfigureTimeAndVerifies) {
  // The comment reads "untrusted comment: minisign public key <id in hex>".
  auto idDigits = [](const KeyPair& k) {
    const std::string comment = update::testing::readText(k.pub).substr(0, update::testing::readText(k.pub).find('\n'));
    return comment.size() - comment.rfind(' ') - 1;
  };
  std::unique_ptr<KeyPair> shortKey;
  // With a chance of 1 in 16 for each key, 400 tries in a row fail about once in 10^11 runs. Each
  // try has a name of its own, since all are made in one folder.
  for (int i = 0; i < 400 && !shortKey; ++i) {
    auto k = std::make_unique<KeyPair>(dir_->path, "try" + std::to_string(i));
    if (idDigits(*k) < 16) shortKey = std::move(k);
  }
  ASSERT_TRUE(shortKey) << "no key with a leading zero in its id in 400 tries";
  auto info = parseMinisignPublicKey(shortKey->publicKey);
  ASSERT_TRUE(info) << info.error();
  // The id is stored with its lowest byte first, so the digit printed first sits in the last byte,
  // index 7.
  EXPECT_LT(info->keyId[7], 0x10);  // the id's most significant digit, printed first, is a zero

  // Taking the key at configure time is only half of it; the signatures checked below show that it
  // also works when the program runs.
  Configured ok = configureWith(shortKey->publicKey);
  EXPECT_EQ(ok.status, 0) << ok.output;

  fs::path file = dir_->path / "package";
  writeText(file, "signed with a short key");
  for (bool legacy : {false, true})
    EXPECT_TRUE(verifyMinisignFile(file, shortKey->sign(file, legacy), shortKey->publicKey, 1 << 20)) << legacy;

  // A wrong key still stops the configure step, saying what is wrong.
  Configured refused = configureWith(update::testing::base64("untrusted comment: x\nRWQ=\n"));
  EXPECT_NE(refused.status, 0);
  // Compared after white space was collapsed, because CMake may break the line anywhere in this
  // sentence.
  EXPECT_THAT(refused.output, HasSubstr("VE_LUNA_UPDATE_PUBLIC_KEY must be the Base64 text of a minisign public-key "
                                        "file: its key line is not Base64 of 42 bytes"));
}

// The key is read twice in the life of a build, by the CMake script and by the C++ parser. If they
// disagreed, a build could be made with a key that the program later refuses, or a good key could
// stop the build.
TEST_F(ShortMinisignKey, TheConfigureCheckReadsTheKeyAsTheUpdateCheckDoes) {
  // Everything after the first line break, which is the key line with its own line end.
  const std::string keyLine = update::testing::readText(key_->pub).substr(update::testing::readText(key_->pub).find('\n') + 1);
  // 42 bytes, as a minisign key line holds: 2 for the algorithm, 8 for the key id and 32 for the
  // key. The second text has the same length and differs only in the algorithm mark.
  std::string edBytes = "Ed" + std::string(40, 'k');
  std::string notEd = "ED" + std::string(40, 'k');
  struct Case {
    const char* name;
    std::string text;
    bool valid;
  };
  // The comment line is optional, and so are the kind of line ends and blank lines. The made-up
  // key passes because only its form is checked, not whether anyone holds the secret half.
  const Case cases[] = {
      {"a real key", key_->publicKey, true},
      {"key line only", update::testing::base64(keyLine), true},
      {"CRLF line ends, blank line first", update::testing::base64("untrusted comment: k\r\n\r\n" + keyLine), true},
      {"made-up key line of the right form", update::testing::base64("untrusted comment: k\n" + update::testing::base64(edBytes) + "\n"), true},
      {"not Base64", key_->publicKey + "!", false},
      {"Base64 of a shorter key line", update::testing::base64("untrusted comment: k\nRWQ=\n"), false},
      {"another algorithm", update::testing::base64("untrusted comment: k\n" + update::testing::base64(notEd) + "\n"), false},
      {"comment only", update::testing::base64("untrusted comment: k\n"), false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    // The script and the parser are held to the same expected value, so a case on which they
    // differ fails in one of the two lines.
    EXPECT_EQ(checkScript(c.text).status == 0, c.valid) << c.name << ": " << checkScript(c.text).output;
    EXPECT_EQ(parseMinisignPublicKey(c.text).ok(), c.valid) << c.name;
  }
}

TEST(Installer, ArgumentsEndWithTheApplicationsOwn) {
  // "/ARGS" comes last among the installer's switches because what follows it belongs to the
  // application. The configured "/R" is kept beside the fixed one, and "/ARGS" stays even when
  // nothing follows.
  EXPECT_THAT(installerArguments({"/R", "/S"}, {"--flag", "two words"}),
              ElementsAre("/P", "/R", "/NS", "/R", "/S", "/UPDATE", "/ARGS", "--flag", "two words"));
  EXPECT_THAT(installerArguments({"/R", "/S"}, {}), ElementsAre("/P", "/R", "/NS", "/R", "/S", "/UPDATE", "/ARGS"));
}

// The name comes from the network and becomes part of a local path, so it may hold neither a
// separator nor leading dots.
TEST(Installer, FileNamesFromAddressesAreSafe) {
  EXPECT_EQ(safeFileName("https://h/dl/VE-LUNA_2026.25.0_x64-setup.exe?token=1"), "VE-LUNA_2026.25.0_x64-setup.exe");
  // Percent codes are not decoded: the "%" signs are dropped and then the leading dots, so
  // "..%2F..%2Fetc" becomes "2F..2Fetc". An address that leaves no name gets "installer".
  EXPECT_EQ(safeFileName("https://h/dl/..%2F..%2Fetc"), "2F..2Fetc");
  EXPECT_EQ(safeFileName("https://h/"), "installer");
  EXPECT_EQ(safeFileName("../../x"), "x");
}

// Covers the forms a package can take: an archive with one installer, with two, a damaged archive,
// and an installer that is not packed at all.
TEST(Installer, ZipWithOneInstallerIsUnpackedBesideIt) {
  TempDir dir;
  // More than one read of the archive, and not so regular that it deflates to nothing.
  std::string setupText;
  // A simple number generator; unsigned overflow wraps, so the text is the same on each run. The
  // first step gives 1103527590, and its remainder by 26 is 22, which is the letter "w".
  for (std::uint32_t x = 1; setupText.size() < 600000;) setupText.push_back(static_cast<char>('a' + (x = x * 1103515245 + 12345) % 26));
  writeText(dir.path / "setup.sh", setupText);
  writeText(dir.path / "setup.msi", "msi");
  // Each package goes into a private folder of its own, as the download does.
  auto zip = [&](const std::string& members, bool deflate) {
    auto folder = makePrivateFolder(dir.path);
    // Throws because ASSERT macros return without a value and so cannot be used in a lambda that
    // returns a path.
    if (!folder) throw std::runtime_error(folder.error());
    fs::path package = *folder / kDownloadName;
    // Stores each member under its bare file name and adds an empty folder entry "docs/", which
    // must not be counted as a second installer.
    update::testing::run(std::string(VE_LUNA_PYTHON) + " -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1],'w'," +
                         (deflate ? "zipfile.ZIP_DEFLATED" : "zipfile.ZIP_STORED") +
                         "); [z.write(m, m.split('/')[-1]) for m in sys.argv[2:]]; z.writestr('docs/', '') \" '" +
                         package.string() + "' " + members);
    return package;
  };
  // Quoted here because zip() puts its members into a shell command as they are.
  std::string setup = "'" + (dir.path / "setup.sh").string() + "'";
  // The repeated text deflates to far less than one read and inflates to several buffers.
  const std::string repeated = std::string(600000, 'a') + "end";
  writeText(dir.path / "setup-repeated.sh", repeated);
  for (const auto& [member, text] : {std::pair{std::string("setup.sh"), setupText}, {"setup-repeated.sh", repeated}}) {
    for (bool deflate : {true, false}) {
      SCOPED_TRACE(member + (deflate ? ", deflated" : ", stored"));
      fs::path package = zip("'" + (dir.path / member).string() + "'", deflate);
      auto file = unpackPackage(package, "https://h/p.zip");
      ASSERT_TRUE(file) << file.error();
      // The installer lands in the package's own private folder and not in the one where the
      // member came from.
      EXPECT_EQ(file->path, package.parent_path() / member);
      EXPECT_EQ(file->kind, PackageKind::InstallerProgram);
      EXPECT_EQ(update::testing::readText(file->path), text);
      EXPECT_FALSE(fs::exists(package));  // the archive is gone once unpacked
    }
  }
  auto msi = unpackPackage(zip("'" + (dir.path / "setup.msi").string() + "'", true), "https://h/m.zip");
  ASSERT_TRUE(msi);
  EXPECT_EQ(msi->kind, PackageKind::InstallerDatabase);
  // An .msi is recognised by its kind, but it cannot be started here, so the start has to report
  // failure.
  EXPECT_FALSE(startInstaller(*msi, {}));

  // Two installers in one archive leave no way to tell which one to run, so the archive is
  // refused.
  EXPECT_FALSE(unpackPackage(zip(setup + " '" + (dir.path / "setup.msi").string() + "'", true), "x"));
  for (bool deflate : {true, false}) {
    fs::path corrupt = zip(setup, deflate);
    std::string bytes = update::testing::readText(corrupt);
    // The member's data takes up nearly the whole archive, so its middle byte lies in that data.
    // In a stored member no decoder trips over the change, and only the checksum can reveal it.
    bytes[bytes.size() / 2] ^= 0x55;  // inside the file's data, stored or deflated
    writeText(corrupt, bytes);
    auto r = unpackPackage(corrupt, "x");
    ASSERT_FALSE(r) << "deflate=" << deflate;
    EXPECT_FALSE(fs::exists(corrupt.parent_path() / "setup.sh"));  // no half-unpacked installer
  }

  auto folder = makePrivateFolder(dir.path);
  ASSERT_TRUE(folder);
  EXPECT_EQ(fs::status(*folder).permissions() & fs::perms::all, fs::perms::owner_all);
  writeText(*folder / kDownloadName, "#!/bin/sh\n");
  auto plain = unpackPackage(*folder / kDownloadName, "https://h/dl/setup.run");
  ASSERT_TRUE(plain);
  // A package that is no archive is not unpacked. It gets the name from its address in place of
  // the download name.
  EXPECT_EQ(plain->path, *folder / "setup.run");
  EXPECT_EQ(plain->kind, PackageKind::InstallerProgram);
}

// Pins the texts letter by letter, including the blank at the end of the title and the empty lines
// between the paragraphs.
TEST(UpdateDialogTexts, TitleAndMessage) {
  auto d = dialogTexts("VE-LUNA", "2026.25.0+1", "2026.24.0+27278842238", "Fixes.");
  EXPECT_EQ(d.title, "A new version of VE-LUNA is available! ");
  EXPECT_EQ(d.message,
            "VE-LUNA 2026.25.0+1 is now available -- you have 2026.24.0+27278842238.\n\nWould you like to install it "
            "now?\n\nRelease Notes:\nFixes.");
}

TEST(UpdateEventLog, ErrorsAtWarnOthersAtDebug) {
  struct Record {
    log::Level level;
    std::string target, message;
  };
  // Static, so the sink's lambda can reach them without a capture. The lock guards the list in
  // case another thread logs meanwhile.
  static std::mutex m;
  static std::vector<Record> records;
  log::installSink([](log::Level l, std::string_view t, std::string_view msg) {
    std::lock_guard lock(m);
    // Copies both texts, since a string_view does not keep the text it points to alive after the
    // call.
    records.push_back({l, std::string(t), std::string(msg)});
  });
  logEvent(UpdateError{"The signature verification failed"});
  logEvent(DownloadProgress{5, 10});
  logEvent(DownloadProgress{5, std::nullopt});
  logEvent(UpdateAvailable{"line1\nline2", std::nullopt, "2026.25.0"});
  logEvent(AlreadyUpToDate{});
  // Removes the sink before the list is read, so later log calls no longer add to it.
  log::installSink(nullptr);
  std::lock_guard lock(m);
  // One record for each event, in the order of the calls; the indexes below rely on it.
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records[0].level, log::Level::Warn);
  EXPECT_EQ(records[0].target, "app");
  EXPECT_EQ(records[0].message, "Error from Updater: The signature verification failed");
  EXPECT_EQ(records[1].level, log::Level::Debug);
  EXPECT_EQ(records[1].message, "Event from Updater: DownloadProgress { chunk_length: 5, content_length: 10 }");
  EXPECT_EQ(records[2].message, "Event from Updater: DownloadProgress { chunk_length: 5, content_length: none }");
  // The line break in the notes is written as a backslash and an "n", which keeps the event on one
  // line of the log. A date that is not set reads "none", without quotes.
  EXPECT_EQ(records[3].message,
            "Event from Updater: UpdateAvailable { body: \"line1\\nline2\", date: none, version: \"2026.25.0\" }");
  EXPECT_EQ(records[4].message, "Event from Updater: AlreadyUpToDate");
}

}  // namespace
}  // namespace veluna::update
