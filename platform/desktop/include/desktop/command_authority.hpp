#pragma once
// The gate every page command passes before any handler sees it. The application supplies the
// implementation (its compiled-in grants); the framework only asks it.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "desktop/page_life.hpp"
#include "desktop/webview_address.hpp"

namespace desktop {

// Who is calling: the calling page's address, the label of its window, and whether the page is
// served by the framework's own asset scheme (local) rather than from a URL such as
// http://localhost:8080 (remote).
struct CommandCaller {
  std::string url;  // the page's address when the command was sent
  std::string window;
  bool local = false;
  // The calling web view's live address, when the bridge has one (a real window does).
  std::shared_ptr<const WebviewAddress> address{};
  // The page that sent the command, when the bridge knows it (a real window does): what the
  // command starts for that page may be tied to its life.
  std::shared_ptr<PageLife> page{};

  // The calling page's address now: the live address when there is one, else `url`. Error: the
  // web view is gone. Any thread.
  std::expected<std::string, std::string> current_url() const;
};

class CommandAuthority {
 public:
  virtual ~CommandAuthority() = default;
  // Ok, or the refusal text ("Command {} not allowed by ACL") answered to the page as the error.
  // Called on whichever thread delivers the command; implementations must be thread-safe.
  virtual std::expected<void, std::string> check(std::string_view command_key,
                                                 const CommandCaller& caller) const = 0;
};

}  // namespace desktop
