// A window's watch over its page's load: failed loads tried again with growing pauses, lost ones
// (cancelled or showing no progress with nothing committed, or loaded and never started) loaded
// again with growing waits, a page whose process ended loaded again, and past the bounds an error
// page of our own.

#include "load_watch.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace desktop::gtk {
namespace {

using std::chrono::milliseconds;

std::string html_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// A text as a script's string literal that cannot end the script element.
std::string script_string(const std::string& text) {
  std::string literal = nlohmann::json(text).dump(-1, ' ', true);
  for (std::size_t at = 0; (at = literal.find("</", at)) != std::string::npos; at += 3)
    literal.replace(at, 2, "<\\/");
  return literal;
}

// `base` doubled `times` times, never past `cap` (nor below `base`).
milliseconds doubled(milliseconds base, int times, milliseconds cap) {
  milliseconds delay = base;
  for (int i = 0; i < times && delay < cap; ++i) delay *= 2;
  return std::max(base, std::min(delay, cap));
}

double seconds(milliseconds delay) { return std::chrono::duration<double>(delay).count(); }

const char* process_end_cause(ProcessEnd why) {
  switch (why) {
    case ProcessEnd::Crashed: return "it crashed";
    case ProcessEnd::MemoryLimit: return "it exceeded its memory limit";
    case ProcessEnd::Ended: return "";
  }
  return "";
}

}  // namespace

LoadWatch::LoadWatch(std::string label, std::string url, LoadRecovery limits, LoadWatchHooks hooks,
                     bool awaits_start)
    : label_(std::move(label)),
      url_(std::move(url)),
      limits_(limits),
      hooks_(std::move(hooks)),
      awaits_start_(awaits_start),
      backoff_(limits.first_retry) {}

void LoadWatch::start() { load(); }

void LoadWatch::say(const std::string& line) const {
  if (hooks_.say) hooks_.say(line);
}

void LoadWatch::wait(Waiting what, milliseconds delay) {
  waiting_ = what;
  hooks_.arm(delay);
}

void LoadWatch::stop_waiting() {
  if (std::exchange(waiting_, Waiting::Nothing) != Waiting::Nothing) hooks_.disarm();
}

milliseconds LoadWatch::stall_limit() const {
  return doubled(limits_.stall, reloads_, limits_.longest_stall);
}

void LoadWatch::arm_stall() {
  activity_seen_ = hooks_.activity ? hooks_.activity() : 0;
  wait(Waiting::Stall, stall_limit());
}

// The page's start is waited for as a load is: a bound of silence, not of speed. A loaded machine
// makes every step of a start slower, but each step asks for something (a module, a bridge call);
// a page whose module failed asks for nothing more.
void LoadWatch::arm_start() { wait(Waiting::Start, stall_limit()); }

void LoadWatch::load() {
  // The load in flight is replaced: the cancel WebKit reports for it is our own doing.
  if (in_flight_) ++own_cancels_;
  committed_ = false;
  failed_ = false;
  started_ = false;
  page_began_ = false;
  in_flight_ = true;
  arm_stall();  // first: the load may report at once, and what it reports wins
  hooks_.load(url_, note_);
}

// A load started from the error page (its Reload button): the bounds count afresh.
void LoadWatch::restart() {
  phase_ = Phase::Loading;
  reloads_ = 0;
  cancels_ = 0;
  own_cancels_ = 0;
  failing_ = false;
  backoff_ = limits_.first_retry;
  note_.clear();
  arm_stall();
}

void LoadWatch::changed(LoadStep step) {
  const bool owed = std::exchange(finish_owed_, false);
  finished_well_ = false;
  switch (step) {
    case LoadStep::Started:
      committed_ = false;
      failed_ = false;
      started_ = true;
      in_flight_ = true;
      if (phase_ == Phase::ErrorPageShown) return restart();
      // Another document in place of one that has not started (a reload of its own): a load.
      if (phase_ == Phase::Starting) {
        phase_ = Phase::Loading;
        return arm_stall();
      }
      // Also a load WebKit carries on with after a cancel: no longer lost.
      if (phase_ == Phase::Loading && (waiting_ == Waiting::Stall || waiting_ == Waiting::Grace))
        arm_stall();
      return;
    case LoadStep::Redirected: return progressed();
    case LoadStep::Committed:
      committed_ = true;
      page_began_ = false;  // a new page: its own start is still to come
      failed_ = false;      // a failure reported before a commit belonged to a load now replaced
      in_flight_ = true;
      if (phase_ == Phase::Loading) stop_waiting();
      return;
    case LoadStep::Finished: return finished(owed);
  }
}

void LoadWatch::finished(bool owed) {
  // The end of a load already dealt with, right after its failure.
  if (owed) return;
  // With no load in flight this ends none (a failed one's end, after its failure).
  const bool ended = std::exchange(in_flight_, false);
  if (phase_ == Phase::ErrorPageLoading && committed_) {
    phase_ = Phase::ErrorPageShown;
  } else if (phase_ == Phase::Loading && committed_ && !failed_) {
    if (awaits_start_ && !page_began_) {
      phase_ = Phase::Starting;
      arm_start();
    } else {
      done();
    }
  }
  if (!ended) return;
  // Cancels of loads this one replaced that are still to come find nothing in flight.
  own_cancels_ = 0;
  finished_well_ = committed_ && !failed_ && (phase_ == Phase::Done || phase_ == Phase::Starting);
}

void LoadWatch::done() {
  phase_ = Phase::Done;
  stop_waiting();
  note_.clear();
}

void LoadWatch::page_started() {
  if (!committed_ || failed_) return;  // a page already replaced, or not yet shown
  page_began_ = true;
  if (phase_ == Phase::Starting) done();
}

void LoadWatch::progressed() {
  if (phase_ == Phase::Loading && waiting_ == Waiting::Stall) arm_stall();
  if (phase_ == Phase::Starting && waiting_ == Waiting::Start) arm_start();
}

// A failure of a load already dealt with: one that ours replaced, or one that ended (failed, or
// went with its process) before WebKit said so. What was decided for it stands.
bool LoadWatch::reported_late(LoadFailure failure) {
  if (failure == LoadFailure::Cancelled && own_cancels_ > 0) {
    --own_cancels_;
    return true;
  }
  return !in_flight_ && (failure == LoadFailure::Cancelled || phase_ == Phase::Loading);
}

bool LoadWatch::failed(LoadFailure failure, const std::string& message) {
  finish_owed_ = false;
  finished_well_ = false;
  if (phase_ == Phase::ErrorPageLoading || phase_ == Phase::ErrorPageShown) return false;
  if (reported_late(failure)) {
    finish_owed_ = true;
    return true;
  }
  if (failure == LoadFailure::Cancelled) {
    // Cancelled after its page began to show: the page or the person moved on.
    if (committed_ || phase_ != Phase::Loading) return false;
    failed_ = true;
    in_flight_ = false;
    // WebKit may still carry on with a load of its own; give it a while, longer each time.
    wait(Waiting::Grace, doubled(limits_.cancel_grace, cancels_++, limits_.longest_stall));
    return true;
  }
  failed_ = true;
  in_flight_ = false;
  if (phase_ != Phase::Loading) return false;
  if (failure == LoadFailure::BeyondRetry) {
    phase_ = Phase::Done;
    stop_waiting();
    return false;
  }
  retry_later(message.empty() ? "an unknown failure" : message);
  return true;
}

void LoadWatch::process_ended(ProcessEnd why) {
  const auto now = hooks_.now();
  while (!process_ends_.empty() && now - process_ends_.front() >= limits_.process_end_window)
    process_ends_.pop_front();
  process_ends_.push_back(now);
  committed_ = false;
  failed_ = true;
  in_flight_ = false;
  own_cancels_ = 0;
  finish_owed_ = false;
  finished_well_ = false;
  const std::string cause = process_end_cause(why);
  const auto ends = static_cast<int>(process_ends_.size());
  if (phase_ == Phase::ErrorPageLoading || phase_ == Phase::ErrorPageShown) {
    // The error page's own process: shown again at once; should it keep ending, after a pause
    // that grows, so that the window is never left blank and never spins.
    if (ends < limits_.most_process_ends) return error_page_next();
    const milliseconds pause =
        doubled(limits_.longest_retry, ends - limits_.most_process_ends - 1, limits_.longest_stall);
    say(fmt::format(
        "desktop: the {} window's error page process ended{}; showing it again in {} ms", label_,
        cause.empty() ? "" : " (" + cause + ")", pause.count()));
    return wait(Waiting::ErrorPage, pause);
  }
  if (ends >= limits_.most_process_ends) {
    reason_ = fmt::format("the page's process ended {} times within {} s{}", ends,
                          seconds(limits_.process_end_window),
                          cause.empty() ? "" : " (last: " + cause + ")");
    return error_page_next();
  }
  // A fresh load: the page starts over, its bounds with it.
  phase_ = Phase::Loading;
  reloads_ = 0;
  cancels_ = 0;
  failing_ = false;
  backoff_ = limits_.first_retry;
  note_ = process_end_note(why);
  const milliseconds pause = doubled(limits_.first_retry, ends - 1, limits_.longest_retry);
  say(fmt::format("desktop: the {} window's page process ended{}; loading it again in {} ms",
                  label_, cause.empty() ? "" : " (" + cause + ")", pause.count()));
  wait(Waiting::Retry, pause);
}

void LoadWatch::timer_fired() {
  switch (std::exchange(waiting_, Waiting::Nothing)) {
    case Waiting::Nothing: return;
    case Waiting::Stall:
      // Our page server was asked for something meanwhile: the load is under way.
      if (hooks_.activity && hooks_.activity() != activity_seen_) return arm_stall();
      return reload_lost(fmt::format("{} within {} s",
                                     started_ ? "nothing arrived" : "the load did not start",
                                     seconds(stall_limit())));
    case Waiting::Start:
      return reload_lost(fmt::format("it loaded but did not start, and nothing moved within {} s",
                                     seconds(stall_limit())));
    case Waiting::Grace: return reload_lost("the load was cancelled before anything arrived");
    case Waiting::Retry: return load();
    case Waiting::ErrorPage: return show_error_page();
  }
}

void LoadWatch::retry_later(std::string reason) {
  reason_ = std::move(reason);
  const auto now = hooks_.now();
  if (!failing_) {
    failing_ = true;
    first_failure_ = now;
  }
  const auto spent = std::chrono::duration_cast<milliseconds>(now - first_failure_);
  if (spent >= limits_.give_up_after) return error_page_next();
  const auto pause = std::min(backoff_, limits_.give_up_after - spent);
  backoff_ = std::min(backoff_ * 2, limits_.longest_retry);
  say(fmt::format("desktop: the {} window's page did not load ({}); loading it again in {} ms",
                  label_, reason_, pause.count()));
  wait(Waiting::Retry, pause);
}

void LoadWatch::reload_lost(std::string reason) {
  reason_ = std::move(reason);
  if (++reloads_ > limits_.most_reloads) return show_error_page();  // from the timer already
  say(fmt::format("desktop: the {} window's page did not load ({}); loading it again ({} of {})",
                  label_, reason_, reloads_, limits_.most_reloads));
  load();
}

// Not from inside the failed load's own signals, which carry on after the handler returns.
void LoadWatch::error_page_next() { wait(Waiting::ErrorPage, milliseconds(0)); }

void LoadWatch::show_error_page() {
  stop_waiting();
  phase_ = Phase::ErrorPageLoading;
  committed_ = false;
  say(fmt::format("desktop: the {} window's page did not load ({}); showing the error page", label_,
                  reason_));
  hooks_.show_page(load_error_page(url_, reason_), url_);
}

std::string process_end_note(ProcessEnd why) {
  const std::string cause = process_end_cause(why);
  return fmt::format("This page was reloaded after its process ended{}.",
                     cause.empty() ? "" : ": " + cause);
}

std::string load_error_page(const std::string& url, const std::string& reason) {
  return fmt::format(
      R"(<!doctype html>
<html><head><meta charset="utf-8"><title>The page could not be loaded</title>
<style>
  body {{ font: 15px/1.45 sans-serif; margin: 3em auto; max-width: 36em; padding: 0 1.5em; color: #222; }}
  h1 {{ font-size: 1.3em; }}
  code {{ overflow-wrap: anywhere; }}
  button {{ font: inherit; padding: 0.35em 1.4em; }}
</style></head>
<body data-load-failed="yes">
<h1>The page could not be loaded</h1>
<p>Loading <code>{}</code> failed: {}.</p>
<p><button id="desktop-reload" autofocus>Reload</button></p>
<script>
  document.getElementById("desktop-reload").onclick = (event) => {{
    event.target.disabled = true;
    event.target.textContent = "Reloading…";
    location.href = {};
  }};
</script>
</body></html>
)",
      html_escape(url), html_escape(reason), script_string(url));
}

}  // namespace desktop::gtk
