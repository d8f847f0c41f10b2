#include "server/save_file.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "base/percent.hpp"
#include "desktop/save_dialog.hpp"
#include "server/blocking.hpp"
#include "server/design_files.hpp"
#include "server/request_checks.hpp"
#include "server/save_again.hpp"
#include "server/save_file_request.hpp"
#include "server/save_token.hpp"
#include "shell/store/file_system.hpp"

namespace shell::server {
namespace {

namespace http = boost::beast::http;

// The longest "X-Design-File" read: a path of PATH_MAX bytes, every byte escaped.
constexpr std::size_t kReplacesLimit = 3 * 4096;

// Creates or truncates the file, writes all of `bytes` and syncs them to the disk: the user chose
// this very file, so no temporary sibling, and "saved" must still hold after a power cut, so a
// file this save created has its folder synced too (else its name may be lost). The operating
// system's reason on any failure, whatever is left of the file.
std::expected<void, std::string> write_whole_file(FileSystem& files,
                                                  const std::filesystem::path& file,
                                                  const std::string& bytes) {
  std::error_code unknown;
  const bool existed = std::filesystem::exists(file, unknown);  // unknown counts as new
  auto created = files.create(file);
  if (!created) return std::unexpected(created.error().message());
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  if (auto error = (*created)->write_all({data, bytes.size()}))
    return std::unexpected(error.message());
  if (auto error = (*created)->sync()) return std::unexpected(error.message());
  if (existed) return {};
  const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
  if (auto error = files.sync_folder(folder)) return std::unexpected(error.message());
  return {};
}

// Where the dialog starts: the folder of the file the page says its design was saved to or
// opened from ("X-Design-File", percent-encoded), when this program wrote or was handed that
// very file; otherwise wherever the panel starts. The page cannot name a folder of its own.
std::filesystem::path starting_folder(const http::fields& headers, const DesignFiles& known) {
  if (headers.count("X-Design-File") != 1) return {};
  const auto value = headers["X-Design-File"];
  if (value.empty() || value.size() > kReplacesLimit) return {};
  auto path = base::percent_decode({value.data(), value.size()}, base::BadEscape::refuse);
  if (!path || path->find('\0') != std::string::npos) return {};
  return known.folder_of(*path);
}

// What became of a save, for the page: its status and empty body stay as they were (200 for a
// save and for a cancel); the outcome, the chosen file's name and a failure's reason travel in
// headers beside them.
Response outcome(Response response, std::string_view what,
                 const std::filesystem::path* file = nullptr) {
  response.set("X-Save-Outcome", what);
  if (!file) return response;
  response.set("X-Saved-Name", base::percent_encode(file->filename().string()));
  // The whole path, which the page hands back as "X-Design-File" for the design's next save.
  std::error_code unknown;
  const auto absolute = std::filesystem::absolute(*file, unknown);
  if (!unknown) response.set("X-Saved-Path", base::percent_encode(absolute.string(), "/"));
  return response;
}

Response body_refused(const BodyFailure& failure) {
  if (failure.too_long)
    return text_response(http::status::payload_too_large,
                         "Failed to buffer the request body: length limit exceeded");
  return text_response(http::status::bad_request,
                       fmt::format("Failed to buffer the request body: {}", failure.reason));
}

Response request_refused(const JsonReadError& error) {
  if (error.kind == JsonReadError::Kind::syntax)
    return text_response(
        http::status::bad_request,
        fmt::format("Failed to parse the request body as JSON: {}", error.message));
  return text_response(
      http::status::unprocessable_entity,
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

  std::filesystem::path file;
  std::optional<SaveDialogSlot::Hold> hold;
  const bool again = headers.count(kSaveAgainHeader) != 0;
  if (again) {
    // The file the last save wrote, once more and without a dialog: the user chose it just now.
    auto known = headers.count(kSaveAgainHeader) == 1
                     ? context->save_again->spend(headers.find(kSaveAgainHeader)->value())
                     : std::nullopt;
    if (!known) co_return text_response(http::status::gone, "The file to write again is not known");
    file = std::move(*known);
  } else {
    // One dialog at a time: a page (or anyone holding the secret) cannot stack them up.
    hold.emplace(context->save_dialog->take());
    if (!*hold) co_return text_response(http::status::conflict, "A save dialog is already open");
    desktop::SaveDialogOptions options{std::move(request->filename),
                                       starting_folder(headers, *context->design_files)};
    auto choice = co_await desktop::ask_save_path(context->windows, std::move(options));
    if (!choice) co_return empty_response(http::status::internal_server_error);
    if (!*choice) co_return outcome(empty_response(http::status::ok), "cancelled");
    file = std::move(**choice);
  }
  auto write = [&files = *context->saves, &file, bytes = std::move(*bytes)] {
    return write_whole_file(files, file, bytes);
  };
  const auto written = co_await run_blocking(context->blocking, std::move(write));
  if (!written) {
    Response failed = outcome(empty_response(http::status::internal_server_error), "failed", &file);
    failed.set("X-Save-Error", base::percent_encode(written.error()));
    co_return failed;
  }
  context->design_files->note(file);
  Response saved = outcome(empty_response(http::status::ok), "saved", &file);
  // Once only: a write without a dialog hands out no ticket for another.
  if (!again) saved.set(kSaveAgainHeader, context->save_again->remember(file));
  co_return saved;
}

}  // namespace shell::server
