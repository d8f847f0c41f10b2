#pragma once
// The means to answer one command, exactly once, from any thread.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/reply.hpp"
#include "desktop/reply_sink.hpp"

namespace desktop {

// The error value answered when a responder is dropped unanswered, so that a page's chained calls
// never stall.
inline constexpr std::string_view kUnansweredText = "the command ended without an answer";

// Move-only. Holds the bridge's sink weakly: answering after the bridge is gone does nothing.
// One responder is used by one thread at a time; it may move to and answer on any thread.
class Responder {
 public:
  explicit Responder(std::weak_ptr<ReplySink> sink);
  Responder(Responder&& other) noexcept;
  // Answers this responder's command with kUnansweredText first, when it is pending; that
  // allocates, so it may throw, and then both responders are left as they were.
  Responder& operator=(Responder&& other);
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  // Answers the error kUnansweredText when nothing was answered.
  ~Responder();

  // True until the command is answered (false too for a moved-from responder).
  bool pending() const { return state_ == State::Pending; }

  // Each answer ends the responder; a second answer, or one on a moved-from responder, is a fault.
  void answer(Reply reply);
  void answer_json_text(std::string text);            // JSON text, sent as it is
  void answer_json(const nlohmann::json& value);      // serialised compactly
  void answer_bytes(std::vector<std::uint8_t> data);  // raw bytes
  void answer_error(nlohmann::json value);            // an error value (often a JSON string)

 private:
  enum class State { Pending, Answered, MovedFrom };
  std::weak_ptr<ReplySink> sink_;
  State state_ = State::Pending;
};

}  // namespace desktop
