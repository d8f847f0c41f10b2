// The crash test's child: writes the crash script of one seed through a Store until it is killed,
// and acknowledges each write that returned success by writing its index (8 bytes, little-endian)
// to standard output.
//
//   shell_store_crash_child <root folder> <seed>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/le.hpp"
#include "shell/store/store.hpp"
#include "support/crash_script.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <root folder> <seed>\n", argv[0]);
    return 2;
  }
  const shell::Store store(argv[1]);
  const std::uint64_t seed = std::strtoull(argv[2], nullptr, 10);
  for (std::uint64_t index = 0; index < 100000; ++index) {
    const auto write = shell::testing::crash::write_at(seed, index);
    const auto done = write.setting
                          ? store.write_settings(std::vector{shell::SettingsChange{
                                write.key, std::string(write.value.begin(), write.value.end())}})
                          : store.put(shell::testing::crash::kStore, write.key, write.value);
    if (!done) {
      std::fprintf(stderr, "write %llu failed: %s\n", static_cast<unsigned long long>(index),
                   done.error().c_str());
      return 1;
    }
    std::vector<std::uint8_t> ack;
    base::le::put_u64(ack, index);
    if (::write(STDOUT_FILENO, ack.data(), ack.size()) != static_cast<ssize_t>(ack.size()))
      return 1;
  }
  return 0;
}
