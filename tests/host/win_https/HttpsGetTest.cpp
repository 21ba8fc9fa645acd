// The self-update's HTTPS requests on WinHTTP (run under Wine by https-check.py, which
// starts the servers): a server whose certificate chains to an authority in the system's
// store answers, one whose certificate is for another host or from an unknown authority
// is refused with a text that says why, and a failure status is no success. The bounds
// hold as on Linux: https only, five redirects, the body's size, the total and the stall
// time, no file overwritten, and no authority besides the system's.
#include <windows.h>
#include <wincrypt.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/win/HttpSession.h"
#include "update/HttpGet.h"
#include "update/Updater.h"
#include "update/UpdaterEvent.h"

using namespace veluna::update;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The test authority in the current user's Root store for the run, and out of it again
// after. The prefix is this test's own, so nothing else ever trusts it. The store is
// closed after each change: that writes it to the registry, where the chain engine reads it.
class TrustTestAuthority : public ::testing::Environment {
 public:
  void SetUp() override {
    const std::string pem = readAll(env("VL_HTTPS_TEST_CA"));
    ASSERT_FALSE(pem.empty()) << "VL_HTTPS_TEST_CA names no certificate: run through https-check.py";
    DWORD size = 0;
    ASSERT_TRUE(CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr));
    der_.resize(size);
    ASSERT_TRUE(CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, der_.data(), &size, nullptr, nullptr));
    HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
    ASSERT_NE(store, nullptr);
    const BOOL added = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der_.data(), size,
                                                        CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    const DWORD err = GetLastError();
    ASSERT_TRUE(CertCloseStore(store, 0));
    ASSERT_TRUE(added) << err;
  }
  void TearDown() override {
    if (der_.empty()) return;
    // The user's own registry store, where the certificate was written (not the collection
    // that also holds the machine's roots).
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    PCCERT_CONTEXT mine = CertCreateCertificateContext(X509_ASN_ENCODING, der_.data(), static_cast<DWORD>(der_.size()));
    if (store && mine) {
      if (PCCERT_CONTEXT found = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, mine, nullptr))
        CertDeleteCertificateFromStore(found);  // frees `found` too
    }
    if (mine) CertFreeCertificateContext(mine);
    if (store) CertCloseStore(store, 0);
  }

 private:
  std::vector<BYTE> der_;
};

HttpGetOptions options() {
  HttpGetOptions o;
  o.accept = "application/json";
  o.connectTimeout = std::chrono::seconds(20);
  o.totalTimeout = std::chrono::seconds(60);
  return o;
}

// The paths a release server was asked for, in order (its log, one JSON line each).
std::vector<std::string> requested(const char* logVariable) {
  std::vector<std::string> paths;
  std::istringstream in(readAll(env(logVariable)));
  for (std::string line; std::getline(in, line);) {
    const std::string key = "\"path\": \"";
    const auto at = line.find(key);
    if (at != std::string::npos) paths.push_back(line.substr(at + key.size(), line.find('"', at + key.size()) - at - key.size()));
  }
  return paths;
}

struct TempDir {
  TempDir() {
    std::random_device rd;
    path = fs::temp_directory_path() / ("vl-https-" + std::to_string(rd()));
    fs::create_directories(path);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

// A download into a new file that must fail: its error text, and no file left behind.
std::string failedDownload(const std::string& url, HttpGetOptions o = options()) {
  TempDir dir;
  o.toFile = dir.path / "package.bin";
  auto answer = httpGet(url, o);
  EXPECT_FALSE(answer.ok()) << "status " << answer->status << ", " << answer->bodyBytes << " bytes";
  EXPECT_FALSE(fs::exists(*o.toFile));
  return answer.ok() ? std::string() : answer.error();
}

}  // namespace

TEST(WinHttpsGet, ATrustedServerAnswersWithItsBody) {
  auto answer = httpGet(env("VL_HTTPS_TEST_TRUSTED") + "/release.json", options());
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(std::string(answer->body.begin(), answer->body.end()), "{\"version\":\"9.9.9\"}");
}

TEST(WinHttpsGet, ADownloadLandsInItsFileWhole) {
  TempDir dir;
  HttpGetOptions o = options();
  o.accept = "application/octet-stream";
  o.toFile = dir.path / "package.bin";
  std::uint64_t reported = 0;
  o.onChunk = [&](std::size_t chunk, std::optional<std::uint64_t>) { reported += chunk; };
  auto answer = httpGet(env("VL_HTTPS_TEST_TRUSTED") + "/package.bin", o);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer->status, 200);
  const std::string expected = readAll(env("VL_HTTPS_TEST_PACKAGE"));
  ASSERT_GT(expected.size(), 3u << 20);
  EXPECT_EQ(answer->bodyBytes, expected.size());
  EXPECT_EQ(reported, expected.size());
  EXPECT_TRUE(readAll(*o.toFile) == expected) << "the file differs from what the server sent";
}

TEST(WinHttpsGet, AFailureStatusIsNoSuccessAndLeavesNoFile) {
  TempDir dir;
  HttpGetOptions o = options();
  o.toFile = dir.path / "package.bin";
  auto answer = httpGet(env("VL_HTTPS_TEST_TRUSTED") + "/gone", o);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer->status, 410);
  EXPECT_EQ(answer->bodyBytes, 0u);
  EXPECT_FALSE(fs::exists(*o.toFile));
}

// Windows names the certificate's fault; Wine's WinHTTP refuses the same certificates
// but reports each refusal as a failed secure channel, so either text may come.
TEST(WinHttpsGet, CertificatesThatDoNotProveTheServerAreRefused) {
  const std::string failedChannel = "No secure connection to localhost could be made: its certificate was refused";
  struct Case {
    const char* what;
    std::string url;
    std::string named;  // the text where the system says what was wrong
  };
  const Case cases[] = {
      {"unknown authority", env("VL_HTTPS_TEST_UNTRUSTED") + "/release.json",
       "The certificate of localhost is not trusted: no certificate authority this computer trusts issued it"},
      {"another host's certificate", env("VL_HTTPS_TEST_WRONG_HOST") + "/release.json",
       "The certificate of localhost belongs to another host name"},
      {"a redirect to an unknown authority", env("VL_HTTPS_TEST_TRUSTED") + "/away",
       "The certificate of localhost is not trusted: no certificate authority this computer trusts issued it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THAT(failedDownload(c.url), ::testing::AnyOf(c.named, ::testing::StartsWith(failedChannel)));
  }
}

TEST(WinHttpsGet, TheUpdateCheckEndsWithTheServersAnswerOrTheRefusal) {
  struct Case {
    const char* what;
    std::string endpoint;
    const char* error;  // the UpdateError's text holds this; none: up to date
  };
  const Case cases[] = {
      {"nothing newer", env("VL_HTTPS_TEST_TRUSTED") + "/none", nullptr},
      {"a failure status", env("VL_HTTPS_TEST_TRUSTED") + "/gone", "Could not fetch a valid release JSON from the remote"},
      {"an untrusted server", env("VL_HTTPS_TEST_UNTRUSTED") + "/none", "certificate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UpdateSettings s;
    s.endpoints = {c.endpoint};
    s.productName = "VE-LUNA";
    s.currentVersion = "1.0.0";
    s.target = "windows";
    s.connectTimeout = std::chrono::seconds(20);
    std::vector<UpdaterEvent> events;
    bool asked = false, exited = false;
    runUpdateCheck(
        s, [&](const std::string&, const std::string&) { return asked = true; },
        [&](const UpdaterEvent& e) { events.push_back(e); }, [&] { exited = true; });
    ASSERT_EQ(events.size(), 1u);
    if (!c.error) {
      EXPECT_TRUE(std::holds_alternative<AlreadyUpToDate>(events[0])) << debugString(events[0]);
    } else {
      ASSERT_TRUE(std::holds_alternative<UpdateError>(events[0])) << debugString(events[0]);
      EXPECT_THAT(std::get<UpdateError>(events[0]).message, HasSubstr(c.error));
    }
    EXPECT_FALSE(asked);
    EXPECT_FALSE(exited);
  }
}

TEST(WinHttpsGet, RedirectsAreFollowedOnlyToHttpsAndAtMostFiveTimes) {
  const std::string trusted = env("VL_HTTPS_TEST_TRUSTED");
  const std::string plainRecord = env("VL_HTTPS_TEST_PLAIN") + "/release.json";
  struct Case {
    const char* what;
    std::string url;
    std::string error;
  };
  const Case cases[] = {
      {"an http address", plainRecord, httpNotHttpsText(plainRecord)},
      {"a redirect to http", trusted + "/to-plain", httpRedirectNotHttpsText(plainRecord)},
      {"six redirects", trusted + "/hop/1", httpTooManyRedirectsText(5)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(failedDownload(c.url), c.error);
  }
  EXPECT_TRUE(requested("VL_HTTPS_TEST_PLAIN_LOG").empty());

  // Five, relative and absolute: followed to the record.
  auto answer = httpGet(trusted + "/hop/2", options());
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(std::string(answer->body.begin(), answer->body.end()), "{\"version\":\"9.9.9\"}");
}

TEST(WinHttpsGet, BodiesOverTheirBoundAreRefusedAndLeaveNoFile) {
  const std::uint64_t bound = 256 * 1024;
  HttpGetOptions o = options();
  o.maxBodyBytes = bound;
  for (const char* path : {"/over", "/over-chunked"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(failedDownload(env("VL_HTTPS_TEST_TRUSTED") + path, o), httpTooLargeText(bound));
  }
  TempDir dir;
  o.toFile = dir.path / "package.bin";
  auto answer = httpGet(env("VL_HTTPS_TEST_TRUSTED") + "/at-bound", o);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer->bodyBytes, bound);
  EXPECT_EQ(fs::file_size(*o.toFile), bound);
}

// The system's text for a wait that ran out: WinHTTP's own code on Windows; Wine hands on
// the socket's.
const auto kStalled = ::testing::AnyOf(veluna::platform::win::httpErrorText(ERROR_WINHTTP_TIMEOUT),
                                       veluna::platform::win::httpErrorText(WSAETIMEDOUT));

// Small real limits: a byte every 200 ms meets only the total one, 4 KiB and then silence
// (the server hangs up after 30 s) only the stall one. A server that takes the request and
// sends nothing, not even the answer's head, meets whichever is shorter.
TEST(WinHttpsGet, TheTotalAndTheStallLimitEndARequest) {
  struct Case {
    const char* path;
    std::chrono::seconds total, stall;
    ::testing::Matcher<std::string> error;
    bool bodyBegan;
  };
  const Case cases[] = {
      {"/trickle", std::chrono::seconds(2), std::chrono::seconds(30), httpTimedOutText(std::chrono::seconds(2)), true},
      {"/silent", std::chrono::seconds(30), std::chrono::seconds(1), kStalled, true},
      {"/mute", std::chrono::seconds(1), std::chrono::seconds(20), httpTimedOutText(std::chrono::seconds(1)), false},
      {"/mute", std::chrono::seconds(20), std::chrono::seconds(1), kStalled, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + ", total " + std::to_string(c.total.count()) + " s");
    HttpGetOptions o = options();
    o.totalTimeout = c.total;
    o.stallTimeout = c.stall;
    std::uint64_t received = 0;
    o.onChunk = [&](std::size_t chunk, std::optional<std::uint64_t>) { received += chunk; };
    EXPECT_THAT(failedDownload(env("VL_HTTPS_TEST_TRUSTED") + c.path, o), c.error);
    EXPECT_EQ(received > 0, c.bodyBegan);
  }
}

// Both are refused before anything is sent.
TEST(WinHttpsGet, AnExistingFileAndAnExtraAuthorityAreRefused) {
  TempDir dir;
  const fs::path existing = dir.path / "package.bin";
  std::ofstream(existing, std::ios::binary) << "mine";
  const std::size_t before = requested("VL_HTTPS_TEST_TRUSTED_LOG").size();

  HttpGetOptions o = options();
  o.toFile = existing;
  auto answer = httpGet(env("VL_HTTPS_TEST_TRUSTED") + "/package.bin", o);
  ASSERT_FALSE(answer.ok());
  EXPECT_THAT(answer.error(), HasSubstr("Could not write the download"));
  EXPECT_EQ(readAll(existing), "mine");

  o = options();
  o.caFile = env("VL_HTTPS_TEST_CA");
  o.toFile = dir.path / "other.bin";
  answer = httpGet(env("VL_HTTPS_TEST_TRUSTED") + "/package.bin", o);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "Extra certificate authorities are not supported by the Windows HTTP client");
  EXPECT_FALSE(fs::exists(*o.toFile));

  EXPECT_EQ(requested("VL_HTTPS_TEST_TRUSTED_LOG").size(), before);
}

// The server hangs up after 4 KiB of the 100 KiB it announced: no success, and no file.
TEST(WinHttpsGet, AnAnswerCutShortOfItsLengthIsAFailure) {
  EXPECT_EQ(failedDownload(env("VL_HTTPS_TEST_TRUSTED") + "/cut"),
            "The connection closed after 4096 of the 102400 bytes announced");
}

// The self-update's own download, with its stall limit at a second instead of the minute.
TEST(WinHttpsGet, TheUpdateDownloadEndsAtItsStallLimitAndLeavesNothing) {
  TempDir work;
  UpdateSettings s;
  ASSERT_EQ(s.downloadStall, std::chrono::seconds(60));
  s.downloadStall = std::chrono::seconds(1);
  s.endpoints = {env("VL_HTTPS_TEST_TRUSTED") + "/silent-release"};
  s.productName = "VE-LUNA";
  s.currentVersion = "1.0.0";
  s.target = "windows";
  s.connectTimeout = std::chrono::seconds(20);
  s.workRoot = work.path;
  std::vector<std::string> errors;
  int progress = 0;
  bool exited = false;
  runUpdateCheck(
      s, [](const std::string&, const std::string&) { return true; },
      [&](const UpdaterEvent& e) {
        if (auto* err = std::get_if<UpdateError>(&e)) errors.push_back(err->message);
        progress += std::holds_alternative<DownloadProgress>(e);
      },
      [&] { exited = true; });
  EXPECT_THAT(errors, ElementsAre(kStalled));
  EXPECT_GE(progress, 1);
  EXPECT_FALSE(exited);
  EXPECT_TRUE(fs::is_empty(work.path));
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new TrustTestAuthority);
  return RUN_ALL_TESTS();
}
