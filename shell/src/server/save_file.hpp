#pragma once
// Internal: POST "/save-file", which writes the page's file where the user chooses.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include <boost/beast/http/fields.hpp>

#include "desktop/task.hpp"
#include "server/response.hpp"
#include "server/server_context.hpp"

namespace shell::server {

// Largest accepted body: 2 MiB.
inline constexpr std::uint64_t kSaveBodyLimit = 2'097'152;

struct BodyFailure {
  bool too_long = false;  // past the limit
  std::string reason;     // why receiving failed otherwise
};

// A request's body, received only when asked for, at most once.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // The whole body, refused once it passes `limit` bytes. Server thread.
  virtual desktop::Task<std::expected<std::string, BodyFailure>> read(std::uint64_t limit) = 0;
};

// Checks in order: content type (415, body unread), size (413), JSON (400), shape (422), base64
// (400, empty); another save's dialog still up (409); then the save dialog on the main thread
// (cancel: 200; main thread gone: 500) and the write on the blocking pool (500 or 200, empty).
// With a ticket of the last save ("X-Save-Again") no dialog: that save's file is written once
// more (an unknown or spent ticket: 410). With "X-Save-Direct" and "X-Design-File" naming a file
// this program saved, was handed or had chosen, no dialog either: that file is written. A save
// answers the file's name, path and folder (the home folder shown as "~") in headers.
// Server thread; `headers` and `body` must outlive the task.
desktop::Task<Response> save_file_handler(const boost::beast::http::fields& headers,
                                          BodySource& body,
                                          std::shared_ptr<const ServerContext> context);

}  // namespace shell::server
