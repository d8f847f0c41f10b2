// The page server over a real loopback connection: routes and methods, the headers every answer
// carries, HEAD, path safety, content types, the recovery page, the display font and the Host
// check.
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/server_fixture.hpp"

namespace {

using server_test::HttpReply;
using server_test::HttpRequest;
using server_test::ServerFixture;
using ::testing::StartsWith;

// The start page's body, compared byte for byte wherever a path falls back to index.html.
constexpr std::string_view kIndex = "<!doctype html><title>start</title>";

// Each answer must carry these four headers exactly once with these values, whatever its status.
// The count check catches a header sent twice, which a header lookup alone would not show.
void expect_every_answer_headers(const HttpReply& reply) {
  const std::vector<std::pair<std::string, std::string>> expected{
      {"cross-origin-opener-policy", "same-origin"},
      {"cross-origin-embedder-policy", "require-corp"},
      {"cross-origin-resource-policy", "same-origin"},
      {"cache-control", "no-cache"}};
  for (const auto& [name, value] : expected) {
    EXPECT_EQ(reply.count(name), 1u) << name;
    EXPECT_EQ(reply.header(name), value) << name;
  }
}

// Reads a whole file as raw bytes; a file that cannot be opened gives an empty string.
std::string file_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class PageServer : public ::testing::Test {
 protected:
  // Each file exercises one route rule: extensions mapped to content types, a name in upper case,
  // a file with no extension, a dot file, a nested path, a non-ASCII UTF-8 name and a name with a
  // stray "%".
  void SetUp() override {
    server.put("index.html", kIndex);
    server.put("assets/app.js", "export const app = 1;");
    server.put("assets/mod.mjs", "export {};");
    // The length 4 is needed because the content holds a NUL byte, at which a plain literal would
    // be cut.
    server.put("sim.wasm", std::string_view("\0asm", 4));
    server.put("PAGE.HTML", "<p>upper</p>");
    server.put("fonts/face.otf", "OTTO");
    server.put("favicon.ico", "ico");
    server.put("LICENSE", "text without an extension");
    server.put(".hidden", "dot file");
    server.put("a/b.txt", "b");
    // Stored under raw UTF-8 bytes, so that both the percent-encoded and the raw request below
    // reach the same file.
    server.put("\xC3\xA9t\xC3\xA9.txt", "summer");
    // A "%" followed by letters that are not hex digits, which the server must read as a plain
    // "%".
    server.put("100%zz.txt", "percent");
    // An empty folder: it cannot be read as a file, so a request for it falls back to the start
    // page.
    std::filesystem::create_directories(server.webroot() / "folder");
  }

  // The fixture's argument is the recovery page text, which the server answers at
  // /__quorvane/checking-for-update.html.
  ServerFixture server{"<html>the recovery page</html>"};
};

// One request and the answer it must get; allow stays empty except for the 405 cases, which name
// the methods allowed.
struct RouteCase {
  std::string method;
  std::string target;
  unsigned status;
  std::string content_type;  // empty: none expected
  std::string body;
  std::string allow = {};
};

TEST_F(PageServer, AnswersEveryRouteWithTheHeadersOfEveryAnswer) {
  const std::string index(kIndex);
  // The cases show the rules together: the query is ignored, empty and "." segments collapse, %2F
  // decodes to a separator, %00 makes a path unreadable, any ".." climbing above the webroot is
  // 403 even when encoded, and a path that does not decode to UTF-8 is 400 with a text body.
  const std::vector<RouteCase> cases{
      {"GET", "/", 200, "text/html", index},
      {"GET", "/index.html", 200, "text/html", index},
      {"GET", "/index.html?v=3&x=/..", 200, "text/html", index},
      {"GET", "/assets/app.js", 200, "text/javascript", "export const app = 1;"},
      {"GET", "/assets/mod.mjs", 200, "application/javascript", "export {};"},
      {"GET", "/sim.wasm", 200, "application/wasm", std::string("\0asm", 4)},
      {"GET", "/PAGE.HTML", 200, "text/html", "<p>upper</p>"},
      {"GET", "/fonts/face.otf", 200, "application/font-sfnt", "OTTO"},
      {"GET", "/favicon.ico", 200, "image/x-icon", "ico"},
      {"GET", "/LICENSE", 200, "application/octet-stream", "text without an extension"},
      {"GET", "/.hidden", 200, "application/octet-stream", "dot file"},
      {"GET", "//a/b.txt", 200, "text/plain", "b"},
      {"GET", "/a/./b.txt", 200, "text/plain", "b"},
      {"GET", "/a%2Fb.txt", 200, "text/plain", "b"},
      {"GET", "/%C3%A9t%C3%A9.txt", 200, "text/plain", "summer"},
      {"GET", "/\xC3\xA9t\xC3\xA9.txt", 200, "text/plain", "summer"},
      // A "%" that starts no escape is a plain "%".
      {"GET", "/100%zz.txt", 200, "text/plain", "percent"},
      {"GET", "/100%25zz.txt", 200, "text/plain", "percent"},
      // What cannot be read gets the start page: client-side routes, folders, a NUL in the path.
      {"GET", "/designs/42/chart", 200, "text/html", index},
      {"GET", "/folder", 200, "text/html", index},
      {"GET", "/index.html%00.js", 200, "text/html", index},
      {"GET", "/a/b.txt%00", 200, "text/html", index},
      // Leaving the webroot, plain or percent-encoded.
      {"GET", "/../index.html", 403, "", ""},
      {"GET", "/a/../../index.html", 403, "", ""},
      {"GET", "/%2e%2e/index.html", 403, "", ""},
      {"GET", "/a%2F..%2F..%2Findex.html", 403, "", ""},
      {"GET", "/a/%2E%2E", 403, "", ""},
      {"GET", "/%FF.txt", 400, "text/plain; charset=utf-8",
       "Invalid URL: the path is not UTF-8 once percent-decoded"},
      {"GET", "/%C0%AF", 400, "text/plain; charset=utf-8",
       "Invalid URL: the path is not UTF-8 once percent-decoded"},
      {"GET", "/__quorvane/checking-for-update.html", 200, "text/html; charset=utf-8",
       "<html>the recovery page</html>"},
      {"POST", "/index.html", 405, "", "", "GET,HEAD"},
      {"POST", "/", 405, "", "", "GET,HEAD"},
      {"DELETE", "/__quorvane/veduru-display-bold.woff2", 405, "", "", "GET,HEAD"},
      {"GET", "/save-file", 405, "", "", "POST"},
      {"HEAD", "/save-file", 405, "", "", "POST"},
      {"PUT", "/save-file", 405, "", "", "POST"},
      {"GET", "*", 404, "", ""},
  };
  for (const RouteCase& c : cases) {
    // SCOPED_TRACE adds the method and target to each failure reported inside this loop.
    SCOPED_TRACE(c.method + " " + c.target);
    HttpRequest request;
    request.method = c.method;
    request.target = c.target;
    const HttpReply reply = server.send(request);
    EXPECT_EQ(reply.status, c.status);
    // The count tells a missing content-type from one sent empty, which the value check alone
    // cannot do.
    EXPECT_EQ(reply.count("content-type"), c.content_type.empty() ? 0u : 1u);
    EXPECT_EQ(reply.header("content-type"), c.content_type);
    EXPECT_EQ(reply.body, c.body);
    // An absent header reads as an empty string, so every case that is not a 405 also checks that
    // no Allow header is sent.
    EXPECT_EQ(reply.header("allow"), c.allow);
    expect_every_answer_headers(reply);
  }
}

TEST_F(PageServer, WithoutTheStartPageWhatCannotBeReadIsNotFound) {
  // With index.html gone, every fallback becomes a 404 with an empty body, while real files are
  // still served.
  std::filesystem::remove(server.webroot() / "index.html");
  for (const std::string target : {"/", "/index.html", "/designs/42", "/folder"}) {
    const HttpReply reply = server.get(target);
    EXPECT_EQ(reply.status, 404u) << target;
    EXPECT_EQ(reply.body, "") << target;
    expect_every_answer_headers(reply);
  }
  EXPECT_EQ(server.get("/a/b.txt").status, 200u);
}

// No file thread waits on a FIFO for a writer: it is answered as a folder is, however often.
TEST_F(PageServer, AFifoIsAnsweredWithTheStartPageWithoutWaiting) {
  // Opening a FIFO for reading blocks until a writer comes, and none ever does here, so getting
  // any answer shows that no request thread waited on it.
  ASSERT_EQ(::mkfifo((server.webroot() / "pipe.js").c_str(), 0600), 0);
  for (int i = 0; i < 6; ++i) {  // more than the server's file threads
    const HttpReply reply = server.get("/pipe.js");
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.body, kIndex);
  }
  // An ordinary file is still served after the FIFO requests, so no file thread is left stuck.
  EXPECT_EQ(server.get("/a/b.txt").body, "b");
}

TEST_F(PageServer, ChangedFilesShowInTheNextAnswer) {
  EXPECT_EQ(server.get("/a/b.txt").body, "b");
  // put overwrites the file in place, and the very next answer carries the new content, so no
  // stale copy is served.
  server.put("a/b.txt", "changed");
  EXPECT_EQ(server.get("/a/b.txt").body, "changed");
}

TEST_F(PageServer, HeadAnswersTheHeadersOfGetWithoutABody) {
  // HEAD and GET back to back on one connection: a body sent after the HEAD answer would be read
  // as the start of the next answer.
  const std::string host = fmt::format("Host: localhost:{}\r\n", server.port());
  const std::string raw = "HEAD / HTTP/1.1\r\n" + host + "\r\n" +
                          "HEAD /__quorvane/veduru-display-bold.woff2 HTTP/1.1\r\n" + host +
                          "\r\n" + "GET /a/b.txt HTTP/1.1\r\n" + host + "\r\n";
  // One flag per request in raw, true for the two HEADs and false for the GET, in the order they
  // are sent.
  const auto replies = server_test::exchange_sequence(server.port(), raw, {true, true, false});
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0].status, 200u);
  // content-length still gives the size of the body a GET would carry, although none is sent.
  EXPECT_EQ(replies[0].header("content-length"), std::to_string(kIndex.size()));
  EXPECT_EQ(replies[0].header("content-type"), "text/html");
  expect_every_answer_headers(replies[0]);
  // The font answer's length must match the font file on disk.
  EXPECT_EQ(replies[1].header("content-length"),
            std::to_string(file_bytes(TESSALUNE_DISPLAY_FONT_FILE).size()));
  // The GET after two HEADs is read cleanly with body "b", which shows that no body bytes followed
  // either HEAD answer.
  EXPECT_EQ(replies[2].status, 200u);
  EXPECT_EQ(replies[2].body, "b");
}

TEST_F(PageServer, ServesTheDisplayFontFromTheProgram) {
  const HttpReply reply = server.get("/__quorvane/veduru-display-bold.woff2");
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.header("content-type"), "font/woff2");
  EXPECT_THAT(reply.body, StartsWith("wOF2"));
  // The bytes served equal the font file on disk; "wOF2" is the signature that every WOFF2 file
  // begins with.
  EXPECT_EQ(reply.body, file_bytes(TESSALUNE_DISPLAY_FONT_FILE));
  expect_every_answer_headers(reply);
}

TEST_F(PageServer, AnswersOnlyRequestsNamingThisServer) {
  const unsigned port = server.port();
  struct HostCase {
    std::string host;  // empty: no Host header
    unsigned status;
  };
  const std::vector<HostCase> cases{
      {fmt::format("localhost:{}", port), 200},
      {fmt::format("127.0.0.1:{}", port), 200},
      {fmt::format("[::1]:{}", port), 200},
      {fmt::format("LocalHost:{}", port), 200},
      {fmt::format("attacker.example:{}", port), 403},
      {fmt::format("localhost.attacker.example:{}", port), 403},
      {fmt::format("localhost:{}", port + 1), 403},
      {"localhost", 403},
      {fmt::format("localhost:{}x", port), 403},
      {"", 403},
  };
  for (const HostCase& c : cases) {
    SCOPED_TRACE(c.host);
    HttpRequest request;
    request.target = "/a/b.txt";
    request.host = c.host;
    const HttpReply reply = server.send(request);
    EXPECT_EQ(reply.status, c.status);
    expect_every_answer_headers(reply);
    if (c.status == 403) {
      EXPECT_EQ(reply.body, "");
    }
  }
  // A Host line added through the plain header list, beside the request's own host field, also
  // gets 403 when it names another server.
  HttpRequest twice;
  twice.headers = {{"Host", "attacker.example"}};
  EXPECT_EQ(server.send(twice).status, 403u);
}

// The same port answers the same file through both loopback families.
TEST_F(PageServer, ListensOnBothLoopbackAddresses) {
  HttpRequest request;
  request.target = "/a/b.txt";
  EXPECT_EQ(server_test::exchange(server.port(), request, "::1").body, "b");
  EXPECT_EQ(server_test::exchange(server.port(), request, "127.0.0.1").body, "b");
}

TEST_F(PageServer, AnswersAMalformedRequestWithTheHeadersOfEveryAnswer) {
  // A request line that cannot be parsed still gets the four headers along with its 400.
  const HttpReply reply = server_test::exchange_raw(server.port(), "NOT AN HTTP REQUEST\r\n\r\n");
  EXPECT_EQ(reply.status, 400u);
  expect_every_answer_headers(reply);
}

}  // namespace
