#pragma once
// Throw-away minisign keys for update tests, made at run time with libsodium.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace shell::testing {

class SigningKey {
 public:
  SigningKey();
  // Base64 of the public-key file, as the "pubkey" setting holds it.
  const std::string& public_key() const { return public_key_; }
  // Base64 of a ".minisig" file for `bytes`.
  std::string sign(std::string_view bytes, bool prehashed = true,
                   std::string_view trusted_comment = "timestamp:0") const;

 private:
  std::vector<std::uint8_t> key_id_;
  std::vector<std::uint8_t> secret_;
  std::string public_key_;
};

}  // namespace shell::testing
