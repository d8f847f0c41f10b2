#include "server/save_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "desktop/save_dialog.hpp"
#include "server/blocking.hpp"
#include "server/request_checks.hpp"
#include "server/save_file_request.hpp"
#include "server/unique_fd.hpp"

namespace shell::server {
namespace {

namespace http = boost::beast::http;

// Creates or truncates the file and writes all of `bytes`: the user chose this very file, so no
// temporary sibling. False on any failure, whatever is left of the file.
bool write_whole_file(const std::filesystem::path& file, const std::string& bytes) {
  UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) return false;
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t put = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    written += static_cast<std::size_t>(put);
  }
  return ::close(fd.release()) == 0;
}

Response body_refused(const BodyFailure& failure) {
  if (failure.too_long)
    return text_response(http::status::payload_too_large, "Failed to buffer the request body: length limit exceeded");
  return text_response(http::status::bad_request, fmt::format("Failed to buffer the request body: {}", failure.reason));
}

Response request_refused(const JsonReadError& error) {
  if (error.kind == JsonReadError::Kind::syntax)
    return text_response(http::status::bad_request,
                         fmt::format("Failed to parse the request body as JSON: {}", error.message));
  return text_response(http::status::unprocessable_entity,
                       fmt::format("Failed to deserialize the JSON body into the target type: {}", error.message));
}

}  // namespace

desktop::Task<Response> save_file_handler(const http::fields& headers, BodySource& body,
                                          std::shared_ptr<const ServerContext> context) {
  if (!is_json_content_type(headers))
    co_return text_response(http::status::unsupported_media_type,
                            "Expected request with `Content-Type: application/json`");
  auto received = co_await body.read(kSaveBodyLimit);
  if (!received) co_return body_refused(received.error());
  auto request = read_save_file_request(*received);
  std::string().swap(*received);
  if (!request) co_return request_refused(request.error());
  auto bytes = decode_strict_base64(request->data);
  std::string().swap(request->data);
  if (!bytes) co_return empty_response(http::status::bad_request);

  desktop::SaveDialogOptions options{std::move(request->filename)};
  auto choice = co_await desktop::ask_save_path(context->windows, std::move(options));
  if (!choice) co_return empty_response(http::status::internal_server_error);
  if (!*choice) co_return empty_response(http::status::ok);
  auto write = [file = std::move(**choice), bytes = std::move(*bytes)] { return write_whole_file(file, bytes); };
  const bool written = co_await run_blocking(context->blocking, std::move(write));
  co_return empty_response(written ? http::status::ok : http::status::internal_server_error);
}

}  // namespace shell::server
