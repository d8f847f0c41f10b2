#include "server/save_file.hpp"

#include <cstdint>
#include <cstdlib>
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

// The file the page says its design was saved to or opened from ("X-Design-File",
// percent-encoded); empty when it names none or names it badly.
std::filesystem::path design_file(const http::fields& headers) {
  if (headers.count("X-Design-File") != 1) return {};
  const auto value = headers["X-Design-File"];
  if (value.empty() || value.size() > kReplacesLimit) return {};
  auto path = base::percent_decode({value.data(), value.size()}, base::BadEscape::refuse);
  if (!path || path->find('\0') != std::string::npos) return {};
  return *path;
}

// Where the dialog starts: the folder of the design's file, when this program wrote or was handed
// that very file; otherwise wherever the panel starts. The page cannot name a folder of its own.
std::filesystem::path starting_folder(const http::fields& headers, const DesignFiles& known) {
  const auto file = design_file(headers);
  return file.empty() ? file : known.folder_of(file);
}

// The design's own file, to be written without a dialog ("X-Save-Direct"), when this program
// wrote or was handed that very file; empty otherwise (the dialog asks as usual).
std::filesystem::path direct_file(const http::fields& headers, const DesignFiles& known) {
  if (headers.count("X-Save-Direct") != 1) return {};
  auto file = design_file(headers);
  if (file.empty() || !known.knows(file)) return {};
  std::error_code unknown;
  auto absolute = std::filesystem::absolute(file, unknown);
  return unknown ? std::filesystem::path() : absolute.lexically_normal();
}

// A folder as its owner reads it: "~" for the home folder, "~/elsewhere" beneath it.
std::string shown_folder(const std::filesystem::path& folder) {
  const char* home_text = std::getenv("HOME");
  if (home_text == nullptr || *home_text != '/') return folder.string();
  const auto home = std::filesystem::path(home_text).lexically_normal();
  const auto inside = folder.lexically_relative(home);
  if (inside.empty() || *inside.begin() == "..") return folder.string();
  if (inside == ".") return "~";
  return (std::filesystem::path("~") / inside).string();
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
  if (unknown) return response;
  response.set("X-Saved-Path", base::percent_encode(absolute.string(), "/"));
  response.set("X-Saved-Folder",
               base::percent_encode(shown_folder(absolute.lexically_normal().parent_path()), "/"));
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
  } else if (auto own = direct_file(headers, *context->design_files); !own.empty()) {
    // The design's own file, which the user chose before: written again as a save of it.
    file = std::move(own);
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
