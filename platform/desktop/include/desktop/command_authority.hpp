#pragma once
// The gate every page command passes before any handler sees it. The application supplies the
// implementation (its compiled-in grants); the framework only asks it.

#include <expected>
#include <string>
#include <string_view>

namespace desktop {

// Who is calling: the calling page's address, the label of its window, and whether the page is
// served by the framework's own asset scheme (local) rather than from a URL such as
// http://localhost:8080 (remote).
struct CommandCaller {
  std::string url;
  std::string window;
  bool local = false;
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
