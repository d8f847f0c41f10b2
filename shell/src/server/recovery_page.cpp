/*
 * Fills the compiled-in recovery template with the display name and the font path, refusing a
 * template that lacks either placeholder or a name that could change the markup;
 * render_recovery_page turns any refusal into a fault.
 */
#include "server/recovery_page.hpp"

#include <array>

#include <fmt/format.h>

#include "base/fault.hpp"
#include "common/text.hpp"
#include "server/embedded_files.hpp"

namespace shell::server {
namespace {

constexpr std::string_view kAppName = "{{APP_NAME}}";
constexpr std::string_view kFontUrl = "{{VEDURU_DISPLAY_URL}}";
// The name goes in as plain text, unescaped: these would change the markup instead.
constexpr std::string_view kRefusedInName = "<>\"&";

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that contains the placeholder,
  // such as a name of "{{APP_NAME}}", is not replaced again and the loop ends.
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

std::expected<std::string, std::string> fill_recovery_template(std::string_view page_template,
                                                               std::string_view display_name) {
  // Both placeholders are checked before the name, so a template error is reported first.
  for (std::string_view placeholder : {kAppName, kFontUrl})
    if (page_template.find(placeholder) == std::string_view::npos)
      return std::unexpected(fmt::format("pages/checking-for-update.html has no {}", placeholder));
  if (display_name.find_first_of(kRefusedInName) != std::string_view::npos)
    return std::unexpected(
        fmt::format("the app name {} cannot go into the recovery page as plain text",
                    quoted_text(display_name)));
  std::string page(page_template);
  replace_all(page, kAppName, display_name);
  replace_all(page, kFontUrl, kDisplayFontPath);
  return page;
}

std::string render_recovery_page(std::string_view display_name) {
  auto page = fill_recovery_template(recovery_template(), display_name);
  if (!page) base::fault(page.error());
  return std::move(*page);
}

}  // namespace shell::server
