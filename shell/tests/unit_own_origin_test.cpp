// The served origin: origin serialization and the check every shell command makes first.

#include <gtest/gtest.h>

#include "lib/navigation.hpp"
#include "shell/own_origin.hpp"

namespace shell {
namespace {

// Scheme and host are lowercased, and the default port is dropped (80 for http and ws, 443 for
// https), along with any path, query or fragment. Opaque or unparsable addresses, including app:,
// serialize as "null".
TEST(SerializedOrigin, FollowsTheUrlStandardForTheAddressesPagesHave) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://localhost:8080/index.html", "http://localhost:8080"},
      {"http://localhost:8080/any/path?q=1#part", "http://localhost:8080"},
      {"HTTP://LOCALHOST:8080/x", "http://localhost:8080"},
      {"http://localhost:80/", "http://localhost"},
      {"https://localhost:443/a", "https://localhost"},
      {"https://localhost:8080/", "https://localhost:8080"},
      {"http://127.0.0.1:8080/index.html", "http://127.0.0.1:8080"},
      {"ws://localhost:80/", "ws://localhost"},
      {"about:blank", "null"},
      {"about:srcdoc", "null"},
      {"data:text/html,hi", "null"},
      {"file:///home/a.html", "null"},
      {"app://localhost/index.html", "null"},
      {"not a url", "null"},
  };
  for (const auto& [url, origin] : cases) EXPECT_EQ(serialized_origin(url), origin) << url;
}

// Before set, require refuses every caller. Only the first set takes effect: the second returns
// false and get still answers 8080.
TEST(OwnOrigin, RequireRefusesEveryOtherPageWithItsOrigin) {
  OwnOrigin origin;
  const desktop::CommandCaller own{"http://localhost:8080/index.html", "main", false};
  EXPECT_EQ(origin.require(own).error(), "the app's page address is not set yet");
  ASSERT_TRUE(origin.set("http://localhost:8080"));
  EXPECT_FALSE(origin.set("http://localhost:8081"));
  EXPECT_EQ(origin.get(), "http://localhost:8080");
  // The caller's address shares scheme, host and port with the stored origin, so it passes.
  EXPECT_TRUE(origin.require(own));
  // Each refusal names the caller's own serialized origin. An IP address for localhost, another
  // port or another scheme differs, and about:blank shows as null.
  const std::pair<const char*, const char*> refused[] = {
      {"http://127.0.0.1:8080/index.html",
       "Refused: the page at http://127.0.0.1:8080 is not this app's page."},
      {"http://localhost:8081/",
       "Refused: the page at http://localhost:8081 is not this app's page."},
      {"https://localhost:8080/",
       "Refused: the page at https://localhost:8080 is not this app's page."},
      {"about:blank", "Refused: the page at null is not this app's page."},
  };
  for (const auto& [url, text] : refused)
    EXPECT_EQ(origin.require({url, "main", false}).error(), text) << url;
}

// When the caller carries a shared WebviewAddress, require checks that address's current value,
// not the URL copied into the caller. A later navigation is refused, and a closed web view gets
// its own message.
TEST(OwnOrigin, RequireReadsTheLiveAddress) {
  OwnOrigin origin;
  ASSERT_TRUE(origin.set("http://localhost:8080"));
  auto address = std::make_shared<desktop::WebviewAddress>("http://localhost:8080/index.html");
  const desktop::CommandCaller caller{"http://localhost:8080/index.html", "main", false, address};
  address->set("https://elsewhere.example/");
  EXPECT_EQ(origin.require(caller).error(),
            "Refused: the page at https://elsewhere.example is not this app's page.");
  address->mark_gone();
  EXPECT_EQ(origin.require(caller).error(),
            "the calling page's address is unknown: the web view has been closed");
}

// Only the exact strings about:blank and about:srcdoc pass among the blank pages, so a fragment or
// query refuses them. Pages of the origin pass regardless of letter case.
TEST(Navigation, AllowsOwnPagesAndTheTwoBlankPagesOnly) {
  const std::string origin = "http://localhost:8080";
  for (const char* url :
       {"about:blank", "about:srcdoc", "http://localhost:8080/", "HTTP://LOCALHOST:8080/x"})
    EXPECT_TRUE(own_page_or_refuse(url, origin)) << url;
  const char* refused[] = {"about:blank#top", "about:srcdoc?x", "https://example.com/a?b",
                           "http://localhost:8081/"};
  for (const char* url : refused) {
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(own_page_or_refuse(url, origin)) << url;
    // Each refusal prints one standard-error line naming both the refused URL and the allowed
    // origin.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              std::string("navigation refused: ") + url +
                  " is not this app's page (http://localhost:8080)\n");
  }
}

}  // namespace
}  // namespace shell
