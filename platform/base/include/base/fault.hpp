#pragma once
// The project's fault type: a broken invariant, never an error a caller can act on.
// Faults are thrown and caught at the top of each thread and at every C callback.

#include <stdexcept>
#include <string>

namespace base {

class Fault : public std::runtime_error {
 public:
  explicit Fault(const std::string& what) : std::runtime_error(what) {}
};

// Throws a Fault with the given text. Marked [[noreturn]] so callers can use it in expressions.
[[noreturn]] inline void fault(const std::string& what) { throw Fault(what); }

// Throws a Fault with `what` unless `condition` holds.
inline void ensure(bool condition, const char* what) {
  if (!condition) fault(what);
}

}  // namespace base
