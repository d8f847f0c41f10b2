/*
 * Reads minisign public-key and signature files, each handed over as base64 of the whole file
 * text, and verifies a file's bytes with libsodium's Ed25519 signatures. PublicKey::parse decodes
 * the outer base64, splits the text into lines and cuts the key line into a key id and a key.
 * verify parses a signature file the same way and requires its key id to equal the key's. It then
 * checks the signature over the message, or over its generic-hash digest in the prehashed form,
 * and finally checks the global signature over signature plus trusted comment. Both entry points
 * call ensure_sodium before any libsodium use.
 */
#include "desktop/updater_signature.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <sodium.h>

#include "base/fault.hpp"

namespace desktop::updater {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr std::size_t kKeyIdBytes = 8;
// A key line holds 2 algorithm bytes, 8 key-id bytes and a 32-byte public key: 42 bytes in all.
constexpr std::size_t kKeyLineBytes = 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES;
// A signature line holds 2 algorithm bytes, 8 key-id bytes and a 64-byte signature: 74 bytes.
constexpr std::size_t kSigLineBytes = 2 + kKeyIdBytes + crypto_sign_BYTES;
constexpr std::string_view kLegacyAlg = "Ed";
constexpr std::string_view kPrehashedAlg = "ED";

void ensure_sodium() {
  // sodium_init is idempotent and safe to call from several threads.
  if (sodium_init() < 0) base::fault("libsodium initialises");
}

// Strict standard base64 (padding required); nullopt when the text is anything else.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  // Room for 3 bytes per 4 characters plus slack; for example, 8 characters get a 9-byte buffer.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // Fails both on a decoding error and when the decoder stops early, so trailing text such as a
  // line end after the base64 is rejected rather than ignored.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(length);
  return out;
}

// The lines of a text file; a final line end is optional and "\r\n" counts as one.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  // "a\nb\n" gives "a" and "b" with no empty last line, while "a\n\n" gives "a" and "", so one
  // extra blank line changes the line count.
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::string hex_id(std::span<const std::uint8_t> id) {
  // As minisign prints it in a key's comment: the little-endian 64-bit key number in hexadecimal,
  // without leading zeros, so the two can be compared by eye.
  std::uint64_t number = 0;
  // Walks from the last byte to the first, so byte 0 ends up lowest: bytes 01 02 00 00 00 00 00 00
  // give 0x201, printed "201".
  for (auto it = id.rbegin(); it != id.rend(); ++it) number = (number << 8) | *it;
  return fmt::format("{:X}", number);
}

struct SignatureFile {
  bool prehashed = false;
  std::array<std::uint8_t, kKeyIdBytes> key_id{};
  std::array<std::uint8_t, crypto_sign_BYTES> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, crypto_sign_BYTES> global_signature{};
};

std::expected<SignatureFile, std::string> parse_signature(std::string_view signature_base64) {
  const auto file = decode_base64(signature_base64);
  if (!file) return std::unexpected(std::string("the signature is not base64 text"));
  const auto lines = lines_of(as_text(*file));
  // Exactly four lines are accepted: untrusted comment, signature line, trusted comment and global
  // signature.
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return std::unexpected(std::string("the signature is not a minisign signature file"));
  const auto line = decode_base64(lines[1]);
  const auto global = decode_base64(lines[3]);
  // The signature line must decode to exactly 74 bytes and the global signature to exactly 64.
  if (!line || line->size() != kSigLineBytes || !global || global->size() != crypto_sign_BYTES)
    return std::unexpected(std::string("the signature file's signature lines are malformed"));
  SignatureFile sig;
  const auto alg = as_text(*line).substr(0, 2);
  // Only "Ed", a signature over the message itself, and "ED", a signature over its digest, are
  // accepted.
  if (alg != kLegacyAlg && alg != kPrehashedAlg)
    return std::unexpected(fmt::format("the signature uses an unknown algorithm \"{}\"", alg));
  sig.prehashed = alg == kPrehashedAlg;
  std::copy_n(line->begin() + 2, kKeyIdBytes, sig.key_id.begin());
  std::copy_n(line->begin() + 2 + kKeyIdBytes, crypto_sign_BYTES, sig.signature.begin());
  // Kept without its prefix, because verify checks the global signature over exactly the text
  // after it.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::copy(global->begin(), global->end(), sig.global_signature.begin());
  return sig;
}

}  // namespace

std::expected<PublicKey, std::string> PublicKey::parse(std::string_view file_base64) {
  ensure_sodium();
  const auto file = decode_base64(file_base64);
  if (!file) return std::unexpected(std::string("the public key is not base64 text"));
  const auto lines = lines_of(as_text(*file));
  // A key file is two lines, and its key line must be 42 bytes tagged "Ed"; the prehashed tag is
  // refused for keys.
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted))
    return std::unexpected(std::string("the public key is not a minisign public-key file"));
  const auto line = decode_base64(lines[1]);
  if (!line || line->size() != kKeyLineBytes || as_text(*line).substr(0, 2) != kLegacyAlg)
    return std::unexpected(std::string("the public key's key line is malformed"));
  PublicKey key;
  std::copy_n(line->begin() + 2, kKeyIdBytes, key.key_id_.begin());
  std::copy_n(line->begin() + 2 + kKeyIdBytes, crypto_sign_PUBLICKEYBYTES, key.key_.begin());
  return key;
}

std::string PublicKey::id_text() const { return hex_id(key_id_); }

std::expected<void, std::string> PublicKey::verify(std::string_view signature_base64,
                                                   std::span<const std::uint8_t> message) const {
  ensure_sodium();
  auto sig = parse_signature(signature_base64);
  if (!sig) return std::unexpected(sig.error());
  // Compared before any signature check, so a file signed with another key gets a message naming
  // both ids instead of a bare mismatch.
  if (sig->key_id != key_id_)
    return std::unexpected(
        fmt::format("the file was signed with key {}, not with the update key {}",
                    hex_id(sig->key_id), id_text()));
  int verified = -1;
  if (sig->prehashed) {
    // The prehashed form verifies against the 64-byte unkeyed generic hash of the whole message,
    // so this digest length must match the one used when signing.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), message.data(), message.size(), nullptr, 0);
    verified = crypto_sign_verify_detached(sig->signature.data(), digest.data(), digest.size(),
                                           key_.data());
  } else {
    verified = crypto_sign_verify_detached(sig->signature.data(), message.data(), message.size(),
                                           key_.data());
  }
  if (verified != 0) return std::unexpected(std::string("the signature does not match the file"));
  // The global signature covers the 64 signature bytes followed by the trusted comment, so an
  // edited trusted comment fails here even after the file's signature matched.
  std::vector<std::uint8_t> global(sig->signature.begin(), sig->signature.end());
  global.insert(global.end(), sig->trusted_comment.begin(), sig->trusted_comment.end());
  if (crypto_sign_verify_detached(sig->global_signature.data(), global.data(), global.size(),
                                  key_.data()) != 0)
    return std::unexpected(
        std::string("the signature's trusted comment does not match its global signature"));
  return {};
}

}  // namespace desktop::updater
