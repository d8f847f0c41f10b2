#include "line_runner.hpp"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include <desktop/reply_sink.hpp>
#include <desktop/responder.hpp>
#include <fmt/format.h>
#include <yarn_sim_plugin/plugin.hpp>

#include "line_cost.hpp"
#include "tessalune_invoke/protocol.hpp"

namespace tessalune_invoke {

namespace {

// Asks the work of the simulation or settle `target` names to stop, now and from then on.
void stop_work(const desktop::AppHandle& app, const LineTarget& target) {
  if (!target.id) return;
  if (target.lane == Lane::sims) yarn_sim_plugin::stop_sim_work(app, *target.id);
  if (target.lane == Lane::settles) yarn_sim_plugin::stop_settle_work(app, *target.id);
}

std::string refusal_line(std::string why) {
  return answer_line(desktop::Reply{desktop::Reply::Error{nlohmann::json(std::move(why))}});
}

// The driver's own fault on the sending thread, ended as main() ends one: its text alone on
// standard error and status 101. Not unwound: the reader may be waiting for input for good.
[[noreturn]] void end_on_fault(const char* what) {
  std::fprintf(stderr, "tessalune-invoke: %s\n", what);
  std::_Exit(101);
}

// Nobody reads the answers any more: the work in progress is asked to stop (nothing is left to
// destroy it), and the process ends with one line on standard error, whatever the reader is
// waiting for.
[[noreturn]] void end_without_reader(const desktop::AppHandle& app, int error) {
  yarn_sim_plugin::stop_live_work(app);
  const std::string why =
      error == 0 ? "the output failed" : std::error_code(error, std::system_category()).message();
  std::fprintf(stderr, "tessalune-invoke: the answers could not be written: %s\n", why.c_str());
  std::_Exit(1);
}

// A write to a pipe whose reader has gone fails with EPIPE on this thread rather than ending
// the process with a signal, however the signal is set up; the other threads, and the programs
// they start, keep the process's setting.
void keep_broken_pipe_from_this_thread() {
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

}  // namespace

std::string lines_waiting_refusal(std::size_t most_held) {
  return refusal_line(fmt::format(
      "Not run: the lines waiting for their answers hold {} bytes, the most the driver keeps; "
      "send this line again once their answers are in.",
      most_held));
}

std::string not_run_at_end_refusal() {
  return refusal_line("Not run: the input ended before it was sent.");
}

class LineSink;

struct LineRunner::State {
  struct Line {
    std::optional<desktop::CommandRequest> request;  // until it is sent
    std::shared_ptr<LineSink> sink;  // where its answer arrives, once sent (held weakly there)
    std::optional<std::string> answer;
    std::size_t repeats = 1;  // how many lines in a row, given one answer at their arrival
    bool answered_at_once = false;
    std::size_t weight = 0;  // what it counts against the bound
  };

  // What a line costs beside its command and answer: its own records here and in the order.
  static constexpr std::size_t kLineCost =
      sizeof(Line) + LineOrder::kLineCost + 64 + 4 * kAllocationCost;  // 64: the sink

  Line& line(std::uint64_t number) { return lines[number - order.first()]; }

  // Keeps `answer` as the answer of line `number`, counted against the bound.
  void keep_answer(std::uint64_t number, std::string answer) {
    Line& kept = line(number);
    const std::size_t cost = answer.capacity() + kAllocationCost;
    kept.weight += cost;
    held += cost;
    kept.answer = std::move(answer);
    order.answered(number);
  }

  // A line answered at its arrival: a run of lines with the same answer is kept once.
  void answer_at_once(std::string answer) {
    if (!lines.empty() && lines.back().answered_at_once && lines.back().answer == answer) {
      ++lines.back().repeats;
      return;
    }
    const std::uint64_t number = order.add({}).number;
    Line& line = lines.emplace_back();
    line.answered_at_once = true;
    line.weight = kLineCost;
    held += kLineCost;
    keep_answer(number, std::move(answer));
  }

  // Holds `request` until it may be sent; true when its destroy stops a running step.
  bool hold(desktop::CommandRequest request, const LineTarget& target) {
    const std::size_t weight = kLineCost + heap_cost(request);
    const LineOrder::Added added = order.add(target);
    Line& line = lines.emplace_back();
    line.request = std::move(request);
    line.weight = weight;
    held += weight;
    return added.stops_running;
  }

  // Whether a line of `target` may be held now, given what is held (see kMostHeldBytes).
  bool has_room(const LineTarget& target) const {
    if (held < most_held) return true;
    return target.role == Role::destroy && held < most_held + most_held / 4;
  }

  std::mutex mutex;  // guards everything below
  std::condition_variable changed;
  LineOrder order;
  std::deque<Line> lines;  // from the first line not yet written, order.first()
  std::size_t held = 0;    // the weights of `lines`
  std::size_t most_held = kMostHeldBytes;
  bool ended = false;
};

// Receives the answer of one sent line. Any thread.
class LineSink final : public desktop::ReplySink {
 public:
  LineSink(std::weak_ptr<LineRunner::State> state, std::uint64_t number)
      : state_(std::move(state)), number_(number) {}

  void deliver(desktop::Reply reply) noexcept override {
    const auto state = state_.lock();
    if (!state) return;
    std::string text = answer_line(reply);
    {
      std::lock_guard lock(state->mutex);
      if (number_ < state->order.first()) return;
      // A responder answers once; keep the first should that ever break.
      if (state->line(number_).answer) return;
      state->keep_answer(number_, std::move(text));
    }
    state->changed.notify_all();
  }

 private:
  std::weak_ptr<LineRunner::State> state_;
  std::uint64_t number_;
};

LineRunner::LineRunner(const desktop::App& app, std::ostream& out, std::size_t most_held)
    : app_(&app), out_(&out), state_(std::make_shared<State>()) {
  state_->most_held = most_held;
  thread_ = std::jthread([this] { run(); });
}

LineRunner::~LineRunner() {
  if (thread_.joinable()) finish();
}

void LineRunner::add(std::expected<desktop::CommandRequest, std::string> command) {
  LineTarget target;
  if (command) target = target_of(*command);
  bool stop_now = false;
  {
    std::lock_guard lock(state_->mutex);
    if (!command)
      state_->answer_at_once(input_error_line(command.error()));
    else if (!state_->has_room(target))
      state_->answer_at_once(lines_waiting_refusal(state_->most_held));
    else
      stop_now = state_->hold(std::move(*command), target);
  }
  state_->changed.notify_all();
  // The destroy may wait behind other lines of its id, which wait for this step's answer.
  if (stop_now) stop_work(app_->handle(), target);
}

void LineRunner::finish() {
  {
    std::lock_guard lock(state_->mutex);
    state_->ended = true;
    state_->order.end();
  }
  state_->changed.notify_all();
  // Nobody is left to destroy what runs: a step without end would hold the exit up for good.
  yarn_sim_plugin::stop_live_work(app_->handle());
  thread_.join();
}

void LineRunner::run() {
  keep_broken_pipe_from_this_thread();
  try {
    serve();
  } catch (const std::exception& e) {
    end_on_fault(e.what());
  } catch (...) {
    end_on_fault("unknown fault");
  }
}

void LineRunner::serve() {
  struct Send {
    desktop::CommandRequest request;
    std::shared_ptr<LineSink> sink;
    std::optional<LineTarget> stop_first;  // whose work stops before it is sent
  };
  struct Write {
    std::string text;
    std::size_t repeats;
  };
  State& state = *state_;
  std::unique_lock lock(state.mutex);
  for (;;) {
    std::vector<Send> to_send;
    while (const auto number = state.order.take_ready()) {
      auto& line = state.line(*number);
      if (!line.request) continue;  // answered at its arrival
      const LineTarget& target = state.order.target(*number);
      // Nobody is left to use or destroy what a creation would build.
      if (state.ended && target.role == Role::create && state.order.ready_after_end(*number)) {
        line.request.reset();
        state.keep_answer(*number, not_run_at_end_refusal());
        continue;
      }
      // After the end of the input nobody is left to destroy what a step would start.
      const bool stop =
          state.order.stopped_by_destroy(*number) || (state.ended && target.role == Role::step);
      state.order.sent(*number);
      line.sink = std::make_shared<LineSink>(state_, *number);
      to_send.push_back(
          {std::move(*line.request), line.sink, stop ? std::optional(target) : std::nullopt});
      line.request.reset();
    }
    std::vector<Write> to_write;
    while (!state.lines.empty() && state.lines.front().answer) {
      auto& front = state.lines.front();
      to_write.push_back({std::move(*front.answer), front.repeats});
      state.held -= front.weight;
      state.lines.pop_front();
      state.order.written();
    }
    if (to_send.empty() && to_write.empty()) {
      if (state.ended && state.lines.empty()) return;
      state.changed.wait(lock);
      continue;
    }
    lock.unlock();
    // Sent in the order of the lines; an answer may arrive inside dispatch (it takes the lock).
    for (auto& send : to_send) {
      if (send.stop_first) stop_work(app_->handle(), *send.stop_first);
      app_->dispatch(std::move(send.request), desktop::Responder(send.sink));
    }
    errno = 0;
    for (const auto& write : to_write)
      for (std::size_t i = 0; i < write.repeats; ++i) *out_ << write.text << '\n';
    if (!to_write.empty()) *out_ << std::flush;
    if (!*out_) end_without_reader(app_->handle(), errno);
    lock.lock();
  }
}

}  // namespace tessalune_invoke
