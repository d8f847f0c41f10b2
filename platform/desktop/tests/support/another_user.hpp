#pragma once
// Whether a test may act as another user: root, in a user namespace that maps that user.

#include <sys/types.h>

#include <string>

namespace desktop::testing {

// The other user (and group) of the tests that need one.
inline constexpr uid_t kNobody = 65534;

// Empty when this process can become user and group kNobody; otherwise why not, for the skip.
// Root alone is not enough: the root of a user namespace that maps no other id (`unshare -r`)
// can neither switch to nor hand a file to an id its namespace does not map.
std::string cannot_become_nobody();

}  // namespace desktop::testing
