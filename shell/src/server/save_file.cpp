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
#include "server/save_name.hpp"
#include "server/save_token.hpp"
#include "server/saved_file.hpp"
#include "shell/store/file_system.hpp"

namespace shell::server {
namespace {

namespace http = boost::beast::http;

// The longest "X-Design-File" read: a path of PATH_MAX bytes, every byte escaped.
constexpr std::size_t kReplacesLimit = 3 * 4096;

// How often the dialog comes again for a name that gained the project's extension and is taken;
// past it the save counts as cancelled, so that a scripted dialog cannot loop for good.
constexpr int kAsksAtMost = 8;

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
  const auto file = design_file(headers);
  return file.empty() ? file : known.noted_as(file);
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

using Choice = std::expected<desktop::SaveDialogChoice, std::string>;

// Puts the dialog up until the file's name is one the person saw: a name that gains the project's
// extension after the dialog and is taken already brings the dialog back with that name, so that
// its own replace question is asked. The chosen path; none: cancelled; error: the main thread is
// gone.
desktop::Task<Choice> ask_where(std::shared_ptr<const ServerContext> context,
                                desktop::SaveDialogOptions options) {
  const std::string suggested = options.suggested_name;
  for (int asked = 0; asked < kAsksAtMost; ++asked) {
    auto choice = co_await desktop::ask_save_path(context->windows, options);
    if (!choice || !*choice) co_return choice;
    auto named = with_own_extension(**choice, suggested, context->own_extensions);
    if (named == **choice) co_return choice;
    auto taken = [named] {
      std::error_code unknown;
      return std::filesystem::symlink_status(named, unknown).type() !=
             std::filesystem::file_type::not_found;
    };
    const bool is_taken = co_await run_blocking(context->blocking, std::move(taken));
    if (!is_taken) co_return Choice(std::move(named));
    options = {named.filename().string(), named.parent_path()};
  }
  co_return Choice(std::nullopt);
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

  std::filesystem::path chosen;
  std::optional<SavedFile> known;  // the file of a ticket
  std::optional<SaveDialogSlot::Hold> hold;
  const bool again = headers.count(kSaveAgainHeader) != 0;
  if (again) {
    // The file the last save wrote, once more and without a dialog: the user chose it just now.
    if (headers.count(kSaveAgainHeader) == 1)
      known = context->save_again->spend(headers.find(kSaveAgainHeader)->value());
    if (!known) co_return text_response(http::status::gone, "The file to write again is not known");
    chosen = known->chosen;
  } else if (auto own = direct_file(headers, *context->design_files); !own.empty()) {
    // The design's own file, which the user chose before: written again as a save of it.
    chosen = std::move(own);
  } else {
    // One dialog at a time: a page (or anyone holding the secret) cannot stack them up.
    hold.emplace(context->save_dialog->take());
    if (!*hold) co_return text_response(http::status::conflict, "A save dialog is already open");
    desktop::SaveDialogOptions options{dialog_name(request->filename),
                                       starting_folder(headers, *context->design_files)};
    auto choice = co_await ask_where(context, std::move(options));
    if (!choice) co_return empty_response(http::status::internal_server_error);
    if (!*choice) co_return outcome(empty_response(http::status::ok), "cancelled");
    chosen = std::move(**choice);
  }
  auto write = [&files = *context->saves, &chosen, &known,
                bytes = std::move(*bytes)]() -> std::expected<SavedFile, std::string> {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::span<const std::uint8_t> span{data, bytes.size()};
    if (!known) return write_chosen(files, chosen, span);
    if (auto written = write_again(*known, span); !written)
      return std::unexpected(std::move(written.error()));
    return std::move(*known);
  };
  auto written = co_await run_blocking(context->blocking, std::move(write));
  if (!written) {
    Response failed =
        outcome(empty_response(http::status::internal_server_error), "failed", &chosen);
    failed.set("X-Save-Error", base::percent_encode(written.error()));
    co_return failed;
  }
  context->design_files->note(chosen);
  Response saved = outcome(empty_response(http::status::ok), "saved", &chosen);
  // Once only: a write without a dialog hands out no ticket for another.
  if (!again) saved.set(kSaveAgainHeader, context->save_again->remember(std::move(*written)));
  co_return saved;
}

}  // namespace shell::server
