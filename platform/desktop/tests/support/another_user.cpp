#include "support/another_user.hpp"

#include <unistd.h>

#include <fstream>

namespace desktop::testing {
namespace {

// Whether `id` is inside one of the ranges of the id map `file` ("inside outside count" lines).
bool mapped(const char* file, unsigned long id) {
  std::ifstream map(file);
  for (unsigned long inside = 0, outside = 0, count = 0; map >> inside >> outside >> count;)
    if (id >= inside && id - inside < count) return true;
  return false;
}

}  // namespace

std::string cannot_become_nobody() {
  if (::geteuid() != 0) return "needs root to act as another user";
  if (!mapped("/proc/self/uid_map", kNobody) || !mapped("/proc/self/gid_map", kNobody))
    return "user 65534 is not mapped in this user namespace (a root of its own, as unshare -r "
           "makes, cannot become another user)";
  return {};
}

}  // namespace desktop::testing
