#pragma once
// Test doubles: a reply sink, an event sink and an authority that record what they see.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/command_authority.hpp"
#include "desktop/command_request.hpp"
#include "desktop/event_sink.hpp"
#include "desktop/reply_sink.hpp"
#include "desktop/responder.hpp"

namespace desktop::testing {

class RecordingReplySink : public ReplySink {
 public:
  void deliver(Reply reply) noexcept override;
  std::vector<Reply> replies() const;
  // Blocks until at least one reply has arrived and returns the first (no time limit: a hang is
  // the test runner's to catch).
  Reply wait_first() const;

 private:
  mutable std::mutex mutex_;  // guards replies_
  mutable std::condition_variable arrived_;
  std::vector<Reply> replies_;
};

// A responder bound to a recording sink.
struct Answer {
  std::shared_ptr<RecordingReplySink> sink = std::make_shared<RecordingReplySink>();
  Responder responder{sink};
};

// The text of an error reply whose value is a JSON string; "<not an error>" otherwise.
std::string error_text(const Reply& reply);
// The JSON text of a JSON reply; "<not json>" otherwise.
std::string json_text(const Reply& reply);

class ScriptedAuthority : public CommandAuthority {
 public:
  explicit ScriptedAuthority(std::set<std::string> refused = {}) : refused_(std::move(refused)) {}
  std::expected<void, std::string> check(std::string_view key,
                                         const CommandCaller& caller) const override;
  std::vector<std::pair<std::string, CommandCaller>> calls() const;

 private:
  std::set<std::string> refused_;
  mutable std::mutex mutex_;  // guards calls_
  mutable std::vector<std::pair<std::string, CommandCaller>> calls_;
};

class RecordingEventSink : public EventSink {
 public:
  std::expected<void, std::string> emit(std::string_view event,
                                        const nlohmann::json& payload) override;
  std::vector<std::pair<std::string, nlohmann::json>> events() const;

 private:
  mutable std::mutex mutex_;  // guards events_
  std::vector<std::pair<std::string, nlohmann::json>> events_;
};

CommandRequest json_request(std::string key, nlohmann::json args = nlohmann::json::object(),
                            CommandCaller caller = {"http://localhost:8080/index.html", "main",
                                                    false});

}  // namespace desktop::testing
