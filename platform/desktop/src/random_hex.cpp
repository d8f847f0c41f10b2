/*
 * Returns 64 lowercase hex characters made from 32 random bytes, faulting if the random source
 * cannot be initialised.
 */
#include "desktop/random_hex.hpp"

#include <sodium.h>

#include "base/fault.hpp"

namespace desktop {

std::string random_hex() {
  if (sodium_init() < 0) base::fault("the system's random source opens");
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  std::string hex(sizeof bytes * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), bytes, sizeof bytes);
  // sodium_bin2hex writes a terminating NUL into the extra byte; dropping it leaves exactly 64
  // characters.
  hex.pop_back();
  sodium_memzero(bytes, sizeof bytes);
  return hex;
}

}  // namespace desktop
