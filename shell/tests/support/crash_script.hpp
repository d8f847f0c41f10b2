#pragma once
// The writes of the store's crash test: a fixed sequence for each seed, so that the test can tell
// which value each acknowledged write left on disk.

#include <cstdint>
#include <string>
#include <vector>

namespace shell::testing::crash {

// The store that the value writes go to.
inline constexpr const char* kStore = "crash test";

struct Write {
  bool setting = false;  // a settings change, else a value of kStore
  std::string key;
  std::vector<std::uint8_t> value;  // for a setting, the text's bytes
};

// The `index`-th write of the run with this seed: a value of one of six keys (of a few KiB
// mostly, of 2 to 4 MiB now and then, sometimes empty) or a setting of one of four names.
Write write_at(std::uint64_t seed, std::uint64_t index);

}  // namespace shell::testing::crash
