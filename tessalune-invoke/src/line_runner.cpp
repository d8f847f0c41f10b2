#include "line_runner.hpp"

#include <utility>

#include <desktop/reply_sink.hpp>
#include <desktop/responder.hpp>
#include <yarn_sim_plugin/plugin.hpp>

#include "tessalune_invoke/protocol.hpp"

namespace tessalune_invoke {

namespace {

// Asks the work of the simulation or settle `target` names to stop, now and from then on.
void stop_work(const desktop::AppHandle& app, const LineTarget& target) {
  if (!target.id) return;
  if (target.lane == Lane::sims) yarn_sim_plugin::stop_sim_work(app, *target.id);
  if (target.lane == Lane::settles) yarn_sim_plugin::stop_settle_work(app, *target.id);
}

}  // namespace

class LineSink;

struct LineRunner::State {
  struct Line {
    LineTarget target;
    std::optional<desktop::CommandRequest> request;  // until it is sent
    std::vector<std::uint64_t> waits;                // the numbers of the lines it waits for
    bool sent = false;
    bool stop_first = false;         // a destroy behind it: its work stops before it is sent
    std::shared_ptr<LineSink> sink;  // where its answer arrives, once sent
    std::optional<std::string> answer;
    std::size_t weight = 0;  // what it counts against kMostHeldBytes
  };

  // Whether line `number` has its answer (a written line has).
  bool answered(std::uint64_t number) const {
    return number < first || lines[number - first].answer.has_value();
  }

  // Records the unanswered lines `line`, the next one, waits for, and marks the steps not yet
  // sent that it stops; true when it stops a step already sent.
  bool place(Line& line) {
    bool stops_sent = false;
    for (std::size_t i = 0; i < lines.size() && line.request; ++i) {
      auto& earlier = lines[i];
      if (earlier.answer) continue;
      if (waits_for(line.target, earlier.target, earlier.sent)) line.waits.push_back(first + i);
      if (!stops(line.target, earlier.target)) continue;
      stops_sent = stops_sent || earlier.sent;
      earlier.stop_first = earlier.stop_first || !earlier.sent;
    }
    return stops_sent;
  }

  // Keeps `answer` as the answer of `line`, counted against the bound.
  void keep_answer(Line& line, std::string answer) {
    line.weight += answer.size();
    held += answer.size();
    line.answer = std::move(answer);
  }

  std::mutex mutex;  // guards everything below
  std::condition_variable changed;
  std::deque<Line> lines;   // from the first line not yet written
  std::uint64_t first = 0;  // the number of lines.front()
  std::size_t held = 0;     // the weights of `lines`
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
      auto& line = state->lines[number_ - state->first];
      if (line.answer) return;  // a responder answers once; keep the first should that ever break
      state->keep_answer(line, std::move(text));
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

void LineRunner::add(std::expected<desktop::CommandRequest, std::string> command,
                     std::size_t bytes) {
  State::Line line;
  line.weight = bytes + kLineOverhead;
  if (command) {
    line.target = target_of(*command);
    line.request = std::move(*command);
  }
  const LineTarget target = line.target;
  bool stop_now = false;
  {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return state_->held < kMostHeldBytes; });
    state_->held += line.weight;
    if (!command) state_->keep_answer(line, input_error_line(command.error()));
    stop_now = state_->place(line);
    state_->lines.push_back(std::move(line));
  }
  state_->changed.notify_all();
  // The destroy may wait behind other lines of its id, which wait for this step's answer.
  if (stop_now) stop_work(app_->handle(), target);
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
    std::optional<LineTarget> stop_first;  // whose work stops before it is sent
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
      // After the end of the input nobody is left to destroy what a step would start.
      const bool stop = line.stop_first || (state.ended && line.target.role == Role::step);
      to_send.push_back(
          {std::move(*line.request), line.sink, stop ? std::optional(line.target) : std::nullopt});
      line.request.reset();
    }
    std::vector<std::string> to_write;
    while (!state.lines.empty() && state.lines.front().answer) {
      to_write.push_back(std::move(*state.lines.front().answer));
      state.held -= state.lines.front().weight;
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
    for (auto& send : to_send) {
      if (send.stop_first) stop_work(app_->handle(), *send.stop_first);
      app_->dispatch(std::move(send.request), desktop::Responder(send.sink));
    }
    for (const auto& text : to_write) *out_ << text << '\n';
    if (!to_write.empty()) *out_ << std::flush;
    lock.lock();
  }
}

}  // namespace tessalune_invoke
