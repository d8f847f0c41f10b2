/*
 * Raises the soft limit on open descriptors to the hard limit, which needs no privilege; a failed
 * call returns strerror's text.
 */
#include <sys/resource.h>

#include <cerrno>
#include <cstring>

#include "server/spawn.hpp"

namespace shell::server {

std::expected<void, std::string> raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::unexpected(std::strerror(errno));
  if (limit.rlim_cur == limit.rlim_max) return {};
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::unexpected(std::strerror(errno));
  return {};
}

}  // namespace shell::server
