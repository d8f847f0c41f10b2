#include "server/save_token.hpp"

#include <sodium.h>

#include "base/fault.hpp"
#include "server/spawn.hpp"

namespace shell::server {

bool save_token_matches(const boost::beast::http::fields& headers, std::string_view token) {
  if (token.empty() || headers.count(kSaveTokenHeader) != 1) return false;
  const auto value = headers.find(kSaveTokenHeader)->value();
  // The length is no secret (every launch's token has the same); the bytes are.
  if (value.size() != token.size()) return false;
  return sodium_memcmp(value.data(), token.data(), token.size()) == 0;
}

std::string new_save_token() {
  if (sodium_init() < 0) base::fault("the system's random source opens");
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  std::string hex(sizeof bytes * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), bytes, sizeof bytes);
  hex.pop_back();
  sodium_memzero(bytes, sizeof bytes);
  return hex;
}

}  // namespace shell::server
