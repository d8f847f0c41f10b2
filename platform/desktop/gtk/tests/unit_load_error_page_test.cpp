// The error page a window shows after its page failed to load: the address and the failure it
// names are text, never markup or script, whatever they hold.

#include <gtest/gtest.h>

#include "load_watch.hpp"

namespace desktop::gtk {
namespace {

TEST(LoadErrorPage, NamesTheAddressAndTheFailureAsText) {
  const std::string page = load_error_page("http://localhost:8123/index.html?a=1&b=<x>",
                                           "Could not connect: <b>\"refused\"</b> & 'reset'");
  EXPECT_NE(page.find("http://localhost:8123/index.html?a=1&amp;b=&lt;x&gt;"), std::string::npos);
  EXPECT_NE(
      page.find("Could not connect: &lt;b&gt;&quot;refused&quot;&lt;/b&gt; &amp; &#39;reset&#39;"),
      std::string::npos);
  EXPECT_NE(page.find(R"(id="desktop-reload")"), std::string::npos);
  // The Reload button's address, as a script string, cannot end the script element.
  const std::string sneaky = load_error_page("http://localhost:1/</script><script>alert(1)//", "x");
  EXPECT_EQ(sneaky.find("</script><script>"), std::string::npos);
  EXPECT_NE(sneaky.find(R"("http://localhost:1/<\/script><script>alert(1)//")"), std::string::npos);
}

}  // namespace
}  // namespace desktop::gtk
