#pragma once
// The origin the page server serves ("http://localhost:{port}"): written once at start-up, then
// the only page origin the shell's commands answer.

#include <atomic>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "desktop/command_authority.hpp"

namespace shell {

class OwnOrigin {
 public:
  OwnOrigin() = default;
  OwnOrigin(const OwnOrigin&) = delete;
  OwnOrigin& operator=(const OwnOrigin&) = delete;

  // Sets the origin text. Error: it was set before (the text stays). Main thread, once.
  std::expected<void, std::string> set(std::string origin);
  // The origin text; empty until set. Any thread.
  std::string_view get() const;

  // Refuses a caller whose page is not on the origin, with the text the page receives:
  // "the app's page address is not set yet", "the calling page's address is unknown: {}" or
  // "Refused: the page at {} is not this app's page.". The page's address is read now, not when
  // the command was sent. Any thread.
  std::expected<void, std::string> require(const desktop::CommandCaller& caller) const;

 private:
  // Written once before it is published; readers see null or the final text.
  std::unique_ptr<const std::string> storage_;
  std::atomic<const std::string*> text_{nullptr};
};

// The ASCII serialisation of the URL's origin: "scheme://host[:port]" (the default port left out)
// for the schemes with tuple origins (http, https, ws, wss, ftp), "null" for every other address
// and for text that is no absolute URL. Any thread.
std::string serialized_origin(std::string_view url);

}  // namespace shell
