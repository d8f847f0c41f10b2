#include "line_runner.hpp"

#include <utility>

#include <desktop/reply_sink.hpp>
#include <desktop/responder.hpp>
#include <yarn_sim_plugin/plugin.hpp>

#include "tessalune_invoke/protocol.hpp"

namespace tessalune_invoke {

class LineSink;

struct LineRunner::State {
  struct Line {
    LineTarget target;
    std::optional<desktop::CommandRequest> request;  // until it is sent
    std::vector<std::uint64_t> waits;                // the numbers of the lines it waits for
    bool sent = false;
    std::shared_ptr<LineSink> sink;  // where its answer arrives, once sent
    std::optional<std::string> answer;
  };

  // Whether line `number` has its answer (a written line has).
  bool answered(std::uint64_t number) const {
    return number < first || lines[number - first].answer.has_value();
  }

  std::mutex mutex;  // guards everything below
  std::condition_variable changed;
  std::deque<Line> lines;   // from the first line not yet written
  std::uint64_t first = 0;  // the number of lines.front()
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
      if (number_ < state->first) return;
      auto& answer = state->lines[number_ - state->first].answer;
      if (answer) return;  // a responder answers once; keep the first should that ever break
      answer = std::move(text);
    }
    state->changed.notify_all();
  }

 private:
  std::weak_ptr<LineRunner::State> state_;
  std::uint64_t number_;
};

LineRunner::LineRunner(const desktop::App& app, std::ostream& out)
    : app_(&app), out_(&out), state_(std::make_shared<State>()), thread_([this] { run(); }) {}

LineRunner::~LineRunner() {
  if (thread_.joinable()) finish();
}

void LineRunner::add(std::expected<desktop::CommandRequest, std::string> command) {
  State::Line line;
  if (command) {
    line.target = target_of(*command);
    line.request = std::move(*command);
  } else {
    line.answer = input_error_line(command.error());
  }
  {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return state_->lines.size() < kMostUnansweredLines; });
    for (std::size_t i = 0; i < state_->lines.size() && line.request; ++i) {
      const auto& earlier = state_->lines[i];
      if (!earlier.answer && waits_for(line.target, earlier.target, earlier.sent))
        line.waits.push_back(state_->first + i);
    }
    state_->lines.push_back(std::move(line));
  }
  state_->changed.notify_all();
}

void LineRunner::finish() {
  {
    std::lock_guard lock(state_->mutex);
    state_->ended = true;
  }
  state_->changed.notify_all();
  // Nobody is left to destroy what runs: a step without end would hold the exit up for good.
  yarn_sim_plugin::stop_live_work(app_->handle());
  thread_.join();
}

void LineRunner::run() {
  struct Send {
    desktop::CommandRequest request;
    std::shared_ptr<LineSink> sink;
  };
  State& state = *state_;
  std::unique_lock lock(state.mutex);
  for (;;) {
    std::vector<Send> to_send;
    for (std::size_t i = 0; i < state.lines.size(); ++i) {
      auto& line = state.lines[i];
      if (line.sent || !line.request) continue;
      bool ready = true;
      for (const std::uint64_t number : line.waits) ready = ready && state.answered(number);
      if (!ready) continue;
      line.sent = true;
      line.sink = std::make_shared<LineSink>(state_, state.first + i);
      to_send.push_back({std::move(*line.request), line.sink});
      line.request.reset();
    }
    std::vector<std::string> to_write;
    while (!state.lines.empty() && state.lines.front().answer) {
      to_write.push_back(std::move(*state.lines.front().answer));
      state.lines.pop_front();
      ++state.first;
    }
    if (to_send.empty() && to_write.empty()) {
      if (state.ended && state.lines.empty()) return;
      state.changed.wait(lock);
      continue;
    }
    lock.unlock();
    if (!to_write.empty()) state.changed.notify_all();  // room for the reader
    // Sent in the order of the lines; an answer may arrive inside dispatch (it takes the lock).
    for (auto& send : to_send)
      app_->dispatch(std::move(send.request), desktop::Responder(send.sink));
    for (const auto& text : to_write) *out_ << text << '\n';
    if (!to_write.empty()) *out_ << std::flush;
    lock.lock();
  }
}

}  // namespace tessalune_invoke
