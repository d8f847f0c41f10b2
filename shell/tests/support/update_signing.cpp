/*
 * Makes a fresh Ed25519 key pair and a random 8-byte key id on each construction, and writes
 * minisign-format public-key and signature files, each returned as base64 of the whole file text.
 * sign() signs the bytes or their BLAKE2b digest, then signs the signature together with the
 * trusted comment.
 */
#include "support/update_signing.hpp"

#include <sodium.h>

#include <fmt/format.h>

namespace shell::testing {
namespace {

std::string base64(const std::vector<std::uint8_t>& bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // sodium_base64_encoded_len counts a NUL terminator. For example, 3 bytes give 5, leaving 4
  // characters.
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

}  // namespace

SigningKey::SigningKey() {
  // A repeated sodium_init returns 1, not an error, so many keys can be made in one process.
  if (sodium_init() < 0) throw std::runtime_error("libsodium");
  std::vector<std::uint8_t> pk(crypto_sign_PUBLICKEYBYTES);
  secret_.resize(crypto_sign_SECRETKEYBYTES);
  crypto_sign_keypair(pk.data(), secret_.data());
  key_id_.resize(8);
  randombytes_buf(key_id_.data(), key_id_.size());
  std::vector<std::uint8_t> line{'E', 'd'};
  line.insert(line.end(), key_id_.begin(), key_id_.end());
  line.insert(line.end(), pk.begin(), pk.end());
  // The file text is the comment line and the tagged key line, base64-encoded once more as a
  // whole.
  public_key_ = base64(bytes_of(fmt::format("untrusted comment: test key\n{}\n", base64(line))));
}

std::string SigningKey::sign(std::string_view bytes, bool prehashed,
                             std::string_view trusted_comment) const {
  std::vector<std::uint8_t> message(bytes.begin(), bytes.end());
  if (prehashed) {
    std::vector<std::uint8_t> digest(crypto_generichash_BYTES_MAX);
    crypto_generichash(digest.data(), digest.size(), message.data(), message.size(), nullptr, 0);
    // The 64-byte digest replaces the message, so only the digest is signed.
    message = digest;
  }
  std::vector<std::uint8_t> signature(crypto_sign_BYTES);
  crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), secret_.data());
  // The algorithm tag is 'ED' for a prehashed signature and 'Ed' for a plain one.
  std::vector<std::uint8_t> line{'E', static_cast<std::uint8_t>(prehashed ? 'D' : 'd')};
  line.insert(line.end(), key_id_.begin(), key_id_.end());
  line.insert(line.end(), signature.begin(), signature.end());
  // The global signature covers the signature followed by the trusted comment, so altering either
  // breaks it.
  std::vector<std::uint8_t> global_message = signature;
  global_message.insert(global_message.end(), trusted_comment.begin(), trusted_comment.end());
  std::vector<std::uint8_t> global(crypto_sign_BYTES);
  crypto_sign_detached(global.data(), nullptr, global_message.data(), global_message.size(),
                       secret_.data());
  return base64(
      bytes_of(fmt::format("untrusted comment: test signature\n{}\ntrusted comment: {}\n{}\n",
                           base64(line), trusted_comment, base64(global))));
}

}  // namespace shell::testing
