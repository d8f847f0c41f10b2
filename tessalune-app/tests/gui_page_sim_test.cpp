// The real program and its page under lavapipe, one start for all cases (each start costs
// seconds): the start-up calls in the order they reached the back-end, a 6 x 6 swatch settled and
// simulated with frames drawn, a screenshot of the preview that is not blank, a refusal after
// which the simulation sends nothing but its destroy, and an idle preview drawn again on zoom.

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/page_program.hpp"

namespace {

using page_test::PageProgram;
using page_test::ProgramHome;

constexpr std::string_view kSim = "plugin:yarn-sim|";

std::vector<std::string> since(const std::vector<std::string>& all, std::size_t mark) {
  return {all.begin() + static_cast<std::ptrdiff_t>(std::min(mark, all.size())), all.end()};
}

// The simulation plug-in's commands among `keys` (swatch edits also autosave through the store).
std::vector<std::string> plugin_only(std::vector<std::string> keys) {
  std::erase_if(keys, [](const std::string& key) { return !key.starts_with(kSim); });
  return keys;
}

class PageSimulation : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = std::make_unique<ProgramHome>();
    program_ = std::make_unique<PageProgram>(*home_, "page-simulation");
  }
  static void TearDownTestSuite() {
    program_.reset();
    home_.reset();
  }
  void SetUp() override {
    if (!program_) GTEST_SKIP() << "the program did not start";
  }

  // Settles the 6 x 6 swatch to done (once for the suite).
  static void settle() {
    if (program_->eval("return document.body.dataset.settle ?? ''") == "done") return;
    page_test::set_swatch_field(*program_, "wales", 6);
    page_test::set_swatch_field(*program_, "courses", 6);
    page_test::settle_swatch(*program_);
  }

  // Starts a simulation of the settled swatch and waits for `steps` steps.
  static void simulate(int steps) {
    page_test::start_run(*program_, "simulate");
    program_->wait_until(fmt::format(
        "const sim = window.__tessalunePage.runs.sim; return document.body.dataset.sim === "
        "'failed' || (sim?.steps ?? 0) >= {}",
        steps));
    ASSERT_EQ(program_->eval("return document.body.dataset.sim"), "running")
        << program_->eval("return document.getElementById('sim-status').textContent");
  }

  static inline std::unique_ptr<ProgramHome> home_;
  static inline std::unique_ptr<PageProgram> program_;
};

TEST_F(PageSimulation, StartUpCallsReachTheBackEndInOrder) {
  const auto all = program_->commands();
  const std::vector<std::string> expected = {
      "storage_settings_read",  // before the application loads
      "storage_clear",          // PIXEL_STORAGE
      "storage_get",            // autosave_current
      "storage_get",            // the autosaved swatch
      "storage_list",           // the library
      std::string(kSim) + "probe_tier",
      "get_pending_files",
  };
  ASSERT_GE(all.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(all.begin(),
                                     all.begin() + static_cast<std::ptrdiff_t>(expected.size())),
            expected);
  EXPECT_EQ(program_->eval("return document.getElementById('settle').disabled"), false);
}

TEST_F(PageSimulation, SwatchSettlesThenSimulatesWithFramesDrawn) {
  const std::size_t mark = program_->commands().size();
  settle();
  const auto settling = plugin_only(since(program_->commands(), mark));
  ASSERT_FALSE(settling.empty());
  EXPECT_EQ(settling.front(), std::string(kSim) + "relax_create");
  EXPECT_EQ(settling.back(), std::string(kSim) + "relax_destroy");
  EXPECT_EQ(std::count(settling.begin(), settling.end(), std::string(kSim) + "relax_step"),
            std::count(settling.begin(), settling.end(), std::string(kSim) + "relax_positions"));

  const int drawn_before =
      program_->eval("return window.__tessalunePage.runs.preview.framesDrawn").get<int>();
  const std::size_t sim_mark = program_->commands().size();
  simulate(30);
  const auto stats = program_->eval("return window.__tessalunePage.runs.stats");
  EXPECT_GE(stats["simFrames"].get<int>(), 30);
  EXPECT_GE(stats["lastFrame"]["stepsCompleted"].get<int>(), 30);
  EXPECT_EQ(stats["lastFrame"]["payloadKind"], 1);  // render vertex data
  EXPECT_GT(stats["lastFrame"]["nVerts"].get<int>(), 0);
  EXPECT_GE(stats["framesDrawn"].get<int>() - drawn_before,
            20);  // about one a step: drawn when changed
  // The whole settle timed the next estimates; the simulation, still under way, not yet.
  EXPECT_EQ(program_->eval("return window.__tessalunePage.runs.rates.measured"),
            nlohmann::json({{"settle", true}, {"sim", false}}));

  const auto simulating = plugin_only(since(program_->commands(), sim_mark));
  const std::vector<std::string> opening = {std::string(kSim) + "create",
                                            std::string(kSim) + "rest_lengths",
                                            std::string(kSim) + "apply"};
  ASSERT_GE(simulating.size(), opening.size());
  EXPECT_EQ(std::vector<std::string>(simulating.begin(), simulating.begin() + 3), opening);
  EXPECT_GE(std::count(simulating.begin(), simulating.end(), std::string(kSim) + "step"), 30);
}

TEST_F(PageSimulation, PreviewScreenshotIsNotBlank) {
  settle();
  if (program_->eval("return window.__tessalunePage.runs.sim?.steps ?? 0").get<int>() < 10)
    simulate(10);
  // What the canvas shows: the pixels and the PNG.
  const auto shot = program_->eval(R"(
    const preview = window.__tessalunePage.runs.preview;
    preview.render();  // the drawing buffer is not kept after a frame is shown
    const gl = preview.renderer.getContext();
    const w = gl.drawingBufferWidth, h = gl.drawingBufferHeight;
    const px = new Uint8Array(4 * w * h);
    gl.readPixels(0, 0, w, h, gl.RGBA, gl.UNSIGNED_BYTE, px);
    let yarn = 0;
    for (let i = 0; i < px.length; i += 4) if (px[i] > px[i + 2] + 40) ++yarn;  // the background is blue
    return { w, h, yarn, png: preview.renderer.domElement.toDataURL("image/png") };)");
  const std::string png = shot["png"].get<std::string>();
  const auto comma = png.find(',');
  ASSERT_NE(comma, std::string::npos);
  const auto file = page_test::keep_data_url(png, "preview.png");
  const double pixels = shot["w"].get<double>() * shot["h"].get<double>();
  ASSERT_GT(pixels, 0);
  EXPECT_GT(shot["yarn"].get<double>() / pixels, 0.005)
      << "the preview shows no yarn; see " << file;
}

TEST_F(PageSimulation, RefusalStopsLaterCallsButNotDestroy) {
  settle();
  simulate(3);
  const std::size_t mark = program_->commands().size();
  // A value the plug-in refuses, then two steps chained behind it.
  const auto outcomes = program_->eval(R"(
    const sim = window.__tessalunePage.runs.sim.run;
    sim.queue("setTimestep", "not a number");
    const results = await Promise.allSettled([sim.step(), sim.step()]);
    return results.map((r) => r.status);)");
  EXPECT_EQ(outcomes, nlohmann::json({"rejected", "rejected"}));
  program_->wait_until("return document.body.dataset.sim === 'failed'");
  EXPECT_NE(program_->eval("return document.getElementById('sim-status').textContent"), "");
  // The destroy is the simulation's last call: once it has crossed, everything before it has.
  std::vector<std::string> after;
  for (const auto until = std::chrono::steady_clock::now() + page_test::kHang;
       std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(std::chrono::milliseconds(50))) {
    after = since(program_->commands(), mark);
    if (std::find(after.begin(), after.end(), std::string(kSim) + "destroy") != after.end()) break;
  }
  const auto refused = std::find(after.rbegin(), after.rend(), std::string(kSim) + "apply");
  ASSERT_NE(refused, after.rend()) << "the refused apply never reached the back-end";
  const std::vector<std::string> tail(refused.base(), after.end());
  EXPECT_EQ(tail, std::vector<std::string>{std::string(kSim) + "destroy"});
}

TEST_F(PageSimulation, SettingsAreCheckedBeforeTheyAreSentAndAnUnstableFrameStopsTheRun) {
  settle();
  simulate(60);  // past the contact-thickness ramp, whose changes travel as applies of their own
  const std::size_t mark = program_->commands().size();
  program_->eval(R"(const input = document.getElementById("param-timestep");
                    input.value = "-1"; input.dispatchEvent(new Event("change"));)");
  EXPECT_EQ(program_->eval("return document.getElementById('sim-status').textContent"),
            "Time step (s) must be a number above 0 and at most 0.002; it is -1. It stays at "
            "0.0004.");
  // Not being typed in, the field shows the value in force again.
  EXPECT_EQ(program_->eval("return document.getElementById('param-timestep').value"), "0.0004");
  program_->eval("await new Promise((r) => setTimeout(r, 300))");
  const auto after = since(program_->commands(), mark);
  EXPECT_EQ(std::count(after.begin(), after.end(), std::string(kSim) + "apply"), 0)
      << "the bad time step was sent";
  // A frame whose positions are not numbers ends the run with what to change.
  program_->eval(R"(
    const run = window.__tessalunePage.runs.sim.run, step = run.step.bind(run);
    run.step = async () => { const frame = await step(); frame.renderData?.fill(NaN); return frame; };)");
  program_->wait_until("return document.body.dataset.sim === 'unstable'");
  EXPECT_TRUE(program_->eval("return document.getElementById('sim-status').textContent")
                  .get<std::string>()
                  .find("Lower the time step") != std::string::npos);
  program_->eval(R"(const input = document.getElementById("param-timestep");
                    input.value = "0.0004"; input.dispatchEvent(new Event("change"));)");
}

TEST_F(PageSimulation, IdlePreviewDrawsNothingUntilZoomed) {
  // Stopped, and past the draws already on their way: a frame that finds nothing due schedules
  // none, and one it scheduled before has drawn (or found its drawing done) by then.
  program_->eval(R"(window.__tessalunePage.runs.stopSimulation();
    const preview = window.__tessalunePage.runs.preview;
    const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    do await frame(); while (preview.due);
    await frame();)");
  const int idle =
      program_->eval("return window.__tessalunePage.runs.preview.framesDrawn").get<int>();
  program_->eval("await new Promise((r) => setTimeout(r, 500))");
  EXPECT_EQ(program_->eval("return window.__tessalunePage.runs.preview.framesDrawn").get<int>(),
            idle);
  program_->eval(R"(document.getElementById("preview").dispatchEvent(
    new WheelEvent("wheel", { deltaY: 120, bubbles: true, cancelable: true }));)");
  program_->wait_until(
      fmt::format("return window.__tessalunePage.runs.preview.framesDrawn > {}", idle));
}

}  // namespace
