#pragma once
// A page in tests: the application with the plug-in over fake engines, every command let
// through, and the answers collected.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <desktop/app.hpp>
#include <desktop/command_authority.hpp>
#include <desktop/page_life.hpp>
#include <desktop/reply_sink.hpp>
#include <desktop/request_headers.hpp>
#include <nlohmann/json.hpp>

#include "support/fake_engines.hpp"

namespace yarn_sim_plugin::fakes {

// Holds the one answer of a command.
class ReplyBox : public desktop::ReplySink {
 public:
  void deliver(desktop::Reply reply) noexcept override;
  // Blocks until the answer has arrived (a hang is the test runner's to catch).
  desktop::Reply wait();
  int count();

 private:
  std::mutex mutex_;  // guards replies_
  std::condition_variable arrived_;
  std::vector<desktop::Reply> replies_;
};

struct Pending {
  std::shared_ptr<ReplyBox> box;
  desktop::Reply wait() { return box->wait(); }
};

class FakePage {
 public:
  explicit FakePage(std::shared_ptr<SimScript> sim = std::make_shared<SimScript>(),
                    std::shared_ptr<RelaxScript> relax = std::make_shared<RelaxScript>(),
                    std::expected<yarn_sim::SimMemoryTier, yarn_sim::SimError> probed =
                        yarn_sim::SimMemoryTier::Default,
                    ThreadStarter starter = start_os_thread);
  // The same page over the given engines (the GPU's, say); the scripts then go unused.
  explicit FakePage(Engines engines);

  // "plugin:yarn-sim|<command>" with JSON arguments; answered later.
  Pending start(std::string_view command, nlohmann::json args);
  Pending start_raw(std::string_view command, std::vector<std::uint8_t> body,
                    desktop::RequestHeaders headers);
  // The same, waiting for the answer.
  desktop::Reply call(std::string_view command, nlohmann::json args = nlohmann::json::object());
  desktop::Reply call_raw(std::string_view command, std::vector<std::uint8_t> body,
                          desktop::RequestHeaders headers);
  // Any command key.
  desktop::Reply call_key(std::string key, nlohmann::json args);
  // create with create_args(); answered.
  desktop::Reply create_sim();
  // relax_create of `net` (by default sample_net()) at the default tier; answered.
  desktop::Reply create_settle(std::vector<std::uint8_t> net);
  desktop::Reply create_settle();

  const desktop::App& app() const { return app_; }

  // The window loads its page anew: the page that sent the commands so far ends, and later
  // commands come from a new one.
  void load_anew();

  std::shared_ptr<SimScript> sim;
  std::shared_ptr<RelaxScript> relax;

 private:
  desktop::CommandCaller caller() const;

  desktop::App app_;
  std::shared_ptr<desktop::PageLife> page_life_ = desktop::PageLife::create();
};

// The JSON text of an error answer's value ("<not an error>" otherwise).
std::string error_json(const desktop::Reply& reply);
// The text of a JSON answer ("<not json>" otherwise).
std::string json_text(const desktop::Reply& reply);
// The bytes of a binary answer (empty otherwise).
std::vector<std::uint8_t> bytes_of(const desktop::Reply& reply);
bool is_bytes(const desktop::Reply& reply);

// The request header "tier" of relax_create.
desktop::RequestHeaders tier_header(std::string tier);

// The WireError object of an application error with `message`, as its JSON text.
std::string app_error_json(std::string_view message);

// A small init object that decodes: two yarns of two points.
nlohmann::json sample_init();
// The arguments of a create with sample_init() at `tier`.
nlohmann::json create_args(std::string_view tier = "default");

// A relax net file that reads and validates: `nodes` nodes in a row joined by springs.
std::vector<std::uint8_t> sample_net(std::uint32_t nodes = 3, std::uint32_t sweeps = 1);

}  // namespace yarn_sim_plugin::fakes
