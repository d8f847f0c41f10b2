// When the update machinery acts unasked: the first check, the hourly re-check, reopen, and the
// install at quit.

#include <cstdio>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/fault.hpp"
#include "desktop/runtime.hpp"
#include "shell/report/report.hpp"
#include "shell/update/settings.hpp"
#include "update/update.hpp"

namespace shell::update {
namespace {

// Checking, downloading, installing or installed: work is under way or done.
bool busy(const Status& status) {
  return std::holds_alternative<Status::Checking>(status.value) ||
         std::holds_alternative<Status::Downloading>(status.value) ||
         std::holds_alternative<Status::Installing>(status.value) ||
         std::holds_alternative<Status::Installed>(status.value);
}

desktop::Task<void> check(desktop::AppHandle app, std::string reason) {
  (void)co_await fetch(app, std::move(reason));
}

}  // namespace

desktop::Task<void> on_launch(desktop::AppHandle app) {
  (void)co_await fetch(app, "launch");
  // A timer of the runtime rather than a sleeping pool thread: the runtime's shutdown drops it at
  // once, where a thread asleep for an hour would hold up the exit.
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  for (;;) {
    timer.expires_after(settings(app).durations.recheck);
    boost::system::error_code waited;
    co_await timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, waited));
    if (waited) base::fault("the update re-check sleep panicked");
    if (busy(status(app))) continue;
    (void)co_await fetch(app, "recheck");
  }
}

void on_reopen(const desktop::AppHandle& app) {
  const auto current = status(app);
  const auto& value = current.value;
  if (std::holds_alternative<Status::Idle>(value) ||
      std::holds_alternative<Status::UpToDate>(value) ||
      std::holds_alternative<Status::Failed>(value))
    app.runtime().spawn(check(app, "reopen"));
}

void on_exit(const desktop::AppHandle& app) {
  if (!std::holds_alternative<Status::Ready>(status(app).value)) return;
  auto writable = bundle_writable(app);
  if (!writable) {
    report::send(app, "install", 3,
                 {{"detail", writable.error()}, {"result", "failed"}, {"via", "quit"}});
    return;
  }
  if (!*writable) {
    report::send(app, "install", 2, {{"result", "skipped-not-writable"}, {"via", "quit"}});
    return;
  }
  if (auto installed = install(app, "quit"); !installed)
    std::fprintf(stderr, "update: %s\n", installed.error().c_str());
}

}  // namespace shell::update
