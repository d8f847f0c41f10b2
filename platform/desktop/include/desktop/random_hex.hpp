#pragma once
// Unguessable marks and tokens: 32 bytes from the system's random source as 64 hex digits.

#include <string>

namespace desktop {

// A fresh mark. Stops the program (a fault) when the random source cannot be opened. Any thread.
std::string random_hex();

}  // namespace desktop
