#include "server/save_token.hpp"

#include <sodium.h>

#include "desktop/random_hex.hpp"
#include "server/spawn.hpp"

namespace shell::server {

bool save_token_matches(const boost::beast::http::fields& headers, std::string_view token) {
  if (token.empty() || headers.count(kSaveTokenHeader) != 1) return false;
  const auto value = headers.find(kSaveTokenHeader)->value();
  // The length is no secret (every launch's token has the same); the bytes are.
  if (value.size() != token.size()) return false;
  return sodium_memcmp(value.data(), token.data(), token.size()) == 0;
}

std::string new_save_token() { return desktop::random_hex(); }

}  // namespace shell::server
