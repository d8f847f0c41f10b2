#pragma once
// Signatures of update files in the minisign format: the public key is the base64 text of a whole
// minisign public-key file, a signature the base64 text of a whole ".minisig" file. Both the
// legacy form (Ed25519 over the file) and the prehashed form (over its BLAKE2b-512 digest) are
// accepted; the trusted comment must carry a valid global signature too. Pure values, any thread.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace desktop::updater {

class PublicKey {
 public:
  // Reads the base64 text of a public-key file (an untrusted comment line, then the key line).
  // Error: what is malformed.
  static std::expected<PublicKey, std::string> parse(std::string_view file_base64);

  // The key id as minisign prints it (16 upper-case hex digits).
  std::string id_text() const;

  // Checks `signature_base64` (a whole ".minisig" file in base64) over `message`. Error: why the
  // signature is refused (malformed, another key, not matching the file or the trusted comment).
  std::expected<void, std::string> verify(std::string_view signature_base64,
                                          std::span<const std::uint8_t> message) const;

 private:
  std::array<std::uint8_t, 8> key_id_{};
  std::array<std::uint8_t, 32> key_{};
};

}  // namespace desktop::updater
