/*
 * Keeps a web view's current URL behind a mutex, with a one-way flag that turns every later read
 * into an error once the view closes. A caller reads through its address when it has one, or else
 * uses its own url.
 */
#include "desktop/webview_address.hpp"

#include "desktop/command_authority.hpp"

namespace desktop {

std::expected<std::string, std::string> WebviewAddress::current() const {
  std::lock_guard lock(mutex_);
  if (gone_) return std::unexpected(std::string("the web view has been closed"));
  return url_;
}

void WebviewAddress::set(std::string url) {
  std::lock_guard lock(mutex_);
  url_ = std::move(url);
}

void WebviewAddress::mark_gone() {
  std::lock_guard lock(mutex_);
  gone_ = true;
}

std::expected<std::string, std::string> CommandCaller::current_url() const {
  if (address) return address->current();
  return url;
}

}  // namespace desktop
