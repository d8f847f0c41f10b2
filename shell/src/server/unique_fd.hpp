#pragma once
// Internal: the server's descriptors are the shared owned-descriptor type.

#include "base/unique_fd.hpp"

namespace shell::server {

using base::UniqueFd;

}  // namespace shell::server
