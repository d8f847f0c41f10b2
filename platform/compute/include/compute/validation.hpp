#pragma once
// Messages of the Khronos validation layer (enabled by InstanceDescriptor::validation). Every
// warning and error is printed to standard error and recorded here; a process that recorded any
// ends with exit status 70, so a test run under validation fails even when no test looks.

#include <cstddef>
#include <string>
#include <vector>

namespace compute::validation {

// Every warning or error message recorded so far, in order. Any thread.
std::vector<std::string> messages();

// Number of recorded messages. Any thread.
std::size_t message_count();

}  // namespace compute::validation
