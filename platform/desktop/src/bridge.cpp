#include "desktop/bridge.hpp"

#include "base/ascii.hpp"
#include "base/json_limits.hpp"
#include "base/json_text.hpp"
#include "base/percent.hpp"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "desktop/command_request.hpp"
#include "desktop/reply_sink.hpp"
#include "desktop/responder.hpp"

namespace desktop::bridge {
namespace {

constexpr std::string_view kUriPrefix = "ipc://localhost/";
// How an origin without a host of its own is written (a sandboxed frame, a data or file page).
constexpr std::string_view kOpaqueOrigin = "null";

// The first header of that name in any letter case; empty when absent.
std::string_view header(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers)
    if (base::equal_ignoring_ascii_case(key, name)) return value;
  return {};
}

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

HeaderList cors_headers(std::string_view origin) {
  // No Origin (a same-origin request of a local page), or a page without an origin of its own:
  // nothing is allowed.
  if (origin.empty() || origin == kOpaqueOrigin) return {};
  return {{"Access-Control-Allow-Origin", std::string(origin)}, {"Vary", "Origin"}};
}

// The origin of an address as scheme "://" host [":" port], the default port of http and https
// left out; "null" for schemes whose pages have no origin of their own (about, data, file...).
std::string origin_of(std::string_view url, std::string_view local_scheme) {
  const std::size_t colon = url.find("://");
  if (colon == std::string_view::npos) return std::string(kOpaqueOrigin);
  std::string scheme;
  for (const char c : url.substr(0, colon)) scheme.push_back(base::ascii_lower(c));
  if (scheme != "http" && scheme != "https" && scheme != local_scheme)
    return std::string(kOpaqueOrigin);
  std::string_view authority = url.substr(colon + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority = authority.substr(at + 1);
  if ((scheme == "http" && authority.ends_with(":80")) ||
      (scheme == "https" && authority.ends_with(":443")))
    authority = authority.substr(0, authority.rfind(':'));
  if (authority.empty()) return std::string(kOpaqueOrigin);
  std::string origin = scheme + "://";
  for (const char c : authority) origin.push_back(base::ascii_lower(c));
  return origin;
}

// The one origin that CORS answers allow: that of the page the calling web view shows now.
std::string own_origin(const CallingPage& page, std::string_view local_scheme) {
  if (!page.address) return std::string(kOpaqueOrigin);
  auto url = page.address->current();
  return url ? origin_of(*url, local_scheme) : std::string(kOpaqueOrigin);
}

IpcResponse error_response(int status, const std::string& text, std::string_view origin) {
  return {status, "application/json", cors_headers(origin),
          bytes_of(base::compact_json(nlohmann::json(text)))};
}

IpcResponse preflight(const IpcRequest& request, std::string_view origin) {
  IpcResponse response{204, {}, cors_headers(origin), {}};
  response.headers.emplace_back("Access-Control-Allow-Methods", "POST");
  const std::string_view asked = header(request.headers, "Access-Control-Request-Headers");
  if (!asked.empty())
    response.headers.emplace_back("Access-Control-Allow-Headers", std::string(asked));
  response.headers.emplace_back("Access-Control-Max-Age", "600");
  return response;
}

bool is_json(std::string_view content_type) {
  const std::string_view media = content_type.substr(0, content_type.find(';'));
  return media == "application/json";
}

// Delivers the one reply through `finish`; keeps itself alive until then (responders hold their
// sink weakly, and the responder always answers before it goes).
class FinishSink final : public ReplySink, public std::enable_shared_from_this<FinishSink> {
 public:
  FinishSink(Finish finish, std::string origin)
      : finish_(std::move(finish)), origin_(std::move(origin)) {}
  void hold() { self_ = shared_from_this(); }
  void deliver(Reply reply) noexcept override {
    std::shared_ptr<FinishSink> keep;
    {
      std::lock_guard lock(mutex_);
      keep = std::move(self_);
    }
    try {
      finish_(to_response(reply, origin_));
    } catch (...) {
      // The page's side is gone; nothing else can hear of it.
    }
  }

 private:
  Finish finish_;
  std::string origin_;
  std::mutex mutex_;  // guards self_
  std::shared_ptr<FinishSink> self_;
};

RequestHeaders headers_of(const IpcRequest& request) {
  RequestHeaders headers;
  for (const auto& [name, value] : request.headers) headers.add(name, value);
  return headers;
}

std::expected<CommandBody, std::string> body_of(IpcRequest& request, std::string& json_text) {
  if (is_json(header(request.headers, "Content-Type"))) {
    json_text.assign(request.body.begin(), request.body.end());
    auto parsed = base::parse_json(json_text);
    if (!parsed && parsed.error().kind == base::JsonRefusal::Kind::too_deep)
      return std::unexpected(std::move(parsed.error().text));
    if (!parsed) return std::unexpected(std::string("the command's arguments are not valid JSON"));
    return CommandBody(std::move(*parsed));
  }
  return CommandBody(RawBody{std::move(request.body), headers_of(request)});
}

}  // namespace

std::expected<std::string, std::string> command_key(std::string_view uri) {
  if (!uri.starts_with(kUriPrefix))
    return std::unexpected(fmt::format("{:?} is not a command address", uri));
  std::string_view encoded = uri.substr(kUriPrefix.size());
  encoded = encoded.substr(0, encoded.find_first_of("?#"));
  // An address: a "%" that starts no escape is a plain "%" of the key.
  return *base::percent_decode(encoded, base::BadEscape::keep);
}

IpcResponse to_response(const Reply& reply, std::string_view origin) {
  if (const auto* json = std::get_if<Reply::Json>(&reply.body))
    return {200, "application/json", cors_headers(origin), bytes_of(json->text)};
  if (const auto* bytes = std::get_if<Reply::Bytes>(&reply.body))
    return {200, "application/octet-stream", cors_headers(origin), bytes->data};
  const auto& error = std::get<Reply::Error>(reply.body);
  return {500, "application/json", cors_headers(origin), bytes_of(base::compact_json(error.value))};
}

void handle(const AppHandle& app, IpcRequest request, const CallingPage& page,
            std::string_view local_scheme, Finish finish) {
  const std::string_view sent_origin = header(request.headers, "Origin");
  // An opaque origin can be put on by any page (a sandboxed frame, a data address): it says
  // nothing about who calls, so nothing is answered to it.
  if (sent_origin == kOpaqueOrigin)
    return finish(
        error_response(403, "commands are not taken from a page whose origin is opaque", {}));
  const std::string origin = sent_origin.empty() ? std::string() : own_origin(page, local_scheme);
  if (request.method == "OPTIONS") return finish(preflight(request, origin));
  if (request.method != "POST")
    return finish(error_response(405, "commands are sent with POST", origin));
  auto key = command_key(request.uri);
  if (!key) return finish(error_response(400, key.error(), origin));
  std::string json_text;
  auto body = body_of(request, json_text);
  if (!body) return finish(error_response(400, body.error(), origin));

  std::string url = page.address ? page.address->current().value_or("") : std::string();
  const bool local = url.starts_with(fmt::format("{}:", local_scheme));
  // Headers come with either kind of body: a command that reads them names a missing one
  // whatever the body held.
  RequestHeaders json_headers =
      std::holds_alternative<nlohmann::json>(*body) ? headers_of(request) : RequestHeaders();
  CommandRequest command{std::move(*key), std::move(*body),
                         CommandCaller{std::move(url), page.window, local, page.address, page.page},
                         std::move(json_text), std::move(json_headers)};
  auto sink = std::make_shared<FinishSink>(std::move(finish), origin);
  sink->hold();
  app.dispatch(std::move(command), Responder(sink));
}

}  // namespace desktop::bridge
