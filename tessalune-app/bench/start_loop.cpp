// A soak of the program's start: several workers, each with an X server of its own, start the
// real program again and again in parallel until their page says it is ready (body data-ready
// "yes"), for as long as asked. Counts the starts, those whose page load was lost or failed and
// loaded again (the window's "loading it again" line), those that showed the window's error page,
// those that never became ready, and the start-to-ready times. A manual tool for a loaded machine,
// never run by CI or `make bench`:
//
//   build/bin/tessalune_start_loop [minutes, default 10] [workers, default 6] [ms, default none]
//
// With ms, each program's whole process tree uses only that many milliseconds of processor time
// in every 200 (SIGCONT, then SIGSTOP), as on a machine loaded far beyond its cores.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "support/page_program.hpp"
#include "support/process_tree.hpp"
#include "support/xvfb.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Tally {
  std::mutex mutex;  // guards everything below
  int starts = 0;
  int reloaded = 0;
  int error_pages = 0;
  std::vector<double> ready_seconds;
  std::vector<std::string> failures;
};

void worker(int index, Clock::time_point until, std::chrono::milliseconds slice, Tally& tally) {
  const page_test::Xvfb display;
  const std::string log_name = fmt::format("start-loop-{}", index);
  const auto log = page_test::output_dir() / (log_name + ".log");
  while (Clock::now() < until) {
    page_test::ProgramHome home;
    const auto started = Clock::now();
    std::string failure;
    std::chrono::duration<double> took{};
    try {
      std::optional<page_test::Throttle> throttle;
      page_test::PageProgram program(
          home, log_name, {"DISPLAY=" + display.display()}, [&](pid_t pid) {
            if (slice.count() > 0) throttle.emplace(pid, slice, std::chrono::milliseconds(200));
          });
      took = Clock::now() - started;
      throttle.reset();
      program.stop();
      std::lock_guard lock(tally.mutex);
      tally.ready_seconds.push_back(took.count());
    } catch (const std::exception& e) {
      failure = e.what();
    }
    const std::string output = page_test::read_file(log);
    std::lock_guard lock(tally.mutex);
    ++tally.starts;
    if (output.find("showing the error page") != std::string::npos) ++tally.error_pages;
    if (output.find("loading it again") != std::string::npos) {
      const auto kept =
          page_test::output_dir() / fmt::format("start-loop-reloaded-{}.log", tally.reloaded++);
      std::ofstream(kept) << output;
      fmt::print("a page load loaded again, ready after {:.2f} s (output kept in {})\n",
                 took.count(), kept.string());
    }
    if (!failure.empty()) {
      const auto kept =
          page_test::output_dir() / fmt::format("start-loop-failed-{}.log", tally.failures.size());
      std::ofstream(kept) << output;
      tally.failures.push_back(fmt::format("{} (output kept in {})", failure, kept.string()));
    }
  }
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  const double minutes = argc > 1 ? std::atof(argv[1]) : 10.0;
  const int workers = argc > 2 ? std::atoi(argv[2]) : 6;
  const std::chrono::milliseconds slice(argc > 3 ? std::atoi(argv[3]) : 0);
  if (minutes <= 0 || workers <= 0 || slice.count() < 0 || slice.count() >= 200) {
    std::fprintf(stderr, "usage: %s [minutes > 0] [workers > 0] [ms of every 200, 1 to 199]\n",
                 argv[0]);
    return 2;
  }
  const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double, std::ratio<60>>(minutes));
  Tally tally;
  std::vector<std::thread> threads;
  for (int i = 0; i < workers; ++i)
    threads.emplace_back([&, i] {
      try {
        worker(i, until, slice, tally);
      } catch (const std::exception& e) {
        std::lock_guard lock(tally.mutex);
        tally.failures.push_back(fmt::format("worker {} stopped: {}", i, e.what()));
      }
    });
  for (auto& thread : threads) thread.join();

  const auto& times = tally.ready_seconds;
  fmt::print(
      "starts: {}, ready: {}, never ready: {}, page loads lost or failed and loaded again: {}, "
      "error pages: {}\n",
      tally.starts, times.size(), tally.failures.size(), tally.reloaded, tally.error_pages);
  fmt::print("start to ready (s): median {:.2f}, p99 {:.2f}, max {:.2f}\n", percentile(times, 0.5),
             percentile(times, 0.99), percentile(times, 1.0));
  for (const auto& failure : tally.failures) fmt::print("failure: {}\n", failure);
  return tally.failures.empty() ? 0 : 1;
}
