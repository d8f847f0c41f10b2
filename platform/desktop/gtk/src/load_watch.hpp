#pragma once
// Internal: a window's watch over its page's load, as a state machine of its own: it is told what
// the web view reports and asks, through its hooks, for an address to be loaded, a page of its
// own to be shown and its timer to be armed. Nothing here knows WebKit or GLib; the window's glue
// (gtk_windows.cpp) turns signals into these events. Main thread only.
//
// WebKit can lose a first load (cancelled while it swaps to the web process that cross-origin
// isolation asks for, with nothing after), a page server can refuse or cut a load short, and a
// page's web process can end; each would leave the window blank for good. The watch loads the
// address again within the bounds of LoadRecovery, then shows an error page of its own whose
// Reload button starts over. A load that is slow but moving is never replaced: only one that has
// failed, or that shows no progress at all for a time that grows with each try.
//
// A page can also load and never start: a module it needs fails to load after the document's own
// load ended, and nothing runs. A window whose page says when it has started has its watch wait
// for that too, within the same bound: a page that asks for nothing more (no resource, no bridge
// call) for that time without having started is loaded again as a lost load is.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "desktop/gtk_backend.hpp"

namespace desktop::gtk {

// What the watch asks of its window. `load`, `show_page`, `arm` and `disarm` are required.
struct LoadWatchHooks {
  // Loads `url` in the view, replacing any load in flight. `note`: a line for the page that
  // comes of it (why it was loaded again), or empty.
  std::function<void(const std::string& url, const std::string& note)> load;
  // Shows `html` in place of `url` (so that it keeps the window's origin).
  std::function<void(const std::string& html, const std::string& url)> show_page;
  // Arms the watch's one timer, in place of what was armed: after `delay`, timer_fired().
  std::function<void(std::chrono::milliseconds delay)> arm;
  std::function<void()> disarm;
  // A count that grows whenever the page server is asked for something by the window's own loads
  // (never by another client); a stalled load whose count moved is still under way. None: only
  // the view's own reports count.
  std::function<std::uint64_t()> activity{};
  // One line on what the watch does (the window's glue writes it to standard error).
  std::function<void(const std::string& line)> say{};
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
};

// Where the current load stands, as WebKit reports it.
enum class LoadStep { Started, Redirected, Committed, Finished };

// How a load failed.
enum class LoadFailure {
  Cancelled,    // stopped before or after anything arrived
  BeyondRetry,  // a refusal by policy, a download: loading it again cannot mend it
  Other,        // refused, reset, cut short: worth another try
};

// Why a page's web process ended, where WebKit says.
enum class ProcessEnd { Crashed, MemoryLimit, Ended };

class LoadWatch {
 public:
  // `awaits_start`: the page says when it has started (page_started()); until then its load is
  // not over.
  LoadWatch(std::string label, std::string url, LoadRecovery limits, LoadWatchHooks hooks,
            bool awaits_start = false);
  LoadWatch(const LoadWatch&) = delete;
  LoadWatch& operator=(const LoadWatch&) = delete;

  // Loads the window's address: its first load.
  void start();
  // The view's load-changed signal.
  void changed(LoadStep step);
  // Any other sign that the load moves (a resource asked for, the estimated progress, a bridge
  // call of the page).
  void progressed();
  // The page of the current load says it has started.
  void page_started();
  // The view's load-failed signal; true when the watch handles the failure (WebKit then shows
  // no error page of its own).
  bool failed(LoadFailure failure, const std::string& message);
  // The view's web process ended.
  void process_ended(ProcessEnd why);
  // The timer armed through the hooks expired.
  void timer_fired();
  // Whether the Finished just reported ended the window's current load with its page (not a
  // failure, not the error page, not the end of a load already dealt with).
  bool finished_well() const { return finished_well_; }

 private:
  // Starting: the page loaded; its own start is still to come.
  enum class Phase { Loading, Starting, ErrorPageLoading, ErrorPageShown, Done };
  // What the armed timer is for.
  enum class Waiting { Nothing, Stall, Start, Grace, Retry, ErrorPage };

  void load();
  void finished(bool owed);
  void done();
  bool reported_late(LoadFailure failure);
  void wait(Waiting what, std::chrono::milliseconds delay);
  void stop_waiting();
  void arm_stall();
  void arm_start();
  std::chrono::milliseconds stall_limit() const;
  void restart();
  void retry_later(std::string reason);
  void reload_lost(std::string reason);
  void error_page_next();
  void show_error_page();
  void say(const std::string& line) const;

  std::string label_;
  std::string url_;
  LoadRecovery limits_;
  LoadWatchHooks hooks_;
  bool awaits_start_ = false;
  Phase phase_ = Phase::Loading;
  Waiting waiting_ = Waiting::Nothing;
  bool committed_ = false;   // the current load has started to show its page
  bool failed_ = false;      // the current load reported a failure
  bool started_ = false;     // WebKit reported the current load's start
  bool page_began_ = false;  // the page the current load committed said it has started
  bool in_flight_ = false;   // a load was asked for or started and has not ended yet
  // Cancels still to come of loads that our own loads replaced. WebKit may report one after the
  // load that replaced it committed, so they are owed until that load ends. Should WebKit not
  // report one, a genuine cancel is taken for it: the stall timer, still armed, then catches that
  // load.
  int own_cancels_ = 0;
  // The next report is the end of a load already dealt with (WebKit reports each failure's end
  // right after it).
  bool finish_owed_ = false;
  bool finished_well_ = false;  // the last Finished ended the current load with its page
  int reloads_ = 0;             // of loads cancelled or stalled with nothing committed
  int cancels_ = 0;             // genuine cancels before anything arrived, for the grace's backoff
  std::uint64_t activity_seen_ = 0;
  std::chrono::steady_clock::time_point first_failure_{};
  bool failing_ = false;  // first_failure_ holds the start of a run of failed loads
  std::chrono::milliseconds backoff_{0};
  std::deque<std::chrono::steady_clock::time_point> process_ends_;  // within the last window
  std::string note_;    // for the next load: why it is loaded again
  std::string reason_;  // what the last failure was, for the error page
};

// The error page: what failed and a Reload button that loads `url` again.
std::string load_error_page(const std::string& url, const std::string& reason);

// The line a page loaded again after its web process ended shows.
std::string process_end_note(ProcessEnd why);

}  // namespace desktop::gtk
