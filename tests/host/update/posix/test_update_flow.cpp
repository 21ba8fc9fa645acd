// The whole update check against a local release server: what is offered, what is
// refused, and what happens on each answer of the dialog.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "update/UpdateTestSupport.h"
#include "app/AppContext.h"
#include "app/Url.h"
#include "update/HttpGet.h"
#include "update/Minisign.h"
#include "update/ReleaseRecord.h"
#include "update/Updater.h"

namespace veluna::update {
namespace {

using namespace ::testing;
using update::testing::KeyPair;
using update::testing::ReleaseServer;
using update::testing::TempDir;
using update::testing::readText;
using update::testing::writeText;
using nlohmann::json;
namespace fs = std::filesystem;

// Runs the real update check from end to end against an HTTPS server on the local machine and
// judges it by what gets out: questions asked, events reported and the request to exit. The
// fixture points the settings at that server, at a throwaway signing key and at an empty work
// folder. A test sets the server's routes, runs the check, then reads the Outcome, the server's
// request log and the work folder. Routes have to be set before the check starts. The fake
// installer is a shell script that writes down its arguments, which shows from outside that it was
// started.
constexpr const char* kGuid = "F252F8EA-9A4C-4E58-9BB7-0184EA326F0C";
// The endpoint's path with target, architecture and current version filled in. It is the key of
// the release route in these tests, so the version here has to equal the one the build reports;
// otherwise the check asks for a path that has no route. The dialog texts expected below repeat
// the same version.
const std::string kCheckPath = std::string("/api/zpr/update/") + kGuid + "/linux/x86_64/2026.24.0+27278842238";

// What one run of the check did as its caller sees it. The callbacks fill it while the check runs,
// with events and questions in the order they came.
struct Outcome {
  std::vector<UpdaterEvent> events;
  std::vector<std::pair<std::string, std::string>> asked;  // title, message
  bool exited = false;

  // Picks the error texts out of the events, in order. get_if gives null for an event of another
  // type, so those are passed over, and a run without errors gives an empty list.
  std::vector<std::string> errors() const {
    std::vector<std::string> out;
    for (auto& e : events)
      if (auto* err = std::get_if<UpdateError>(&e)) out.push_back(err->message);
    return out;
  }
  // Counts the events of one type: holds_alternative adds 1 or 0 for each event.
  template <typename T>
  int count() const {
    int n = 0;
    for (auto& e : events) n += std::holds_alternative<T>(e);
    return n;
  }
};

// The key pairs are shared by the whole suite, while GoogleTest builds a new fixture object for
// each test. Server, folders and settings therefore start fresh, and a test may change settings_
// without putting anything back.
class UpdateFlow : public Test {
 protected:
  // Both pairs live in one folder under different names. The second one plays a signer whose key
  // the settings do not name.
  static void SetUpTestSuite() {
    keys_ = new TempDir;
    key_ = new KeyPair(keys_->path, "release");
    other_ = new KeyPair(keys_->path, "other");
  }
  static void TearDownTestSuite() {
    // The folder goes last because both key pairs were made inside it.
    delete other_;
    delete key_;
    delete keys_;
  }

  // Starts from the build's own defaults and replaces only what ties them to the real release
  // server. What is not replaced, such as the size bounds and the stall limit, keeps its default,
  // and the tests on those limits assert that default first.
  void SetUp() override {
    // Has to come before the endpoint is set, which takes the server's address from base().
    server_ = std::make_unique<ReleaseServer>(site_.path);
    settings_ = defaultUpdateSettings(*app::AppContext::create());
    // Without this authority the client refuses the test server's certificate, as
    // HttpsWithCertificateVerification shows.
    settings_.caFile = update::testing::serverCertificate().string();
    settings_.publicKey = key_->publicKey;
    settings_.appGuid = kGuid;
    settings_.endpoints = {endpointFor(server_->base(), kGuid)};
    // The second argument holds a space on purpose: it must reach the installer as one argument.
    settings_.appArgs = {"--from-test", "two words"};
    // A folder of the test's own, so that anything the updater leaves behind can be seen by
    // workFolderEmpty().
    settings_.workRoot = work_.path;
    settings_.checkTimeout = std::chrono::seconds(20);
  }

  // The fake installer: records its own path and arguments, one per line.
  std::string installerScript() const {
    // The script writes to args.tmp and then renames it. A rename within one folder happens in one
    // step, so whoever waits for args.txt finds the whole list or no file at all. printf repeats
    // its format for each argument, which gives one line each, the script's own path first.
    return "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + (work_.path / "args.tmp").string() + "'\nmv '" +
           (work_.path / "args.tmp").string() + "' '" + (work_.path / "args.txt").string() + "'\n";
  }

  // Publishes a package and a release record pointing at it; returns the record.
  json publish(const std::string& version, const std::string& packageBytes, const std::string& signature) {
    // The server hands out this file under /dl/setup.run. The signature comes in as a separate
    // argument, so a test can publish bytes that differ from the signed ones.
    writeText(site_.path / "setup.run", packageBytes);
    json record = {{"version", version},
                   {"notes", "Faster uploads."},
                   {"pub_date", "2026-07-01T12:00:00Z"},
                   {"platforms",
                    {{"linux-x86_64", {{"url", server_->base() + "/dl/setup.run"}, {"signature", signature}}}}}};
    server_->routes({{kCheckPath, {{"status", 200}, {"body", record.dump()}}},
                     {"/dl/setup.run", {{"status", 200}, {"file", "setup.run"}, {"type", "application/octet-stream"}}}});
    // Returned so that a test can change a field, such as the package address, and serve the
    // result under routes of its own.
    return record;
  }
  // Each call overwrites the same "to-sign" file. That is fine because the result is the
  // signature's text and no longer depends on the file. legacy selects minisign's older form,
  // which signs the bytes themselves instead of their digest.
  std::string signedBy(const KeyPair& k, const std::string& bytes, bool legacy = false) {
    writeText(keys_->path / "to-sign", bytes);
    return k.sign(keys_->path / "to-sign", legacy);
  }

  // Runs the check to its end on the calling thread and collects what it reports. The callbacks
  // hold the local Outcome by reference, so they may be called only until runUpdateCheck returns.
  // Exit only sets a flag, which lets the test process go on.
  Outcome check(bool accept) {
    Outcome o;
    runUpdateCheck(
        settings_,
        [&](const std::string& t, const std::string& m) {
          // Gives the same answer to each question. With accept set, a repeated "Try again?" would
          // get yes every time, so the Debian test brings a list of answers instead.
          o.asked.emplace_back(t, m);
          return accept;
        },
        [&](const UpdaterEvent& e) { o.events.push_back(e); }, [&] { o.exited = true; });
    return o;
  }

  // Looks for the package's path in the server's log, which keeps growing through all checks of
  // one test. Only /dl/setup.run counts: a package served under another path, such as /dl/big, is
  // not noticed here.
  bool downloaded() const {
    for (auto& r : server_->requests())
      if (r["path"] == "/dl/setup.run") return true;
    return false;
  }
  // Means "nothing left over" only while the fake installer has not run, because that script
  // writes args.txt into the same folder.
  bool workFolderEmpty() const { return fs::is_empty(work_.path); }
  std::vector<std::string> installerArgsRecorded() const {
    fs::path out = work_.path / "args.txt";
    // The started installer is a process of its own that the updater does not wait for, so its
    // file may appear after the check has returned. 3000 rounds of 10 ms make a limit of about 30
    // s.
    for (int i = 0; i < 3000 && !fs::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::vector<std::string> lines;
    std::istringstream in(readText(out));
    // One line is one argument, so "two words" comes back as a single entry.
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }

  static TempDir* keys_;
  static KeyPair* key_;
  static KeyPair* other_;
  // Declared before server_, because members are destroyed in reverse order: the server stops
  // first and the folder it serves from is removed after that.
  TempDir site_, work_;
  std::unique_ptr<ReleaseServer> server_;
  UpdateSettings settings_;
};
TempDir* UpdateFlow::keys_ = nullptr;
KeyPair* UpdateFlow::key_ = nullptr;
KeyPair* UpdateFlow::other_ = nullptr;

// Each answer here means "nothing newer". The check has to end with one AlreadyUpToDate event,
// without a question and without an error.
TEST_F(UpdateFlow, AnswersThatOfferNothing) {
  struct Case {
    const char* name;
    json route;
  };
  // Puts url and signature at the top level of the record, without a platforms table. The address
  // is never fetched, since none of these versions is higher than the running one.
  auto record = [](const char* v) {
    return json{{"status", 200}, {"body", json{{"version", v}, {"url", "https://x/p"}, {"signature", "s"}}.dump()}};
  };
  // The last case differs in build metadata alone: ...237 against the running ...238. Its
  // precedence is equal, so the build number decides, and a lower one is not an update.
  const Case cases[] = {
      {"204", {{"status", 204}}},
      {"equal version, build metadata included", record("2026.24.0+27278842238")},
      {"lower patch", record("2026.23.9+27278842238")},
      {"same precedence, earlier build", record("2026.24.0+27278842237")},
  };
  for (const auto& c : cases) {
    server_->routes({{kCheckPath, c.route}});
    // Answers yes, so that an offer made by mistake would go on and show up in more than one of
    // the checks below.
    Outcome o = check(true);
    EXPECT_TRUE(o.asked.empty()) << c.name;
    EXPECT_TRUE(o.errors().empty()) << c.name;
    EXPECT_EQ(o.count<AlreadyUpToDate>(), 1) << c.name;
    EXPECT_FALSE(o.exited) << c.name;
  }
  auto requests = server_->requests();
  // Four cases, four requests: no check asks twice or goes on to fetch a package.
  ASSERT_EQ(requests.size(), std::size(cases));
  // The placeholders filled in, the "+" sent as it is, JSON asked for.
  EXPECT_EQ(requests[0]["path"], kCheckPath);
  EXPECT_EQ(requests[0]["accept"], "application/json");
}

// A record that cannot be used ends the check with one error and no question, even though the
// version it names is higher than the running one.
TEST_F(UpdateFlow, UnusableRecordsEndWithTheirErrors) {
  struct Case {
    json route;
    std::string error;
  };
  // The bodies are, in turn, cut-off JSON, a record without an address, a record without a
  // signature, and a server error. A 500 on the release check ends with the same text as bad JSON,
  // unlike a failed package download, whose error names the status.
  const Case cases[] = {
      {{{"status", 200}, {"body", "{\"version\": \"2026.25.0\", "}}, kInvalidReleaseJson},
      {{{"status", 200}, {"body", R"({"version":"2026.25.0","signature":"s"})"}}, kUrlMissing},
      {{{"status", 200}, {"body", R"({"version":"2026.25.0","url":"https://x/p"})"}}, kSignatureMissing},
      {{{"status", 500}, {"body", "oops"}}, kInvalidReleaseJson},
  };
  for (const auto& c : cases) {
    server_->routes({{kCheckPath, c.route}});
    Outcome o = check(true);
    // ElementsAre with one value also asserts that there is exactly one error.
    EXPECT_THAT(o.errors(), ElementsAre(c.error)) << c.route.dump();
    EXPECT_TRUE(o.asked.empty());
  }
}

TEST_F(UpdateFlow, UnreachableServerIsAnErrorWithTheClientsText) {
  server_.reset();  // nothing listens on that port any more
  Outcome o = check(true);
  ASSERT_EQ(o.errors().size(), 1u);
  // The wording belongs to the HTTP client, so only the address in it is checked.
  EXPECT_THAT(o.errors()[0], HasSubstr("127.0.0.1"));
}

// Declining has to be without effect: no download, nothing in the work folder, no exit and no
// error.
TEST_F(UpdateFlow, HigherPatchIsOfferedAndDeclineChangesNothing) {
  std::string pkg = installerScript();
  // 2026.24.1 is above 2026.24.0 by its patch number, so the build metadata plays no part in this
  // offer.
  publish("2026.24.1+27300000000", pkg, signedBy(*key_, pkg));
  Outcome o = check(false);
  ASSERT_EQ(o.asked.size(), 1u);
  // The blank at the end belongs to the expected title.
  EXPECT_EQ(o.asked[0].first, "A new version of VE-LUNA is available! ");
  EXPECT_EQ(o.asked[0].second,
            "VE-LUNA 2026.24.1+27300000000 is now available -- you have 2026.24.0+27278842238.\n\n"
            "Would you like to install it now?\n\nRelease Notes:\nFaster uploads.");
  // Has to be an ASSERT: the next line takes the first event out of the list, and std::get throws
  // if that event has another type.
  ASSERT_EQ(o.count<UpdateAvailable>(), 1);
  auto& avail = std::get<UpdateAvailable>(o.events[0]);
  EXPECT_EQ(avail.version, "2026.24.1+27300000000");
  EXPECT_EQ(avail.body, "Faster uploads.");
  // The date is passed on as the text from the record, not reformatted.
  EXPECT_EQ(avail.date, "2026-07-01T12:00:00Z");
  EXPECT_TRUE(o.errors().empty());
  EXPECT_FALSE(o.exited);
  EXPECT_FALSE(downloaded());
  EXPECT_TRUE(workFolderEmpty());
  // Nothing is remembered: the next check asks again.
  EXPECT_EQ(check(false).asked.size(), 1u);
}

// The path that leads to an installation, once for each form of signature, with the events, the
// installer's arguments and the folder's permissions checked.
TEST_F(UpdateFlow, AcceptedVerifiedPackageStartsTheInstallerAndExits) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy signature" : "prehashed signature");
    // Clears the first round's args.txt. If it stayed, the wait in installerArgsRecorded() would
    // end at once and the second round would read the first one's arguments.
    fs::remove_all(work_.path);
    fs::create_directory(work_.path);
    std::string pkg = installerScript();
    publish("2026.25.0+1", pkg, signedBy(*key_, pkg, legacy));
    Outcome o = check(true);
    EXPECT_TRUE(o.errors().empty()) << (o.errors().empty() ? "" : o.errors()[0]);
    EXPECT_TRUE(o.exited);
    // The shortest good run has five events: available, pending, one piece of progress,
    // downloaded, installed. The bound also makes the indexes used below valid.
    ASSERT_GE(o.events.size(), 5u);
    EXPECT_TRUE(std::holds_alternative<UpdatePending>(o.events[1]));
    std::uint64_t received = 0;
    for (auto& e : o.events)
      if (auto* p = std::get_if<DownloadProgress>(&e)) {
        // chunkLength is the size of one piece, not a running total, so the pieces have to add up
        // to the package's size. contentLength is the same whole size in each event.
        received += p->chunkLength;
        EXPECT_EQ(p->contentLength, pkg.size());
      }
    EXPECT_EQ(received, pkg.size());
    EXPECT_TRUE(std::holds_alternative<UpdateDownloaded>(o.events[o.events.size() - 2]));
    EXPECT_TRUE(std::holds_alternative<UpdateInstalled>(o.events.back()));

    auto args = installerArgsRecorded();
    ASSERT_FALSE(args.empty());
    // The first line is the script's own path, which shows that the package was started from a new
    // folder below the work root and under the name from its address.
    EXPECT_THAT(args[0], StartsWith((work_.path / "ve-luna-update-").string()));
    EXPECT_THAT(args[0], EndsWith("/setup.run"));
    // The updater's own switches come first and the application's arguments follow /ARGS. "/R"
    // appears twice: once in the fixed beginning "/P /R /NS" and once among the configured
    // arguments "/R /S".
    EXPECT_THAT(std::vector<std::string>(args.begin() + 1, args.end()),
                ElementsAre("/P", "/R", "/NS", "/R", "/S", "/UPDATE", "/ARGS", "--from-test", "two words"));
    // Only the owner may enter the folder (mode 0700). The mask drops bits outside the rwx groups
    // before comparing. The folder still exists here because the installer runs from it.
    EXPECT_EQ(fs::status(fs::path(args[0]).parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  }
  auto requests = server_->requests();
  // The last request is the package download, which asks for raw bytes where the release check
  // asks for JSON.
  EXPECT_EQ(requests.back()["accept"], "application/octet-stream");
}

// The progress window as the update worker sees it: what it was shown, whether it is
// still open, and a Cancel that the test presses once a given status has been shown.
struct FakeWindow {
  struct Shown {
    std::string status;
    std::optional<double> fraction;
  };
  std::string heading;
  std::vector<Shown> shown;
  bool open = false, closed = false;
  // Presses nothing unless a test replaces it. It is asked after each status, and one yes is
  // enough.
  std::function<bool(const Shown&)> cancelAt = [](const Shown&) { return false; };
  // Stays set once pressed, as the updater may ask for it several times and at moments of its own
  // choosing.
  bool cancelled = false;

  // Makes the function that the updater calls to open its window. Each View writes back into this
  // object, so the test can still read what was shown after the View itself is destroyed.
  ShowProgressFn opener() {
    struct View final : ProgressView {
      explicit View(FakeWindow& w) : w(w) { w.open = true; }
      // Destroying the view is what closes the window; there is no separate call for it.
      ~View() override {
        w.open = false;
        w.closed = true;
      }
      void show(const std::string& status, std::optional<double> fraction) override {
        EXPECT_TRUE(w.open);
        // Stored before cancelAt is asked, so the predicate judges the status just shown. The
        // updater learns of the cancel at its next call of cancelled().
        w.shown.push_back({status, fraction});
        if (w.cancelAt(w.shown.back())) w.cancelled = true;
      }
      bool cancelled() const override { return w.cancelled; }
      FakeWindow& w;
    };
    return [this](const std::string& h) -> std::unique_ptr<ProgressView> {
      heading = h;
      return std::make_unique<View>(*this);
    };
  }
};

// Ties the window to the events: one step for each piece downloaded, then one step for the
// signature check, and the window gone before the exit callback runs.
TEST_F(UpdateFlow, TheProgressWindowShowsTheDownloadThenTheCheckAndClosesBeforeTheInstaller) {
  // Several chunks: a long comment line after the script.
  std::string pkg = installerScript() + "#" + std::string(1500000, 'x') + "\n";
  publish("2026.25.0+1", pkg, signedBy(*key_, pkg));
  FakeWindow window;
  Outcome o;
  runUpdateCheck(settings_, [](const std::string&, const std::string&) { return true; },
                 [&](const UpdaterEvent& e) { o.events.push_back(e); },
                 [&] {
                   EXPECT_TRUE(window.closed);  // gone before the application ends
                   o.exited = true;
                 },
                 window.opener());
  EXPECT_TRUE(o.errors().empty());
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(window.heading, "Downloading VE-LUNA 2026.25.0+1");
  // At least two download steps and the check step, so that the comparison of neighbours below has
  // something to compare.
  ASSERT_GE(window.shown.size(), 3u);
  // One step per downloaded chunk, rising to the whole, as the events count it.
  const std::size_t downloads = window.shown.size() - 1;
  EXPECT_EQ(static_cast<int>(downloads), o.count<DownloadProgress>());
  // The fractions can be read without asking whether they are set because the server announces the
  // package's length. Each must be larger than the one before; an equal one fails.
  for (std::size_t i = 1; i < downloads; ++i) EXPECT_GT(*window.shown[i].fraction, *window.shown[i - 1].fraction);
  EXPECT_EQ(window.shown[downloads - 1].fraction, 1.0);
  // The package is 1,500,002 bytes plus a short script. It shows as 1.5 because the unit is a
  // million bytes; counted in units of 1024 * 1024 it would be 1.4.
  EXPECT_EQ(window.shown[downloads - 1].status, "1.5 MB of 1.5 MB (100 %)");
  EXPECT_EQ(window.shown.back().status, verifyingStatus());
  // No fraction: the check has no measurable progress to show.
  EXPECT_EQ(window.shown.back().fraction, std::nullopt);
  EXPECT_FALSE(window.open);
}

// A cancel is its own outcome, neither an error nor an installation. It has to work while bytes
// arrive and also after the last one, while the signature is checked.
TEST_F(UpdateFlow, CancelKeepsTheRunningVersionAndLeavesNoFile) {
  // Large enough to arrive in several pieces; with a single piece, stopping at the first one would
  // prove nothing.
  std::string pkg = installerScript() + "#" + std::string(3000000, 'x') + "\n";
  publish("2026.25.0+1", pkg, signedBy(*key_, pkg));
  const struct {
    const char* when;
    std::function<bool(const FakeWindow::Shown&)> at;
    bool stopsDownload;
  } cases[] = {
      {"at the first chunk", [](const FakeWindow::Shown&) { return true; }, true},
      {"during the check", [](const FakeWindow::Shown& s) { return s.status == verifyingStatus(); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.when);
    FakeWindow window;
    window.cancelAt = c.at;
    Outcome o;
    runUpdateCheck(settings_, [](const std::string&, const std::string&) { return true; },
                   [&](const UpdaterEvent& e) { o.events.push_back(e); }, [&] { o.exited = true; }, window.opener());
    EXPECT_EQ(o.count<UpdateCancelled>(), 1);
    EXPECT_THAT(o.errors(), IsEmpty());
    EXPECT_EQ(o.count<UpdateInstalled>(), 0);
    EXPECT_FALSE(o.exited);
    EXPECT_TRUE(workFolderEmpty());
    // Shows that the installer was not started by the time the check returned, apart from the
    // folder being empty.
    EXPECT_FALSE(fs::exists(work_.path / "args.txt"));
    EXPECT_TRUE(window.closed);
    if (c.stopsDownload) {
      EXPECT_EQ(o.count<DownloadProgress>(), 1);  // the download ends at the chunk shown
      EXPECT_EQ(o.count<UpdateDownloaded>(), 0);
    }
  }
}

// Whatever is wrong with the signature, the result has to be one error, no installer, no exit, and
// the downloaded file removed.
TEST_F(UpdateFlow, UnverifiedPackagesAreNeverRunAndLeaveNothing) {
  std::string pkg = installerScript();
  struct Case {
    const char* name;
    std::string served;
    std::string signature;
    std::string error;
  };
  // A minisign signature carries the id of its key, so a foreign key gets its own error. In the
  // other two cases the key is right and the bytes differ from the signed ones, in the legacy case
  // by a single added blank.
  const Case cases[] = {
      {"signed with another key", pkg, signedBy(*other_, pkg), kWrongKey},
      {"tampered after signing", pkg + "\ntouch /tmp/owned\n", signedBy(*key_, pkg), kSignatureFailed},
      {"legacy, tampered", pkg + " ", signedBy(*key_, pkg, true), kSignatureFailed},
  };
  for (const auto& c : cases) {
    publish("2026.25.0", c.served, c.signature);
    Outcome o = check(true);
    EXPECT_THAT(o.errors(), ElementsAre(c.error)) << c.name;
    EXPECT_EQ(o.count<UpdateInstalled>(), 0) << c.name;
    EXPECT_FALSE(o.exited) << c.name;
    EXPECT_TRUE(workFolderEmpty()) << c.name;
  }
}

// The record is good and its signature is real, but its package address leads to a path without a
// route. The server answers 404 there, and the status has to appear in the error.
TEST_F(UpdateFlow, FailedDownloadIsAnError) {
  std::string pkg = installerScript();
  publish("2026.25.0", pkg, signedBy(*key_, pkg));
  json routes = {{kCheckPath, {{"status", 200}, {"body", json{{"version", "2026.25.0"},
                                                              {"url", server_->base() + "/dl/missing"},
                                                              {"signature", signedBy(*key_, pkg)}}
                                                             .dump()}}}};
  // Set after publish(), so that the check path answers with the record that leads nowhere.
  server_->routes(routes);
  Outcome o = check(true);
  EXPECT_THAT(o.errors(), ElementsAre("Download request failed with status: 404"));
  EXPECT_FALSE(o.exited);
  EXPECT_TRUE(workFolderEmpty());
}

TEST_F(UpdateFlow, PreReleaseChannelUsesItsServerWithTheSamePath) {
  // The release server is unreachable; the channel rewrite moves the endpoint.
  TempDir prereleaseSite;
  // A second server with a folder of its own. The configured authority has to vouch for its
  // certificate as well, since settings_.caFile is not changed.
  ReleaseServer prerelease(prereleaseSite.path);
  // Names under .invalid are reserved and never resolve, so a request that ignored the rewrite
  // would end in an error.
  settings_.endpoints = {endpointFor("https://releases.ve-luna.invalid", kGuid)};
  settings_.prereleaseBaseUrl = prerelease.base();
  // Replaces the origin of the address and keeps the path with its placeholders, which is why the
  // second server sees the same kCheckPath.
  auto moved = app::rewriteEndpointOrigin(settings_.endpoints[0], settings_.prereleaseBaseUrl);
  ASSERT_TRUE(moved) << moved.error();
  settings_.endpoints[0] = *moved;
  prerelease.routes({{kCheckPath, {{"status", 204}}}});
  Outcome o = check(true);
  // The text after << is evaluated only when the expectation fails, so errors()[0] is not read
  // from an empty list.
  EXPECT_TRUE(o.errors().empty()) << o.errors()[0];
  auto requests = prerelease.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["path"], kCheckPath);
}

// Three answers to the question of whom the client talks to: an unknown certificate, a known one,
// and no TLS at all.
TEST_F(UpdateFlow, HttpsWithCertificateVerification) {
  server_->routes({{kCheckPath, {{"status", 204}}}});

  // A certificate nobody vouches for is refused...
  settings_.caFile.reset();
  Outcome refused = check(true);
  ASSERT_EQ(refused.errors().size(), 1u);
  EXPECT_THAT(refused.errors()[0], HasSubstr("certificate"));

  // ...and accepted once its authority is the configured one.
  settings_.caFile = server_->cert().string();
  Outcome ok = check(true);
  EXPECT_TRUE(ok.errors().empty()) << ok.errors()[0];
  EXPECT_EQ(ok.count<AlreadyUpToDate>(), 1);

  // Plain http is not even asked.
  TempDir plainSite;
  ReleaseServer plain(plainSite.path, /*tls=*/false);
  // The address is refused before a connection is made: the error carries the complete address
  // with its placeholders filled in, and the plain server's log stays empty.
  settings_.endpoints = {endpointFor(plain.base(), kGuid)};
  const std::string address = plain.base() + kCheckPath;
  EXPECT_THAT(check(true).errors(), ElementsAre(httpNotHttpsText(address)));
  EXPECT_TRUE(plain.requests().empty());
}

// The rule against plain http holds for each hop of both requests, the release check and the
// download, and a request may follow five redirects at most.
TEST_F(UpdateFlow, RedirectsAreFollowedOnlyToHttps) {
  TempDir plainSite;
  ReleaseServer plain(plainSite.path, /*tls=*/false);
  std::string pkg = installerScript();
  json record = publish("2026.25.0", pkg, signedBy(*key_, pkg));
  const std::string toPlainRecord = plain.base() + kCheckPath;
  const std::string toPlainPackage = plain.base() + "/dl/setup.run";
  // The plain server would give a valid record and a correctly signed package. A client that
  // followed the redirect would therefore succeed, and the test would notice; the error can only
  // come from the refusal.
  plain.routes({{kCheckPath, {{"status", 200}, {"body", record.dump()}}},
                {"/dl/setup.run", {{"status", 200}, {"body", pkg}}}});
  auto redirect = [](const std::string& to) { return json{{"status", 302}, {"location", to}}; };

  struct Case {
    const char* name;
    json routes;
    std::string error;
  };
  json package = {{"status", 200}, {"file", "setup.run"}, {"type", "application/octet-stream"}};
  json recordToHop = record;
  // Sends the download to the first hop instead of the package itself.
  recordToHop["platforms"]["linux-x86_64"]["url"] = server_->base() + "/hop/1";
  // In the last case the path runs from /hop/1 to /hop/6 and then to the package. That makes six
  // redirects, one over the limit, so the error names 5 and the package is not requested.
  const Case cases[] = {
      {"release check sent to http", {{kCheckPath, redirect(toPlainRecord)}}, httpRedirectNotHttpsText(toPlainRecord)},
      {"download sent to http",
       {{kCheckPath, {{"status", 200}, {"body", recordToHop.dump()}}}, {"/hop/1", redirect(toPlainPackage)}},
       httpRedirectNotHttpsText(toPlainPackage)},
      {"six redirects",
       {{kCheckPath, {{"status", 200}, {"body", recordToHop.dump()}}},
        {"/hop/1", redirect("/hop/2")}, {"/hop/2", redirect("/hop/3")}, {"/hop/3", redirect("/hop/4")},
        {"/hop/4", redirect("/hop/5")}, {"/hop/5", redirect("/hop/6")}, {"/hop/6", redirect("/dl/setup.run")},
        {"/dl/setup.run", package}},
       httpTooManyRedirectsText(5)},
  };
  for (const auto& c : cases) {
    server_->routes(c.routes);
    Outcome o = check(true);
    EXPECT_THAT(o.errors(), ElementsAre(c.error)) << c.name;
    EXPECT_FALSE(o.exited) << c.name;
    EXPECT_EQ(o.count<DownloadProgress>(), 0) << c.name;
    EXPECT_TRUE(workFolderEmpty()) << c.name;
  }
  EXPECT_TRUE(plain.requests().empty());
  EXPECT_FALSE(downloaded());

  // Five redirects, relative and absolute, all on https: followed.
  server_->routes({{kCheckPath, redirect(server_->base() + "/moved")},
                   {"/moved", {{"status", 200}, {"body", recordToHop.dump()}}},
                   {"/hop/1", redirect("/hop/2")}, {"/hop/2", redirect("/hop/3")}, {"/hop/3", redirect("/hop/4")},
                   {"/hop/4", redirect(server_->base() + "/hop/5")}, {"/hop/5", redirect("/dl/setup.run")},
                   {"/dl/setup.run", package}});
  // The limit counts for each request on its own: the release check uses one redirect and the
  // download five, six in total, and the update still goes through.
  Outcome o = check(true);
  EXPECT_TRUE(o.errors().empty()) << o.errors()[0];
  EXPECT_TRUE(o.exited);
}

// Both forms of a record are refused for a plain http package address, and this happens before the
// user is asked.
TEST_F(UpdateFlow, RecordWithAnHttpPackageAddressIsRefused) {
  std::string pkg = installerScript();
  json record = publish("2026.25.0", pkg, signedBy(*key_, pkg));
  const std::string plainUrl = "http://127.0.0.1:" + server_->base().substr(server_->base().rfind(':') + 1) + "/dl/setup.run";
  // Each target is a copy, so changing the address of the first form leaves record as it was. The
  // second form has the plain address at its top level already.
  for (json target : {record, json{{"version", "2026.25.0"}, {"url", plainUrl}, {"signature", signedBy(*key_, pkg)}}}) {
    if (target.contains("platforms")) target["platforms"]["linux-x86_64"]["url"] = plainUrl;
    server_->routes({{kCheckPath, {{"status", 200}, {"body", target.dump()}}}});
    Outcome o = check(true);
    EXPECT_THAT(o.errors(), ElementsAre(httpNotHttpsText(plainUrl)));
    EXPECT_TRUE(o.asked.empty());  // nothing offered that could not be fetched
    EXPECT_FALSE(o.exited);
  }
  EXPECT_FALSE(downloaded());
}

// Both answers have a size bound, and it has to hold whether or not the server says beforehand how
// much it will send.
TEST_F(UpdateFlow, AnswersOverTheirBoundsAreRefusedAndLeaveNoFile) {
  std::string pkg = installerScript();
  publish("2026.25.0", pkg, signedBy(*key_, pkg));
  const std::uint64_t recordLimit = settings_.maxRecordBytes;
  // Pins the defaults, 1,048,576 bytes for a record and 1,073,741,824 for a package, before the
  // package bound is lowered.
  ASSERT_EQ(recordLimit, 1u << 20);
  ASSERT_EQ(settings_.maxPackageBytes, 1u << 30);
  // The package bound is lowered here so that the test moves kilobytes, not a gigabyte.
  settings_.maxPackageBytes = 256 * 1024;
  json smallRecord = {{"version", "2026.25.0"}, {"url", server_->base() + "/dl/big"}, {"signature", signedBy(*key_, pkg)}};
  struct Case {
    const char* name;
    json routes;
    std::string error;
  };
  // Each size is one byte over its bound. An announced length can be refused from the header. With
  // "chunk" no length is given, so the excess shows only by counting the bytes as they arrive.
  const Case cases[] = {
      {"record announced over 1 MiB", {{kCheckPath, {{"status", 200}, {"size", recordLimit + 1}}}},
       httpTooLargeText(recordLimit)},
      {"record over 1 MiB, length not announced",
       {{kCheckPath, {{"status", 200}, {"size", recordLimit + 1}, {"chunk", 64 * 1024}}}}, httpTooLargeText(recordLimit)},
      {"package announced over the bound",
       {{kCheckPath, {{"status", 200}, {"body", smallRecord.dump()}}},
        {"/dl/big", {{"status", 200}, {"size", settings_.maxPackageBytes + 1}}}},
       httpTooLargeText(settings_.maxPackageBytes)},
      {"package over the bound, length not announced",
       {{kCheckPath, {{"status", 200}, {"body", smallRecord.dump()}}},
        {"/dl/big", {{"status", 200}, {"size", settings_.maxPackageBytes + 1}, {"chunk", 4096}}}},
       httpTooLargeText(settings_.maxPackageBytes)},
  };
  for (const auto& c : cases) {
    server_->routes(c.routes);
    Outcome o = check(true);
    EXPECT_THAT(o.errors(), ElementsAre(c.error)) << c.name;
    EXPECT_FALSE(o.exited) << c.name;
    EXPECT_TRUE(workFolderEmpty()) << c.name;
  }
  // Exactly at the bound is still accepted (and then fails its signature, being x's).
  server_->routes({{kCheckPath, {{"status", 200}, {"body", smallRecord.dump()}}},
                   {"/dl/big", {{"status", 200}, {"size", settings_.maxPackageBytes}, {"chunk", 4096}}}});
  // The signature error is the proof wanted here: all 262,144 bytes got past the size check and
  // reached the signature check.
  EXPECT_THAT(check(true).errors(), ElementsAre(kSignatureFailed));
  EXPECT_TRUE(workFolderEmpty());
}

TEST_F(UpdateFlow, ReleaseCheckHasATotalTimeLimit) {
  // Data keeps coming, a byte every 200 ms, or the server holds the request and sends not
  // even the answer's head for 30 s: only the total limit can end either.
  settings_.checkTimeout = std::chrono::seconds(2);
  // At 0.2 s a byte, about ten bytes arrive within the 2 s, so a limit that starts anew with each
  // byte would never end the check.
  for (const json& route : {json{{"status", 200}, {"trickle", 0.2}}, json{{"mute", 30}}}) {
    SCOPED_TRACE(route.dump());
    server_->routes({{kCheckPath, route}});
    Outcome o = check(true);
    // The text names the configured limit, which tells this end apart from a connection that the
    // server closed.
    EXPECT_THAT(o.errors(), ElementsAre(httpTimedOutText(std::chrono::seconds(2))));
  }
}

// The download has no total limit here but one on silence, which has to hold in the middle of the
// body and before the first header alike.
TEST_F(UpdateFlow, DownloadThatFallsSilentEndsAtItsStallLimit) {
  ASSERT_EQ(settings_.downloadStall, std::chrono::seconds(60));
  // A second here instead of the minute: the server sends 4 KiB of the announced 100 KiB
  // and then nothing, or holds the request without an answer's head, and hangs up only
  // after 30 s, which would end the download with another text.
  settings_.downloadStall = std::chrono::seconds(1);
  std::string pkg = installerScript();
  json record = {{"version", "2026.25.0"}, {"url", server_->base() + "/dl/silent"}, {"signature", signedBy(*key_, pkg)}};
  struct Case {
    json route;
    bool bodyBegan;
  };
  // The first route sends 4096 of 102,400 bytes, so progress is reported at least once. The second
  // sends nothing, so there must be no progress at all.
  const Case cases[] = {
      {{{"status", 200}, {"size", 100 * 1024}, {"stall", 4096}}, true},
      {{{"mute", 30}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route.dump());
    server_->routes({{kCheckPath, {{"status", 200}, {"body", record.dump()}}}, {"/dl/silent", c.route}});
    Outcome o = check(true);
    ASSERT_THAT(o.errors(), ElementsAre(HasSubstr("too slow")));  // the client's own text
    EXPECT_EQ(o.count<DownloadProgress>() >= 1, c.bodyBegan);
    EXPECT_EQ(o.count<UpdateDownloaded>(), 0);
    EXPECT_FALSE(o.exited);
    // The part that did arrive is removed as well.
    EXPECT_TRUE(workFolderEmpty());
  }
}

TEST_F(UpdateFlow, PackageInManySmallChunksIsVerifiedFromItsFile) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy signature" : "prehashed signature");
    // Again keeps the second round from reading the first round's args.txt.
    fs::remove_all(work_.path);
    fs::create_directory(work_.path);
    // A script followed by 300 KB of comment lines, sent 1000 bytes at a time.
    std::string pkg = installerScript();
    // Each line is 2 + 96 + 1 = 99 bytes, so 3000 lines add 297,000 bytes. That makes about 300
    // pieces on the wire; the test asks for only 30 progress events because the client may join
    // pieces.
    for (int i = 0; i < 3000; ++i) pkg += "# " + std::string(96, 'a' + i % 26) + "\n";
    json record = publish("2026.25.0", pkg, signedBy(*key_, pkg, legacy));
    server_->routes({{kCheckPath, {{"status", 200}, {"body", record.dump()}}},
                     {"/dl/setup.run", {{"status", 200}, {"file", "setup.run"}, {"chunk", 1000}}}});
    Outcome o = check(true);
    EXPECT_TRUE(o.errors().empty()) << o.errors()[0];
    EXPECT_GE(o.count<DownloadProgress>(), 30);
    EXPECT_TRUE(o.exited);
    auto args = installerArgsRecorded();
    ASSERT_FALSE(args.empty());
    EXPECT_EQ(readText(args[0]), pkg);  // the installer that ran is the file that was verified
  }
}

// Our Linux release is a Debian package: verified as any package, then installed by the
// package installer (pkexec asking for the password, or apt-get itself as root) and waited
// for. A refused password keeps this version running and the user is asked whether to try
// again; a failed installation is an error; neither exits.
TEST_F(UpdateFlow, DebianPackageGoesToThePackageInstaller) {
  TempDir tools;
  const fs::path calls = tools.path / "calls.txt";
  // Writes one such script. It appends, because both tools and repeated runs share one file, and
  // it ends each run with a line "--" so that runs can be told apart.
  auto standIn = [&](const std::string& name, int exitStatus) {
    const fs::path p = tools.path / name;
    writeText(p, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" '--' >> '" + calls.string() + "'\nexit " +
                     std::to_string(exitStatus) + "\n");
    // Without the execute permission the updater could not start the script.
    fs::permissions(p, fs::perms::owner_all);
    return p.string();
  };
  // The start of a Debian package: the ar archive mark and its first member, then filler. The
  // address ends in setup.run, so the package is recognised by these bytes and not by its name.
  const std::string deb = std::string("!<arch>\ndebian-binary   0           0     0     100644  4         `\n2.0\n") +
                          std::string(300, 'd');
  struct Case {
    const char* name;
    bool asRoot;
    int pkexecStatus, aptStatus;
    std::vector<bool> answers;  // the offer, then each "try again?"
    int runs;                   // installer starts
    std::string error;          // none: installed and exited
  };
  // pkexec exits with 126 when its dialog is dismissed and 127 when permission is not given; both
  // lead to the question whether to try again. In the third case the offer and the first "Try
  // again?" get yes and the second gets no, which makes three questions and two runs. The fake
  // pkexec does not call apt-get, so aptStatus matters only as root.
  const Case cases[] = {
      {"as root: apt-get itself", true, 0, 0, {true}, 1, ""},
      {"as a user: through pkexec", false, 0, 0, {true}, 1, ""},
      {"password dialog dismissed, tried again, then given up", false, 126, 0, {true, true, false}, 2, kInstallRefusedText},
      {"not authorised", false, 127, 0, {true, false}, 1, kInstallRefusedText},
      {"apt-get fails", true, 0, 100, {true}, 1, "The package installer failed with exit status 100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts the list of calls afresh, so the count below belongs to this case alone.
    fs::remove(calls);
    settings_.packageInstaller = {standIn("pkexec", c.pkexecStatus), standIn("apt-get", c.aptStatus), c.asRoot};
    publish("2026.25.0+1", deb, signedBy(*key_, deb));
    Outcome o;
    std::size_t asked = 0;
    runUpdateCheck(
        settings_,
        [&](const std::string& t, const std::string& m) {
          o.asked.emplace_back(t, m);
          // A question beyond the list is answered no, which ends the run; the comparison of the
          // number of questions below then reports it. The bound is tested before the list is
          // read.
          return asked < c.answers.size() && c.answers[asked++];
        },
        [&](const UpdaterEvent& e) { o.events.push_back(e); }, [&] { o.exited = true; });

    // Begins with one empty run, and each "--" opens the next, so an empty one is left at the end
    // and dropped. Two calls give three entries and then two.
    std::vector<std::vector<std::string>> runs(1);
    std::istringstream in(readText(calls));
    for (std::string l; std::getline(in, l);) {
      if (l == "--") runs.emplace_back();
      else runs.back().push_back(l);
    }
    runs.pop_back();
    ASSERT_EQ(runs.size(), static_cast<std::size_t>(c.runs));
    const std::vector<std::string>& run = runs[0];
    // Five is the length of the direct apt-get call, program included, and pkexec adds one in
    // front.
    ASSERT_GE(run.size(), 5u);
    const fs::path installed = run.back();
    EXPECT_THAT(installed.string(), StartsWith((work_.path / "ve-luna-update-").string()));
    EXPECT_EQ(installed.filename(), "setup.run.deb");  // apt-get takes a file only by its ending
    // The script's own path comes first in its record, so the comparison covers the program as
    // well as its arguments. As a user, the same command is handed to pkexec.
    std::vector<std::string> want = {settings_.packageInstaller.aptGet, "install", "-y", "--no-remove", installed.string()};
    if (!c.asRoot) want.insert(want.begin(), settings_.packageInstaller.pkexec);
    EXPECT_EQ(run, want);

    EXPECT_EQ(o.asked.size(), c.answers.size());
    if (c.error.empty()) {
      EXPECT_TRUE(o.errors().empty()) << o.errors()[0];
      EXPECT_TRUE(o.exited);
      EXPECT_EQ(o.count<UpdateInstalled>(), 1);
      EXPECT_TRUE(workFolderEmpty());  // installed, the package and its folder are gone
      continue;
    }
    EXPECT_TRUE(workFolderEmpty());
    EXPECT_THAT(o.errors(), ElementsAre(c.error));
    EXPECT_FALSE(o.exited);
    EXPECT_EQ(o.count<UpdateInstalled>(), 0);
    if (c.error == kInstallRefusedText) {
      // The offer is question 0, so the retry question at index 1 needs at least two entries.
      ASSERT_GE(o.asked.size(), 2u);
      EXPECT_EQ(o.asked[1].first, "VE-LUNA was not updated");
      EXPECT_EQ(o.asked[1].second,
                "The update to VE-LUNA 2026.25.0+1 was not installed: the password was refused or the request was "
                "cancelled. VE-LUNA 2026.24.0+27278842238 keeps running.\n\nTry again?");
    }
  }
}

// The background start has to report through the same callbacks as the direct call, but from a
// thread of its own.
TEST_F(UpdateFlow, BackgroundStartRunsOnAnotherThread) {
  server_->routes({{kCheckPath, {{"status", 204}}}});
  // worker starts as the id of no thread and gets its value from the event callback.
  std::thread::id caller = std::this_thread::get_id(), worker;
  std::vector<UpdaterEvent> events;
  auto done = startInBackground(
      settings_, [](const std::string&, const std::string&) { return true; },
      [&](const UpdaterEvent& e) {
        worker = std::this_thread::get_id();
        events.push_back(e);
      },
      [] {});
  // Also the point of hand-over: events and worker are written by the other thread and are read
  // here only after the future is ready.
  ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<AlreadyUpToDate>(events[0]));
  EXPECT_NE(worker, caller);
}

}  // namespace
}  // namespace veluna::update
