#include "shell/own_origin.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "app/url.hpp"

namespace shell {
namespace {

struct TupleScheme {
  std::string_view scheme;
  std::uint16_t default_port;
};

constexpr std::array<TupleScheme, 5> kTupleSchemes{
    {{"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}, {"ftp", 21}}};

const TupleScheme* tuple_scheme(std::string_view scheme) {
  for (const auto& entry : kTupleSchemes)
    if (entry.scheme == scheme) return &entry;
  return nullptr;
}

}  // namespace

std::string serialized_origin(std::string_view url) {
  auto parsed = app::Url::parse(url);
  if (!parsed) return "null";
  const TupleScheme* scheme = tuple_scheme(parsed->scheme);
  if (scheme == nullptr) return "null";
  if (!parsed->port || *parsed->port == scheme->default_port)
    return fmt::format("{}://{}", parsed->scheme, parsed->host);
  return fmt::format("{}://{}:{}", parsed->scheme, parsed->host, *parsed->port);
}

std::expected<void, std::string> OwnOrigin::set(std::string origin) {
  if (text_.load(std::memory_order_acquire) != nullptr)
    return std::unexpected(std::string("the app's page address was set twice"));
  // The string is fully stored before its pointer is published, so any reader that loads the
  // pointer sees the complete text. storage_ keeps it alive for the object's lifetime.
  storage_ = std::make_unique<const std::string>(std::move(origin));
  text_.store(storage_.get(), std::memory_order_release);
  return {};
}

std::string_view OwnOrigin::get() const {
  const std::string* text = text_.load(std::memory_order_acquire);
  return text == nullptr ? std::string_view() : std::string_view(*text);
}

std::expected<void, std::string> OwnOrigin::require(const desktop::CommandCaller& caller) const {
  const std::string* own = text_.load(std::memory_order_acquire);
  if (own == nullptr) return std::unexpected(std::string("the app's page address is not set yet"));
  auto address = caller.current_url();
  if (!address)
    return std::unexpected(
        fmt::format("the calling page's address is unknown: {}", address.error()));
  // A caller whose address has a non-tuple scheme serializes to "null", which never equals a set
  // origin.
  std::string origin = serialized_origin(*address);
  if (origin == *own) return {};
  return std::unexpected(fmt::format("Refused: the page at {} is not this app's page.", origin));
}

}  // namespace shell
