// The recovery page: the compiled-in template filled in with the display name and the font's
// address, and the names and templates that stop the program.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/fault.hpp"
#include "server/recovery_page.hpp"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(RecoveryPage, NamesTheAppAndPointsAtTheServedFont) {
  // This name holds only letters and a space, so it passes the markup check tested below.
  const std::string page = shell::server::render_recovery_page("Quorvane Tessalune");
  EXPECT_THAT(
      page,
      HasSubstr(R"(<h1><span class="app">Quorvane Tessalune</span> closed unexpectedly</h1>)"));
  EXPECT_THAT(page,
              HasSubstr(R"(src: url("/__quorvane/veduru-display-bold.woff2") format("woff2");)"));
  EXPECT_THAT(page, HasSubstr("<title>Checking for an update</title>"));
  EXPECT_THAT(page, HasSubstr("Checking for an update that fixes it\u2026"));
  // No "{{" left in the page shows that every placeholder in the compiled-in template was
  // replaced.
  EXPECT_THAT(page, Not(HasSubstr("{{")));
}

TEST(RecoveryPage, RefusesANameThatWouldChangeTheMarkup) {
  // Each name holds one of <, >, a double quote with a backslash, or &. The fault message quotes
  // the name with its quote and backslash escaped, as the second element of each pair shows.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"A <b>", R"("A <b>")"},
      {"A > B", R"("A > B")"},
      {"Say \"hi\" \\ bye", R"("Say \"hi\" \\ bye")"},
      {"Knit & Purl", R"("Knit & Purl")"},
  };
  for (const auto& [name, quoted] : cases) {
    // render_recovery_page throws base::Fault for such a name instead of escaping it.
    EXPECT_THAT([&] { (void)shell::server::render_recovery_page(name); },
                ::testing::ThrowsMessage<base::Fault>(
                    "the app name " + quoted + " cannot go into the recovery page as plain text"));
  }
}

TEST(RecoveryPage, ATemplateWithoutAPlaceholderStops) {
  using shell::server::fill_recovery_template;
  // A template missing either placeholder gives an error naming the missing one rather than a
  // page.
  EXPECT_EQ(fill_recovery_template("<p>{{VEDURU_DISPLAY_URL}}</p>", "App").error(),
            "pages/checking-for-update.html has no {{APP_NAME}}");
  EXPECT_EQ(fill_recovery_template("<p>{{APP_NAME}}</p>", "App").error(),
            "pages/checking-for-update.html has no {{VEDURU_DISPLAY_URL}}");
  // With neither placeholder present, the APP_NAME error is the one reported.
  // fill_recovery_template returns an error here rather than throwing over the "&" in the name.
  EXPECT_EQ(fill_recovery_template("<p></p>", "A&B").error(),
            "pages/checking-for-update.html has no {{APP_NAME}}");
  // Every occurrence is replaced, the name first.
  EXPECT_EQ(fill_recovery_template("{{APP_NAME}}|{{APP_NAME}}|{{VEDURU_DISPLAY_URL}}",
                                   "{{VEDURU_DISPLAY_URL}}")
                .value(),
            "/__quorvane/veduru-display-bold.woff2|/__quorvane/veduru-display-bold.woff2|"
            "/__quorvane/veduru-display-bold.woff2");
}

}  // namespace
