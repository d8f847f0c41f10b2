#pragma once
// Where the answer to one command goes: implemented by the command bridge, one per request.
// Responders hold their sink weakly, so the bridge keeps each sink alive until it has delivered
// (or the bridge itself goes away, after which answers are dropped).

#include "desktop/reply.hpp"

namespace desktop {

class ReplySink {
 public:
  virtual ~ReplySink() = default;
  // Receives the one answer of the request. Called on whichever thread answers; implementations
  // hand the reply over to their own thread. Must not throw.
  virtual void deliver(Reply reply) noexcept = 0;
};

}  // namespace desktop
