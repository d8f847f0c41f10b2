#pragma once
// The parent of every process, read from /proc: for tests that look at what a program started.

#include <sys/types.h>

#include <map>

namespace desktop::testing {

// Each process's parent, keyed by parent; processes that end while they are read are left out.
std::multimap<pid_t, pid_t> children_by_parent();

}  // namespace desktop::testing
