#include "tessalune_invoke/driver.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <desktop/reply_sink.hpp>
#include <desktop/responder.hpp>

#include "tessalune_invoke/protocol.hpp"

namespace tessalune_invoke {
namespace {

// Holds the one answer of a command until the driver takes it.
class AnswerSlot final : public desktop::ReplySink {
 public:
  void deliver(desktop::Reply reply) noexcept override {
    {
      std::lock_guard lock(mutex_);
      if (reply_) return;  // a responder answers once; keep the first should that ever break
      reply_ = std::move(reply);
    }
    arrived_.notify_all();
  }

  desktop::Reply take() {
    std::unique_lock lock(mutex_);
    arrived_.wait(lock, [this] { return reply_.has_value(); });
    return std::move(*reply_);
  }

 private:
  std::mutex mutex_;  // guards reply_
  std::condition_variable arrived_;
  std::optional<desktop::Reply> reply_;
};

bool blank(const std::string& line) { return line.find_first_not_of(" \t\r") == std::string::npos; }

}  // namespace

desktop::Reply dispatch_and_wait(const desktop::App& app, desktop::CommandRequest request) {
  auto slot = std::make_shared<AnswerSlot>();
  app.dispatch(std::move(request), desktop::Responder(slot));
  return slot->take();
}

void run_lines(const desktop::App& app, std::istream& in, std::ostream& out) {
  std::string line;
  while (std::getline(in, line)) {
    if (blank(line)) continue;
    auto request = parse_command_line(line);
    if (!request) {
      out << input_error_line(request.error()) << '\n' << std::flush;
      continue;
    }
    out << answer_line(dispatch_and_wait(app, std::move(*request))) << '\n' << std::flush;
  }
}

}  // namespace tessalune_invoke
