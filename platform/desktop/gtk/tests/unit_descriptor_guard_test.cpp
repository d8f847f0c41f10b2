// The main loop's descriptor guard: what was opened without close-on-exec is marked in the
// iteration after, before anything that iteration dispatches runs, and no longer once the guard
// is dropped.

#include <fcntl.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "base/unique_fd.hpp"
#include "descriptor_guard.hpp"

namespace desktop::gtk {
namespace {

bool closes_on_exec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

// A pair of connected sockets opened as a library opens them, without the flag.
struct UnmarkedPair {
  UnmarkedPair() {
    int ends[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    one.reset(ends[0]);
    other.reset(ends[1]);
    EXPECT_FALSE(closes_on_exec(one.get()));
  }
  base::UniqueFd one, other;
};

// What a handler of the iteration saw of the descriptor.
struct Seen {
  int fd = -1;
  bool ran = false;
  bool marked = false;
};

gboolean look(gpointer data) {
  auto* seen = static_cast<Seen*>(data);
  seen->ran = true;
  seen->marked = closes_on_exec(seen->fd);
  return G_SOURCE_REMOVE;
}

TEST(DescriptorGuard, MarksBeforeTheIterationDispatchesAndStopsWhenDropped) {
  {
    auto guard = attach_descriptor_guard();
    UnmarkedPair opened;
    Seen seen{opened.one.get()};
    g_idle_add(look, &seen);
    while (!seen.ran) g_main_context_iteration(nullptr, FALSE);
    EXPECT_TRUE(seen.marked) << "a handler of that iteration could have started a process";
    EXPECT_TRUE(closes_on_exec(opened.other.get()));
  }
  UnmarkedPair later;
  Seen seen{later.one.get()};
  g_idle_add(look, &seen);
  while (!seen.ran) g_main_context_iteration(nullptr, FALSE);
  EXPECT_FALSE(seen.marked) << "the guard left the loop with its owner";
}

}  // namespace
}  // namespace desktop::gtk
