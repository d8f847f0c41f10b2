/*
 * Builds the plug-in's application for tests and drives it as a page would. FakePage builds the
 * application over fake or given engines, with an authority that lets every command through. start
 * and start_raw prefix the command with the plug-in key, stamp it with the current page life and
 * dispatch it to a fresh ReplyBox; the call variants then block on that box. load_anew swaps the
 * page life, so earlier and later commands come from different pages. The free helpers pick one
 * kind of answer out of a reply and build sample inputs for create and relax_create.
 */
#include "support/fake_page.hpp"

#include <desktop/app_builder.hpp>
#include <desktop/command_request.hpp>
#include <desktop/responder.hpp>

#include "base/fault.hpp"
#include "plugin_engines.hpp"
#include "wire_error.hpp"
#include "yarn_sim_plugin/plugin.hpp"
#include "yarn_sim_plugin/wire_le.hpp"
#include "yarn_sim_plugin/wire_typed_array.hpp"

namespace yarn_sim_plugin::fakes {
namespace {

// Answers an empty expected for every command name and caller, so no dispatched command is refused
// by the authority and tests reach the plug-in's own checks.
class AllowAll final : public desktop::CommandAuthority {
 public:
  std::expected<void, std::string> check(std::string_view,
                                         const desktop::CommandCaller&) const override {
    return {};
  }
};

// A failed build ends the test with a fault rather than handing back an error, so every FakePage
// holds a working application.
desktop::App build(Engines engines) {
  auto app = desktop::AppBuilder()
                 .plugin(init(std::move(engines)))
                 .authority(std::make_shared<AllowAll>())
                 .runtime({.task_threads = 2, .blocking_threads = 2})
                 .build();
  if (!app) base::fault("the test application did not build: " + app.error());
  return std::move(*app);
}

// For example "step" becomes "plugin:yarn-sim|step"; call_key skips this to send keys the plug-in
// does not publish.
std::string key_of(std::string_view command) { return "plugin:yarn-sim|" + std::string(command); }

}  // namespace

// Every delivered reply is kept, not only the first, so count can show an unexpected second
// answer; the notify comes after the lock is released.
void ReplyBox::deliver(desktop::Reply reply) noexcept {
  {
    std::lock_guard lock(mutex_);
    replies_.push_back(std::move(reply));
  }
  arrived_.notify_all();
}

desktop::Reply ReplyBox::wait() {
  std::unique_lock lock(mutex_);
  arrived_.wait(lock, [this] { return !replies_.empty(); });
  // Returns a copy and leaves the reply in place, so wait can be called again and count still
  // includes it.
  return replies_.front();
}

int ReplyBox::count() {
  std::lock_guard lock(mutex_);
  return static_cast<int>(replies_.size());
}

// The members sim and relax are declared before app_, so they are already set when fake_engines
// reads them here; the moved-from parameters are not used again. The page and the engines share
// the scripts, so a test can change or read them after construction.
FakePage::FakePage(std::shared_ptr<SimScript> sim_script, std::shared_ptr<RelaxScript> relax_script,
                   std::expected<yarn_sim::SimMemoryTier, yarn_sim::SimError> probed,
                   ThreadStarter starter)
    : sim(std::move(sim_script)),
      relax(std::move(relax_script)),
      app_(build(fake_engines(sim, relax, std::move(probed), std::move(starter)))) {}

// Fresh scripts are made only so that sim and relax are never null; these engines never see them.
FakePage::FakePage(Engines engines)
    : sim(std::make_shared<SimScript>()),
      relax(std::make_shared<RelaxScript>()),
      app_(build(std::move(engines))) {}

// Each command gets its own box held by the responder, and this returns before the answer, so a
// test can act while the command is still running.
Pending FakePage::start(std::string_view command, nlohmann::json args) {
  Pending pending{std::make_shared<ReplyBox>()};
  app_.dispatch(desktop::CommandRequest{key_of(command), std::move(args), caller()},
                desktop::Responder(pending.box));
  return pending;
}

// The body goes as raw bytes with headers instead of JSON arguments, which is how relax_create
// takes its net.
Pending FakePage::start_raw(std::string_view command, std::vector<std::uint8_t> body,
                            desktop::RequestHeaders headers) {
  Pending pending{std::make_shared<ReplyBox>()};
  desktop::CommandRequest request{key_of(command),
                                  desktop::RawBody{std::move(body), std::move(headers)}, caller()};
  app_.dispatch(std::move(request), desktop::Responder(pending.box));
  return pending;
}

desktop::Reply FakePage::call(std::string_view command, nlohmann::json args) {
  return start(command, std::move(args)).wait();
}

desktop::Reply FakePage::call_raw(std::string_view command, std::vector<std::uint8_t> body,
                                  desktop::RequestHeaders headers) {
  return start_raw(command, std::move(body), std::move(headers)).wait();
}

// The key is sent exactly as given, with no plug-in prefix.
desktop::Reply FakePage::call_key(std::string key, nlohmann::json args) {
  auto box = std::make_shared<ReplyBox>();
  app_.dispatch(desktop::CommandRequest{std::move(key), std::move(args), caller()},
                desktop::Responder(box));
  return box->wait();
}

// Each command carries the page life current at dispatch, which is what ties a run to the page
// that created it.
desktop::CommandCaller FakePage::caller() const {
  return {"http://localhost:8080/index.html", "main", false, nullptr, page_life_};
}

// The new life is installed first and the old one is ended after it, so commands sent after this
// call are never stamped with the ended life.
void FakePage::load_anew() { std::exchange(page_life_, desktop::PageLife::create())->end(); }

desktop::Reply FakePage::create_sim() { return call("create", create_args()); }

desktop::Reply FakePage::create_settle(std::vector<std::uint8_t> net) {
  return call_raw("relax_create", std::move(net), tier_header("default"));
}

desktop::Reply FakePage::create_settle() { return create_settle(sample_net()); }

desktop::RequestHeaders tier_header(std::string tier) { return {{"tier", std::move(tier)}}; }

// get_if gives null when the body holds another alternative, which yields the placeholder text
// instead of throwing.
std::string error_json(const desktop::Reply& reply) {
  const auto* error = std::get_if<desktop::Reply::Error>(&reply.body);
  return error ? error->value.dump() : "<not an error>";
}

std::string json_text(const desktop::Reply& reply) {
  const auto* json = std::get_if<desktop::Reply::Json>(&reply.body);
  return json ? json->text : "<not json>";
}

std::vector<std::uint8_t> bytes_of(const desktop::Reply& reply) {
  const auto* bytes = std::get_if<desktop::Reply::Bytes>(&reply.body);
  return bytes ? bytes->data : std::vector<std::uint8_t>{};
}

bool is_bytes(const desktop::Reply& reply) {
  return std::holds_alternative<desktop::Reply::Bytes>(reply.body);
}

// Builds the expected text through the same WireError conversion the plug-in uses, so tests
// compare against the exact JSON, key order included.
std::string app_error_json(std::string_view message) {
  return WireError::from(yarn_sim::SimError::app(std::string(message))).to_json().dump();
}

// Four points of three floats (12 values); curveLengths {2, 2} splits them into two yarns of two
// points; vertex 0 is pinned.
nlohmann::json sample_init() {
  const std::vector<float> positions{0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
  const std::vector<std::uint32_t> lengths{2, 2};
  const std::vector<std::uint32_t> pinned{0};
  const std::vector<float> per_yarn{0.5f, 0.5f};
  nlohmann::json init = {
      {"restCurvature", "baked"},
      {"positions", TypedArrayJson::of(positions).to_json()},
      {"curveLengths", TypedArrayJson::of(lengths).to_json()},
      {"pinnedIndices", TypedArrayJson::of(pinned).to_json()},
      {"kFriction", 1},
      {"massInflation", 1},
  };
  // Every per-curve list gets the same two values, one per yarn, matching the two entries of
  // curveLengths.
  for (const char* key : {"radiiPerCurve", "kssPerCurve", "kbtPerCurve", "frictionPerCurve",
                          "tensionPerCurve", "linearDensityPerCurve"})
    init[key] = TypedArrayJson::of(per_yarn).to_json();
  return init;
}

nlohmann::json create_args(std::string_view tier) {
  return {{"init", sample_init()}, {"tier", tier}};
}

// Layout: five magic bytes, nine u32 words (1, nodes, springs and six zeros), 15 floats, sweeps,
// 100, three floats per node, two floats per node, a u32 pair per spring, and one float per
// spring. With nodes = 3 and springs = 2 that is 5 + 36 + 60 + 8 + 36 + 24 + 16 + 8 = 193 bytes.
std::vector<std::uint8_t> sample_net(std::uint32_t nodes, std::uint32_t sweeps) {
  std::vector<std::uint8_t> out{'T', 'Q', 'N', 'E', 'T'};
  const std::uint32_t springs = nodes - 1;
  for (std::uint32_t word : {1u, nodes, springs, 0u, 0u, 0u, 0u, 0u, 0u}) le::put_u32(out, word);
  for (int c = 0; c < 15; ++c) le::put_f32(out, 1.0f);  // every constant finite and positive
  le::put_u32(out, sweeps);
  le::put_u32(out, 100);  // max_frames
  // Node i sits at (i, 0, 0), so the nodes lie in a row along x one unit apart.
  for (std::uint32_t i = 0; i < nodes; ++i)
    le::put_f32s(out, std::vector<float>{static_cast<float>(i), 0, 0});
  for (std::uint32_t i = 0; i < 2 * nodes; ++i) le::put_f32(out, 1.0f);  // masses, thicknesses
  // Spring i joins node i to node i + 1, chaining the row end to end.
  for (std::uint32_t i = 0; i < springs; ++i) {
    le::put_u32(out, i);
    le::put_u32(out, i + 1);
  }
  for (std::uint32_t i = 0; i < springs; ++i) le::put_f32(out, 1.0f);
  return out;
}

}  // namespace yarn_sim_plugin::fakes
