// The preview's cost: the real program under a private Xvfb simulates the 9,900-point swatch
// (25 wales x 33 courses, 12 points per stitch) with its page drawing the tubes every displayed
// frame. Over the same window of wall-clock time it counts the frames the preview drew, the
// sub-steps the page got (one per step, chunk 1) and the time the simulation itself spent in
// them (the frames' chunkMs), and prints:
//   frames_per_s          frames the preview drew per second
//   page_substeps_per_s   sub-steps per wall-clock second, as the page ran them
//   sim_substeps_per_s    sub-steps per second of the simulation's own step time
//   page_share            1 - page / sim: the share of the time that is not the simulation's
//   round_trip_ms         a step's round trip as the page saw it (the simulation's time, the
//                         read-back and the bridge, and any wait behind a draw)
//   update_ms, render_ms  the page's own work per step (the tubes) and per frame (the draw)
// Run it with LP_NUM_THREADS set to the cores lavapipe may use.

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "support/page_program.hpp"
#include "support/xvfb.hpp"

namespace {

constexpr int kWales = 25, kCourses = 33;
constexpr int kWarmSteps = 10;  // shaders compiled, buffers made, the radius ramp under way
constexpr auto kWindow = std::chrono::seconds(15);

constexpr const char* kSample = R"(
  const s = window.__tessalunePage.runs.stats;
  return { t: performance.now(), frames: s.framesDrawn, steps: s.simFrames, chunkMs: s.simChunkMs,
           verts: s.lastFrame?.nVerts ?? 0, state: document.body.dataset.sim, render: s.renderMs, update: s.updateMs, roundTrip: s.roundTripMs };)";

// Sets the swatch, settles it briefly (accepted after a few batches: the shape does not matter
// here) and starts the simulation, with the stillness stop out of the way.
void start_simulation(page_test::PageProgram& program) {
  page_test::set_swatch_field(program, "wales", kWales);
  page_test::set_swatch_field(program, "courses", kCourses);
  page_test::start_run(program, "settle");
  program.wait_until(
      "return (window.__tessalunePage.runs.settle?.nodes && "
      "window.__tessalunePage.runs.stats.settleBatches "
      ">= 3)"
      " || ['done', 'failed'].includes(document.body.dataset.settle)");
  program.eval("window.__tessalunePage.runs.acceptSettle()");
  program.wait_until(
      "return ['accepted', 'done', 'failed'].includes(document.body.dataset.settle)");
  if (program.eval("return document.body.dataset.settle") == "failed")
    throw std::runtime_error(
        "the settle failed: " +
        program.eval("return document.getElementById('settle-status').textContent").dump());
  page_test::start_run(program, "simulate");
  program.wait_until(
      fmt::format("return document.body.dataset.sim === 'failed' || "
                  "(window.__tessalunePage.runs.sim?.steps ?? 0) >= {}",
                  kWarmSteps));
  if (program.eval("return document.body.dataset.sim") != "running")
    throw std::runtime_error(
        "the simulation failed: " +
        program.eval("return document.getElementById('sim-status').textContent").dump());
  program.eval("window.__tessalunePage.runs.sim.still.feed = () => false");
}

void BM_PreviewWhileSimulating(benchmark::State& state) {
  try {
    const page_test::Xvfb display;
    page_test::ProgramHome home;
    page_test::PageProgram program(home, "page-fps-bench", {"DISPLAY=" + display.display()});
    start_simulation(program);
    for (auto _ : state) {
      const auto before = program.eval(kSample);
      std::this_thread::sleep_for(kWindow);
      const auto after = program.eval(kSample);
      if (after["state"] != "running")
        return state.SkipWithError("the simulation stopped within the window");
      const double seconds = (after["t"].get<double>() - before["t"].get<double>()) / 1000;
      const double steps = after["steps"].get<double>() - before["steps"].get<double>();
      const double sim_seconds =
          (after["chunkMs"].get<double>() - before["chunkMs"].get<double>()) / 1000;
      state.SetIterationTime(seconds);
      state.counters["points"] = after["verts"].get<double>();
      state.counters["frames_per_s"] =
          (after["frames"].get<double>() - before["frames"].get<double>()) / seconds;
      state.counters["page_substeps_per_s"] = steps / seconds;
      state.counters["sim_substeps_per_s"] = steps / sim_seconds;
      state.counters["page_share"] = 1 - sim_seconds / seconds;
      const auto per = [&](const char* key, double count) {
        return (after[key].get<double>() - before[key].get<double>()) / count;
      };
      state.counters["render_ms"] =
          per("render", after["frames"].get<double>() - before["frames"].get<double>());
      state.counters["update_ms"] = per("update", steps);
      state.counters["round_trip_ms"] = per("roundTrip", steps);
    }
    program.stop();
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}
BENCHMARK(BM_PreviewWhileSimulating)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
