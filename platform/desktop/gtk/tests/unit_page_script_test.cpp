// The page secret's one origin: only an address of http://localhost, with its port written as
// location.origin writes it, names an origin; anything else that merely starts alike names none.

#include <gtest/gtest.h>

#include "gtk_impl.hpp"

namespace desktop::gtk {
namespace {

TEST(PageScriptOrigin, OnlyLocalhostAddressesNameAnOrigin) {
  const struct {
    const char* url;
    const char* origin;
  } cases[] = {
      {"http://localhost:8123/index.html", "http://localhost:8123"},
      {"http://localhost:8123", "http://localhost:8123"},
      {"http://localhost:8123?x=1", "http://localhost:8123"},
      {"http://localhost:08123/", "http://localhost:8123"},
      {"http://localhost:80/index.html", "http://localhost"},
      {"http://localhost/index.html", "http://localhost"},
      {"http://localhost.example.com:8123/", ""},
      {"http://localhost:8123@evil.example/", ""},
      {"http://localhost:8123.evil.example/", ""},
      {"http://localhost:/", ""},
      {"http://localhost:0/", ""},
      {"http://localhost:65536/", ""},
      {"https://localhost:8123/", ""},
      {"http://127.0.0.1:8123/", ""},
      {"app://localhost/index.html", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(localhost_origin(c.url), c.origin) << c.url;
}

TEST(PageScriptOrigin, TheScriptComparesTheWholeOrigin) {
  const std::string script = page_script("0a1b", "http://localhost:8123/index.html");
  EXPECT_NE(script.find(R"(location.origin === "http://localhost:8123")"), std::string::npos);
  EXPECT_NE(script.find(R"("0a1b")"), std::string::npos);
  // Not hex: no secret at all.
  EXPECT_EQ(page_script("0a\"+alert(1)+\"", "http://localhost:8123/").find("alert"),
            std::string::npos);
}

}  // namespace
}  // namespace desktop::gtk
