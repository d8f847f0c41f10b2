/*
 * Sends at most one Reply to a weakly held ReplySink. Every answer form goes through answer(),
 * which faults on a second answer or on a moved-from responder. A responder destroyed or
 * overwritten while still pending answers with an error carrying kUnansweredText.
 */
#include "desktop/responder.hpp"

#include <utility>

#include "base/fault.hpp"
#include "base/json_text.hpp"

namespace desktop {

Responder::Responder(std::weak_ptr<ReplySink> sink) : sink_(std::move(sink)) {}

Responder::Responder(Responder&& other) noexcept
    : sink_(std::move(other.sink_)), state_(std::exchange(other.state_, State::MovedFrom)) {}

Responder& Responder::operator=(Responder&& other) {
  if (this != &other) {
    // The target's own pending command is answered before its sink is replaced.
    if (pending()) answer_error(nlohmann::json(kUnansweredText));
    sink_ = std::move(other.sink_);
    state_ = std::exchange(other.state_, State::MovedFrom);
  }
  return *this;
}

Responder::~Responder() {
  if (pending()) answer_error(nlohmann::json(kUnansweredText));
}

void Responder::answer(Reply reply) {
  if (state_ == State::Answered) base::fault("a command was answered twice");
  if (state_ == State::MovedFrom)
    base::fault("a command was answered through a moved-from responder");
  state_ = State::Answered;
  // The bridge may be gone (window closed, application ending): then the answer has nowhere to go.
  if (auto sink = sink_.lock()) sink->deliver(std::move(reply));
  // The sink is released after the one answer it may receive.
  sink_.reset();
}

void Responder::answer_json_text(std::string text) { answer(Reply{Reply::Json{std::move(text)}}); }

void Responder::answer_json(const nlohmann::json& value) {
  // The value is sent as compact JSON text.
  answer_json_text(base::compact_json(value));
}

void Responder::answer_bytes(std::vector<std::uint8_t> data) {
  answer(Reply{Reply::Bytes{std::move(data)}});
}

void Responder::answer_error(nlohmann::json value) {
  answer(Reply{Reply::Error{std::move(value)}});
}

}  // namespace desktop
