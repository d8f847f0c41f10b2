#include "desktop/own_loads.hpp"

#include <sodium.h>

#include "base/fault.hpp"

namespace desktop {

OwnLoads::OwnLoads() {
  if (sodium_init() < 0) base::fault("libsodium initialises");
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  mark_.assign(sizeof bytes * 2 + 1, '\0');
  sodium_bin2hex(mark_.data(), mark_.size(), bytes, sizeof bytes);
  mark_.pop_back();
}

bool OwnLoads::count(std::string_view value) {
  // The length is no secret (every mark has the same); the bytes are.
  if (value.size() != mark_.size() || sodium_memcmp(value.data(), mark_.data(), mark_.size()) != 0)
    return false;
  taken_.fetch_add(1, std::memory_order_relaxed);
  return true;
}

}  // namespace desktop
