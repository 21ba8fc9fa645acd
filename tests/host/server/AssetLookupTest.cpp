#include "server/AssetLookup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/TestBundle.h"
#include "server/HttpRequestParser.h"

using namespace veluna::server;
using namespace veluna::server::testing;

TEST(AssetLookup, RequestTargetsMapToAssetsAndTypes) {
  const TestBundle files = pageBundle();
  const Bundle bundle = files.bundle();
  struct Row {
    std::string target;
    std::string body;         // expected bytes
    std::string contentType;
    std::string notice;       // expected fallback message, "" for none
  };
  const std::string woff = std::string("wOFF\x00\x01\x00\x00", 8) + std::string(64, 'f');
  const Row rows[] = {
      {"/", kShell, "text/html", ""},
      {"", kShell, "text/html", ""},
      {"/index.html", kShell, "text/html", ""},
      {"/?x=1", kShell, "text/html", ""},
      {"/assets/index-S3Dc7L5S.js?v=2&t=%7B", kScript, "text/javascript", ""},
      {"/assets/index-tEPiXJg_.css/", kStyle, "text/css", ""},
      {"/update", kShell, "text/html", "Asset `update` not found; fallback to update.html"},
      {"/control?tab=1", kShell, "text/html", "Asset `control` not found; fallback to control.html"},
      {"/about", "<p>about</p>", "text/html", "Asset `about` not found; fallback to about.html"},
      {"/icons/favicon-32x32.png", kShell, "text/html",
       "Asset `icons/favicon-32x32.png` not found; fallback to icons/favicon-32x32.png.html"},
      {"/assets/lato-latin-400-normal.woff", woff, "application/font-woff", ""},
      {"/assets/material-icons.woff2", "", "application/font-woff", ""},
      // Named .svg: the name decides even though the bytes look like HTML.
      {"/assets/logo.svg", "", "image/svg+xml", ""},
      {"/assets/pixel.png", "", "image/png", ""},
      {"/favicon.ico", "", "image/x-icon", ""},
      {"/archive.zip", "", "application/zip", ""},
      // Plain text is never taken from the bytes; the extension table answers.
      {"/notes.txt", "just some notes\n", "text/plain", ""},
      {"/data.json", "{\"a\":1}", "application/json", ""},
      {"//", kShell, "text/html", "Asset `` not found; fallback to .html"},
  };
  for (const Row& row : rows) {
    std::vector<std::string> notices;
    auto asset = lookupAsset(bundle, row.target, [&](const std::string& n) { notices.push_back(n); });
    ASSERT_TRUE(asset) << row.target;
    if (!row.body.empty()) {
      EXPECT_EQ(asset->body, row.body) << row.target;
    }
    EXPECT_EQ(asset->contentType, row.contentType) << row.target;
    if (row.notice.empty()) {
      EXPECT_TRUE(notices.empty()) << row.target;
    } else {
      EXPECT_THAT(notices, ::testing::ElementsAre(row.notice)) << row.target;
    }
  }
}

TEST(AssetLookup, ExtensionTableWhenNoSignatureDecides) {
  const std::pair<std::string, std::string> rows[] = {
      {"a.css", "text/css"},        {"a.less", "text/css"},          {"a.sass", "text/css"},
      {"a.styl", "text/css"},       {"a.csv", "text/csv"},           {"a.html", "text/html"},
      {"a.ico", "image/vnd.microsoft.icon"}, {"a.js", "text/javascript"}, {"a.mjs", "text/javascript"},
      {"a.json", "application/json"}, {"a.jsonld", "application/ld+json"}, {"a.mp4", "video/mp4"},
      {"a.bin", "application/octet-stream"}, {"a.rtf", "application/rtf"}, {"a.svg", "image/svg+xml"},
      {"a.txt", "text/plain"},      {"a.wasm", "text/html"},         {"noextension", "text/html"},
      {"js", "text/javascript"},    {"dir.v2/file", "text/html"},    {"a.JS", "text/html"},
  };
  for (const auto& [name, type] : rows) EXPECT_EQ(contentTypeFor(name, "plain words"), type) << name;
  // Signatures win over names, except for ".svg".
  EXPECT_EQ(contentTypeFor("a.js", std::string("\x89PNG\r\n\x1a\n", 8)), "image/png");
  EXPECT_EQ(contentTypeFor("a.css", "  <!doctype HTML><html>"), "text/html");
  EXPECT_EQ(contentTypeFor("a.svg", std::string("\x89PNG\r\n\x1a\n", 8)), "image/svg+xml");
  // UTF-16 text must not pass for audio.
  EXPECT_EQ(contentTypeFor("a.txt", std::string("\xff\xfeh\x00i\x00", 6)), "text/plain");
}

TEST(AssetLookup, MissingShellOrCorruptDataGivesNothing) {
  TestBundle noShell;
  noShell.add("/assets/a.js", "x");
  EXPECT_FALSE(lookupAsset(noShell.bundle(), "/", nullptr));
  EXPECT_TRUE(lookupAsset(noShell.bundle(), "/assets/a.js", nullptr));

  TestBundle corrupt;
  corrupt.addRaw("/index.html", {0x1b, 0xff, 0x00, 0x12, 0x34});
  EXPECT_FALSE(lookupAsset(corrupt.bundle(), "/", nullptr));

  auto truncated = brotli(kShell);
  truncated.resize(truncated.size() / 2);
  TestBundle cut;
  cut.addRaw("/index.html", truncated);
  EXPECT_FALSE(lookupAsset(cut.bundle(), "/", nullptr));
}

TEST(AssetLookup, LargeFilesDecompressWhole) {
  std::string big;
  for (int i = 0; big.size() < 600000; ++i) big += std::to_string(i * 7919) + ",";
  TestBundle files;
  files.add("/index.html", kShell).add("/big.js", big);
  auto asset = lookupAsset(files.bundle(), "/big.js", nullptr);
  ASSERT_TRUE(asset);
  EXPECT_EQ(asset->body, big);
}

namespace {
std::vector<HttpRequest> parseAll(HttpRequestParser& p) {
  std::vector<HttpRequest> out;
  while (auto r = p.next()) {
    out.push_back(*r);
    if (r->bad) break;
  }
  return out;
}
}  // namespace

TEST(HttpRequestParser, FramesPipelinedRequestsWithBodies) {
  const std::string stream =
      "GET /a HTTP/1.1\r\nHost: x\r\n\r\n"
      "POST /b?q HTTP/1.1\r\nContent-Length: 11\r\n\r\nhello world"
      "PUT /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5;ext=1\r\nGET /\r\n3\r\nabc\r\n0\r\nX-T: 1\r\n\r\n"
      "BREW /d HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\nzz"
      "HEAD /e HTTP/1.0\r\n\r\n";
  // Whole, and fed one byte at a time: the same requests come out.
  for (bool bytewise : {false, true}) {
    HttpRequestParser p;
    std::vector<HttpRequest> got;
    if (bytewise) {
      for (char c : stream) {
        p.feed(std::string_view(&c, 1));
        for (auto& r : parseAll(p)) got.push_back(r);
      }
    } else {
      p.feed(stream);
      got = parseAll(p);
    }
    ASSERT_EQ(got.size(), 5u) << bytewise;
    EXPECT_EQ(got[0].target, "/a");
    EXPECT_EQ(got[1].method, "POST");
    EXPECT_EQ(got[1].target, "/b?q");
    EXPECT_EQ(got[2].target, "/c");
    EXPECT_EQ(got[3].method, "BREW");
    EXPECT_TRUE(got[3].expectContinue);
    EXPECT_TRUE(got[4].isHead);
    EXPECT_FALSE(got[4].keepAlive);  // HTTP/1.0 without keep-alive
    for (const auto& r : got) EXPECT_FALSE(r.bad);
    EXPECT_EQ(p.buffered(), 0u);
  }
}

TEST(HttpRequestParser, ConnectionHeadersAndTargetForms) {
  struct Row {
    std::string head;
    std::string target;
    bool keepAlive;
  };
  const Row rows[] = {
      {"GET / HTTP/1.1\r\nConnection: close\r\n\r\n", "/", false},
      {"GET / HTTP/1.1\r\nConnection: Upgrade, Close\r\n\r\n", "/", false},
      {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", "/", true},
      {"GET http://localhost:15000/x?y HTTP/1.1\r\n\r\n", "/x?y", true},
      {"GET http://localhost:15000 HTTP/1.1\r\n\r\n", "/", true},
      {"GET /lf-only HTTP/1.1\nHost: x\n\n", "/lf-only", true},
  };
  for (const Row& row : rows) {
    HttpRequestParser p;
    p.feed("\r\n" + row.head);  // a stray empty line before a request is allowed
    auto r = p.next();
    ASSERT_TRUE(r) << row.head;
    EXPECT_FALSE(r->bad) << row.head;
    EXPECT_EQ(r->target, row.target) << row.head;
    EXPECT_EQ(r->keepAlive, row.keepAlive) << row.head;
  }
}

TEST(HttpRequestParser, MalformedRequestsAreBad) {
  const std::string rows[] = {
      "GET\r\n\r\n",
      "GET / HTTP/2.0\r\n\r\n",
      "GET / FOO\r\n\r\n",
      "G(T / HTTP/1.1\r\n\r\n",
      "GET / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n",
      "GET / HTTP/1.1\r\nContent-Length: -1\r\n\r\n",
      "GET / HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n",
      "GET / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n",
      "GET / HTTP/1.1\r\nBad Header: x\r\n\r\n",
      "GET / HTTP/1.1\r\n folded: x\r\n\r\n",
      "GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
      "GET / HTTP/1.1\r\nX: " + std::string(70000, 'a') + "\r\n\r\n",
      "GET /" + std::string(70000, 'a'),  // never-ending head
  };
  for (const std::string& head : rows) {
    HttpRequestParser p;
    p.feed(head);
    auto got = parseAll(p);
    ASSERT_FALSE(got.empty()) << head.substr(0, 60);
    EXPECT_TRUE(got.back().bad) << head.substr(0, 60);
    EXPECT_FALSE(p.next()) << "nothing after a bad request";
  }
}
