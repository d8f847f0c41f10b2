#pragma once
// Internal: a later launch's side of the hand-over.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace desktop::single_instance {

// How long a launch waits for the running instance, and how long the running instance waits for
// a launch's message.
inline constexpr std::chrono::milliseconds kTimeLimit{5000};

struct HandOver {
  enum class Outcome {
    delivered,    // the running instance has the message
    no_instance,  // no socket file, or nobody listens at it
    failed,       // an instance may run but did not take the message; `why` says why
  };
  Outcome outcome;
  std::string why;
};

// Sends `frame` to the instance listening at `socket` and waits for its answer, at most `limit`
// for each step. Refuses a listener of another user. Blocking; any thread.
HandOver hand_over(const std::filesystem::path& socket, std::span<const std::uint8_t> frame,
                   std::chrono::milliseconds limit = kTimeLimit);

}  // namespace desktop::single_instance
