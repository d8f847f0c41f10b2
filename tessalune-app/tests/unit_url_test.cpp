/*
 * Tests for app::Url and app::RemoteUrlPattern. Each table row is parsed and its parts are
 * compared, and the input text goes into the failure message so that a failing row names itself.
 */
#include "app/url.hpp"

#include <gtest/gtest.h>

namespace {

using app::RemoteUrlPattern;
using app::Url;

TEST(Url, ParsesAndNormalises) {
  struct Case {
    const char* text;
    const char* scheme;
    const char* host;
    std::optional<std::uint16_t> port;
    const char* path;
  };
  // The rows pin the normalisation. Scheme and host come out lower-case, and a port equal to the
  // scheme's default (80 for http, 443 for https) becomes no port. A missing path becomes "/", the
  // query and fragment are cut from the path, and user info before @ is dropped.
  const Case cases[] = {
      {"http://localhost:5190/", "http", "localhost", 5190, "/"},
      {"HTTP://LocalHost:8080/a/b?q=1#f", "http", "localhost", 8080, "/a/b"},
      {"http://localhost", "http", "localhost", std::nullopt, "/"},
      {"http://localhost:80/", "http", "localhost", std::nullopt, "/"},
      {"https://localhost:443/x", "https", "localhost", std::nullopt, "/x"},
      {"http://127.0.0.1:8080/", "http", "127.0.0.1", 8080, "/"},
      {"http://user@localhost:9/", "http", "localhost", 9, "/"},
  };
  for (const auto& c : cases) {
    auto url = Url::parse(c.text);
    ASSERT_TRUE(url.has_value()) << c.text;
    EXPECT_EQ(url->scheme, c.scheme) << c.text;
    EXPECT_EQ(url->host, c.host) << c.text;
    EXPECT_EQ(url->port, c.port) << c.text;
    EXPECT_EQ(url->path, c.path) << c.text;
  }
  auto full = Url::parse("http://localhost:8080/p?q=1#frag");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->query, "q=1");
  EXPECT_EQ(full->fragment, "frag");
}

TEST(Url, RefusesWhatIsNoAbsoluteUrlWithHost) {
  // Each text lacks a scheme, a host or a valid port: 99999 does not fit 16 bits, "8o" is not
  // digits, two texts have an empty host, and a host may not hold a space.
  for (const char* bad :
       {"", "/index.html", "localhost:8080", "mailto:a@b", "http://localhost:99999/",
        "http://localhost:8o/", "http:///x", "http://:80/", "http://local host/"})
    EXPECT_FALSE(Url::parse(bad).has_value()) << bad;
}

TEST(RemoteUrlPattern, LocalhostAnyPortMatchesOnlyPlainHttpLocalhost) {
  auto pattern = RemoteUrlPattern::parse("http://localhost:*");
  ASSERT_TRUE(pattern.has_value());
  struct Case {
    const char* url;
    bool matches;
  };
  // Matching follows the parsed URL, not its text. The host must be localhost whole and the scheme
  // plain http. A longer host, localhost in a query or before @, another scheme or a loopback
  // address fails, while any port, no port, any path and any case pass.
  const Case cases[] = {
      {"http://localhost:8080/index.html", true},
      {"http://localhost:8099/", true},
      {"http://localhost/", true},
      {"http://localhost:1/deep/path?query=1#fragment", true},
      {"http://LOCALHOST:8080/", true},
      {"http://127.0.0.1:8080/", false},
      {"https://localhost:8080/", false},
      {"http://localhost.evil.example:8080/", false},
      {"http://evil.example/?http://localhost:8080/", false},
      {"http://localhost@evil.example/", false},
      {"ws://localhost:8080/", false},
      {"http://[::1]:8080/", false},
      {"not a url", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(pattern->matches(c.url), c.matches) << c.url;
}

TEST(RemoteUrlPattern, ExactPortAndRefusedSyntax) {
  auto exact = RemoteUrlPattern::parse("http://localhost:8080");
  ASSERT_TRUE(exact);
  EXPECT_TRUE(exact->matches("http://localhost:8080/x"));
  EXPECT_FALSE(exact->matches("http://localhost:8081/x"));
  // Refused: no scheme, a path after the port, a wildcard or empty host, and a port that is
  // neither digits nor *.
  for (const char* bad : {"localhost:*", "http://localhost:*/app/*", "http://*:*", "http://:*",
                          "http://localhost:port"})
    EXPECT_FALSE(RemoteUrlPattern::parse(bad).has_value()) << bad;
}

}  // namespace
