// The page server counts the requests of a window's own page loads, those that carry its mark,
// for that window and nothing else: not a browser tab on the same address, another window's mark,
// a wrong or doubled mark, a request the Host check turns away. Every request is answered as
// before, mark or none.

#include <cctype>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/server_fixture.hpp"

namespace {

using server_test::HttpRequest;
using server_test::ServerFixture;

constexpr std::string_view kStartPage = "<!doctype html><title>start</title>";

// The mark with its last digit changed.
std::string other_mark(std::string mark) {
  mark.back() = mark.back() == '0' ? '1' : '0';
  return mark;
}

struct Case {
  const char* name;
  // The request's headers; "MARK" stands for the main window's mark (with what follows it),
  // "RECOVERY" for another window's, "OTHER" for one of no window.
  std::vector<std::pair<std::string, std::string>> headers;
  bool counted;
  unsigned status = 200;
  std::optional<std::string> host{};
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class OwnLoadCount : public testing::TestWithParam<Case> {};

TEST_P(OwnLoadCount, CountsOnlyTheWindowsOwnLoads) {
  ServerFixture server;
  server.put("index.html", kStartPage);
  const std::string mark = server.own_loads().mark("main");
  HttpRequest request;
  request.target = "/index.html";
  request.host = GetParam().host;
  for (const auto& [name, value] : GetParam().headers)
    request.headers.emplace_back(name, value.starts_with("MARK") ? mark + value.substr(4)
                                       : value == "OTHER"        ? other_mark(mark)
                                       : value == "RECOVERY" ? server.own_loads().mark("recovery")
                                                             : value);
  const auto before = server.own_loads().taken("main");
  const auto reply = server.send(request);
  EXPECT_EQ(reply.status, GetParam().status);
  if (reply.status == 200) {
    EXPECT_EQ(reply.body, kStartPage);
  }
  EXPECT_EQ(server.own_loads().taken("main") - before, GetParam().counted ? 1u : 0u);
}

const Case kCases[] = {
    {"the window's load", {{"X-Desktop-Load", "MARK"}}, true},
    {"the header's name in any case", {{"x-DESKTOP-load", "MARK"}}, true},
    {"a browser tab on the same address", {}, false},
    {"another mark", {{"X-Desktop-Load", "OTHER"}}, false},
    {"another window's mark", {{"X-Desktop-Load", "RECOVERY"}}, false},
    {"the mark with more after it", {{"X-Desktop-Load", "MARK0"}}, false},
    {"an empty mark", {{"X-Desktop-Load", ""}}, false},
    {"the mark twice", {{"X-Desktop-Load", "MARK"}, {"X-Desktop-Load", "MARK"}}, false},
    {"the mark and another", {{"X-Desktop-Load", "OTHER"}, {"X-Desktop-Load", "MARK"}}, false},
    {"the mark with a host not ours", {{"X-Desktop-Load", "MARK"}}, false, 403, "example.com"},
};

INSTANTIATE_TEST_SUITE_P(Requests, OwnLoadCount, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                           std::string name;
                           for (const char* c = info.param.name; *c != '\0'; ++c)
                             name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           return name;
                         });

}  // namespace
