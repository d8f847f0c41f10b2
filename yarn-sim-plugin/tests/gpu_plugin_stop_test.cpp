// The plug-in's command path over the GPU engines on lavapipe: work that would take days (a batch
// of 2^32 - 1 frames of the most sweeps a frame may have on a net millions of frames from rest,
// a chunk of 2^32 - 1 steps under as many total steps) gives up when its worker is destroyed or
// the application ends, and every answer still comes. The stop of one id's work reaches that
// id's later steps and no other run's.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "base/le.hpp"
#include "support/fake_page.hpp"
#include "yarn_sim_plugin/plugin.hpp"
#include "yarn_sim_plugin/wire_le.hpp"

namespace yarn_sim_plugin {
namespace {

using namespace fakes;

// Three nodes a thousand rest lengths apart, moved at most 2.5e-7 a sweep (a quarter of their
// thickness): with 1,024 sweeps a frame they need about four million frames to come to rest,
// and the frame cap and tolerance let them take all of those.
std::vector<std::uint8_t> far_from_rest_net() {
  std::vector<std::uint8_t> net = sample_net(3, 1024);
  const auto bytes = std::as_writable_bytes(std::span(net));
  const auto put_f32 = [&](std::size_t offset, float v) { base::le::put_f32(bytes, offset, v); };
  put_f32(41 + 4 * 9, 1e-6f);                 // thickness_ref
  put_f32(41 + 4 * 14, 1e-30f);               // tolerance
  base::le::put_u32(bytes, 105, UINT32_MAX);  // max_frames
  for (std::size_t i = 0; i < 3; ++i) {
    put_f32(109 + 12 * i, 1000.0f * static_cast<float>(i));  // x
    put_f32(157 + 4 * i, 1e-6f);                             // node thickness
  }
  return net;
}

// The GPU engines, each announcing on `entered` when a step begins: a destroy sent after that
// finds the step running rather than racing its command to the worker.
class Announced final : public RelaxEngine {
 public:
  Announced(std::unique_ptr<RelaxEngine> inner, std::shared_ptr<Signal> entered)
      : inner_(std::move(inner)), entered_(std::move(entered)) {}
  void watch(std::stop_token stop) override { inner_->watch(std::move(stop)); }
  std::expected<yarn_sim::RelaxStatus, yarn_sim::SimError> step(std::uint32_t frames) override {
    entered_->set();
    return inner_->step(frames);
  }
  std::expected<std::vector<float>, yarn_sim::SimError> positions() override {
    return inner_->positions();
  }
  void destroy() override { inner_->destroy(); }

 private:
  std::unique_ptr<RelaxEngine> inner_;
  std::shared_ptr<Signal> entered_;
};

class AnnouncedSim final : public SimEngine {
 public:
  AnnouncedSim(std::unique_ptr<SimEngine> inner, std::shared_ptr<Signal> entered)
      : inner_(std::move(inner)), entered_(std::move(entered)) {}
  std::uint32_t vertex_count() const override { return inner_->vertex_count(); }
  std::uint32_t segment_count() const override { return inner_->segment_count(); }
  std::vector<float> rest_lengths() const override { return inner_->rest_lengths(); }
  void watch(std::stop_token stop) override { inner_->watch(std::move(stop)); }
  yarn_sim::ChunkStats step(std::uint32_t chunk) override {
    entered_->set();
    return inner_->step(chunk);
  }
  FrameSource frame_source() override { return inner_->frame_source(); }
  std::expected<std::vector<float>, yarn_sim::SimError> readback_positions() override {
    return inner_->readback_positions();
  }
  std::expected<std::vector<float>, yarn_sim::SimError> readback_orientations() override {
    return inner_->readback_orientations();
  }
  std::expected<void, yarn_sim::SimError> apply(const Op& op) override { return inner_->apply(op); }
  void destroy() override { inner_->destroy(); }

 private:
  std::unique_ptr<SimEngine> inner_;
  std::shared_ptr<Signal> entered_;
};

Engines announced_gpu_engines(const std::shared_ptr<Signal>& entered) {
  Engines engines = gpu_engines();
  engines.open_relax =
      [open = engines.open_relax, entered](
          yarn_sim::SimMemoryTier tier,
          stitch_relax::ValidNet net) -> std::expected<Opened<RelaxEngine>, yarn_sim::SimError> {
    auto opened = open(tier, std::move(net));
    if (opened) opened->engine = std::make_unique<Announced>(std::move(opened->engine), entered);
    return opened;
  };
  engines.open_sim =
      [open = engines.open_sim, entered](
          yarn_sim::SimMemoryTier tier,
          yarn_sim::YarnSimInit init) -> std::expected<Opened<SimEngine>, yarn_sim::SimError> {
    auto opened = open(tier, std::move(init));
    if (opened) opened->engine = std::make_unique<AnnouncedSim>(std::move(opened->engine), entered);
    return opened;
  };
  return engines;
}

TEST(PluginOnGpu, DestroyStopsASettleOfEndlessFrames) {
  auto entered = std::make_shared<Signal>();
  FakePage page(announced_gpu_engines(entered));
  ASSERT_EQ(json_text(page.create_settle(far_from_rest_net())).substr(0, 7), R"({"id":1)");
  auto step = page.start("relax_step", {{"id", 1}, {"frames", UINT32_MAX}});
  entered->wait();
  EXPECT_EQ(json_text(page.call("relax_destroy", {{"id", 1}})), "null");
  EXPECT_EQ(error_json(step.wait()),
            app_error_json("The settle was stopped before its batch ended."));
  // The plug-in still serves a new settle.
  ASSERT_EQ(json_text(page.create_settle()).substr(0, 7), R"({"id":2)");
  EXPECT_EQ(bytes_of(page.call("relax_step", {{"id", 2}, {"frames", 1}})).size(), 20u);
}

TEST(PluginOnGpu, DestroyStopsAnEndlessChunkWhichStillGetsItsFrame) {
  auto entered = std::make_shared<Signal>();
  FakePage page(announced_gpu_engines(entered));
  ASSERT_EQ(json_text(page.create_sim()).substr(0, 7), R"({"id":1)");
  const nlohmann::json ops =
      nlohmann::json::array({nlohmann::json::array({"setTotalSteps", UINT32_MAX})});
  ASSERT_EQ(json_text(page.call("apply", {{"id", 1}, {"ops", ops}})), "null");
  auto step = page.start("step", {{"id", 1}, {"chunk", UINT32_MAX}});
  entered->wait();
  EXPECT_EQ(json_text(page.call("destroy", {{"id", 1}})), "null");
  const auto frame = bytes_of(step.wait());
  ASSERT_GE(frame.size(), 80u);
  EXPECT_EQ(le::get_u32(frame, 0), 1u);          // the first frame
  EXPECT_LT(le::get_u32(frame, 4), UINT32_MAX);  // steps completed: the chunk was cut short
  EXPECT_EQ(le::get_u32(frame, 8), UINT32_MAX);  // total steps
}

TEST(PluginOnGpu, TheStopOfOneIdReachesItsLaterStepsAndNoOtherRun) {
  FakePage page(gpu_engines());
  const nlohmann::json ops = nlohmann::json::array({nlohmann::json::array({"setTotalSteps", 100})});
  for (int id = 1; id <= 2; ++id) {
    ASSERT_EQ(json_text(page.create_sim()).substr(0, 7), R"({"id":)" + std::to_string(id));
    ASSERT_EQ(json_text(page.call("apply", {{"id", id}, {"ops", ops}})), "null");
  }
  ASSERT_EQ(json_text(page.create_settle()).substr(0, 7), R"({"id":1)");
  ASSERT_EQ(json_text(page.create_settle(far_from_rest_net())).substr(0, 7), R"({"id":2)");
  const auto& app = page.app().handle();
  stop_sim_work(app, 1);
  stop_settle_work(app, 2);
  stop_sim_work(app, 99);  // no such simulation: nothing to stop

  const auto stopped = bytes_of(page.call("step", {{"id", 1}, {"chunk", 3}}));
  ASSERT_GE(stopped.size(), 80u);
  EXPECT_EQ(le::get_u32(stopped, 4), 0u);  // steps completed: none, it gave up before the first
  const auto other = bytes_of(page.call("step", {{"id", 2}, {"chunk", 3}}));
  ASSERT_GE(other.size(), 80u);
  EXPECT_EQ(le::get_u32(other, 4), 3u);
  EXPECT_EQ(error_json(page.call("relax_step", {{"id", 2}, {"frames", UINT32_MAX}})),
            app_error_json("The settle was stopped before its batch ended."));
  EXPECT_EQ(bytes_of(page.call("relax_step", {{"id", 1}, {"frames", 1}})).size(), 20u);
}

// Nobody destroys the endless settle: the application's end asks it to stop and is not held up.
TEST(PluginOnGpu, TheEndOfTheApplicationStopsEndlessWork) {
  auto entered = std::make_shared<Signal>();
  FakePage page(announced_gpu_engines(entered));
  ASSERT_EQ(json_text(page.create_settle(far_from_rest_net())).substr(0, 7), R"({"id":1)");
  (void)page.start("relax_step", {{"id", 1}, {"frames", UINT32_MAX}});
  entered->wait();
  // Leaving the scope ends the application with the batch in progress.
}

}  // namespace
}  // namespace yarn_sim_plugin
