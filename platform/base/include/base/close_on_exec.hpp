#pragma once
// Descriptors that no program started from here inherits. Every descriptor the program opens
// itself is opened close-on-exec; these cover the two kinds it does not open itself: connections
// taken off a listening socket (the runtime's own accept leaves the flag off) and descriptors that
// a library opens without the flag.

#include <sys/socket.h>

#include <expected>
#include <vector>

#include "base/unique_fd.hpp"

namespace base {

struct AcceptedSocket {
  UniqueFd fd;
  sockaddr_storage peer{};  // the address of the other end
};

// The next connection waiting on the listening socket `listener`, close-on-exec and
// non-blocking. Error: the errno of accept4 (EAGAIN: none waits, with a non-blocking listener).
// Any thread.
std::expected<AcceptedSocket, int> accept_pending(int listener);

// The descriptors open in this process now, in ascending order. Any thread.
std::vector<int> open_descriptors();

// Marks close-on-exec every descriptor open now that `before` (from open_descriptors) does not
// hold: wraps a library call that opens descriptors of its own without the flag. Another thread's
// descriptor opened meanwhile gets the flag too, which is what the program wants of every one.
// Any thread.
void close_on_exec_since(const std::vector<int>& before);

// Marks close-on-exec every descriptor from `first` on, whoever opened it: what the program was
// started with and what libraries opened without the flag, before a library starts a process
// that keeps every unmarked descriptor. Descriptors stay open for their users. Any thread.
void close_on_exec_from(int first);

}  // namespace base
