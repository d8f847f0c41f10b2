/*
 * Test doubles that record replies, authority checks and emitted events. Each list sits under its
 * own mutex, so runtime threads and the test thread can share them, and readers always get copies.
 * The reply sink also wakes waiters on a condition variable, and the authority refuses only the
 * keys it was built with.
 */
#include "support/recording.hpp"

namespace desktop::testing {

void RecordingReplySink::deliver(Reply reply) noexcept {
  {
    std::lock_guard lock(mutex_);
    replies_.push_back(std::move(reply));
  }
  // Notified after the lock is released, so a woken waiter does not at once block on the mutex.
  arrived_.notify_all();
}

std::vector<Reply> RecordingReplySink::replies() const {
  std::lock_guard lock(mutex_);
  return replies_;
}

Reply RecordingReplySink::wait_first() const {
  std::unique_lock lock(mutex_);
  arrived_.wait(lock, [this] { return !replies_.empty(); });
  // Returns a copy of the earliest reply, even if more replies have arrived by then.
  return replies_.front();
}

std::string error_text(const Reply& reply) {
  const auto* error = std::get_if<Reply::Error>(&reply.body);
  if (error == nullptr || !error->value.is_string()) return "<not an error>";
  return error->value.get<std::string>();
}

std::string json_text(const Reply& reply) {
  const auto* json = std::get_if<Reply::Json>(&reply.body);
  return json == nullptr ? "<not json>" : json->text;
}

std::expected<void, std::string> ScriptedAuthority::check(std::string_view key,
                                                          const CommandCaller& caller) const {
  {
    std::lock_guard lock(mutex_);
    // Every check is logged before the decision, whether it is refused or not.
    calls_.emplace_back(std::string(key), caller);
  }
  // refused_ is fixed at construction and never changed, so it is read without the lock.
  if (refused_.contains(std::string(key)))
    return std::unexpected("Command " + std::string(key) + " not allowed by ACL");
  return {};
}

std::vector<std::pair<std::string, CommandCaller>> ScriptedAuthority::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::expected<void, std::string> RecordingEventSink::emit(std::string_view event,
                                                          const nlohmann::json& payload) {
  std::lock_guard lock(mutex_);
  events_.emplace_back(std::string(event), payload);
  return {};
}

std::vector<std::pair<std::string, nlohmann::json>> RecordingEventSink::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

CommandRequest json_request(std::string key, nlohmann::json args, CommandCaller caller) {
  return CommandRequest{std::move(key), std::move(args), std::move(caller)};
}

}  // namespace desktop::testing
