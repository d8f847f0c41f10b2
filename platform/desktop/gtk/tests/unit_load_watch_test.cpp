// The window's load watch as a table of event sequences, each with what the watch did in turn:
// what it loaded, what it armed its timer for, when it showed the error page. A slow load that
// moves is never replaced; only a failed or motionless one is, with waits that grow, and only
// what the window's own load asks the page server counts as moving; a cancel or end reported for
// a load already replaced or ended is not the current load's; a page whose process ended comes
// back, with a note, until it ends too often, and the error page always comes back. A page that
// says when it has started and loaded but never started is loaded again within the same bounds.

#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "desktop/own_loads.hpp"
#include "load_watch.hpp"

namespace desktop::gtk {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The defaults, with a reload bound small enough to reach in a row.
LoadRecovery limits() {
  LoadRecovery l;
  l.most_reloads = 3;
  return l;
}

// A watch over fake hooks; `run` plays a sequence of events and answers the trace of what the
// watch did, its tokens separated by spaces:
//   load, load+note    a load of the address (with a note for the page)
//   arm:N, disarm      the timer armed for N ms, or dropped
//   error-page         the error page shown
//   ours, webkit's     the answer to a failure: handled by the watch, or left to WebKit
//   well               a finished load that brought the page
class Bench {
 public:
  explicit Bench(bool awaits_start = false)
      : watch_(
            "main", "http://localhost:1/index.html", limits(),
            {.load = [this](const std::string&,
                            const std::string& note) { did(note.empty() ? "load" : "load+note"); },
             .show_page = [this](const std::string&, const std::string&) { did("error-page"); },
             .arm =
                 [this](std::chrono::milliseconds delay) {
                   armed_ = delay;
                   did(fmt::format("arm:{}", delay.count()));
                 },
             .disarm =
                 [this] {
                   armed_.reset();
                   did("disarm");
                 },
             .activity = [this] { return own_.taken("main"); },
             .now = [this] { return now_; }},
            awaits_start) {}

  // Events: start, started, redirected, committed, finished, progress, begun (the page says it
  // has started), cancel, fail, final,
  // crashed, memory, activity (the page server was asked for something by the window's own load,
  // with its mark), other-client (by anyone else: no mark, another window's, another launch's),
  // fire (the armed time passes and the timer fires), and +N (N seconds pass).
  std::string run(const std::string& events) {
    std::istringstream words(events);
    for (std::string event; words >> event;) play(event);
    return trace_;
  }

 private:
  void did(const std::string& token) { trace_ += (trace_.empty() ? "" : " ") + token; }

  void play(const std::string& event) {
    if (event == "start") return watch_.start();
    if (event == "started") return watch_.changed(LoadStep::Started);
    if (event == "redirected") return watch_.changed(LoadStep::Redirected);
    if (event == "committed") return watch_.changed(LoadStep::Committed);
    if (event == "finished") {
      watch_.changed(LoadStep::Finished);
      if (watch_.finished_well()) did("well");
      return;
    }
    if (event == "progress") return watch_.progressed();
    if (event == "begun") return watch_.page_started();
    if (event == "cancel") return answer(LoadFailure::Cancelled);
    if (event == "fail") return answer(LoadFailure::Other);
    if (event == "final") return answer(LoadFailure::BeyondRetry);
    if (event == "crashed") return watch_.process_ended(ProcessEnd::Crashed);
    if (event == "memory") return watch_.process_ended(ProcessEnd::MemoryLimit);
    if (event == "activity") {
      own_.count(own_.mark("main"));
      return;
    }
    if (event == "other-client") {
      own_.count("");
      own_.count(own_.mark("another window"));
      own_.count(OwnLoads().mark("main"));
      return;
    }
    if (event == "fire") {
      ASSERT_TRUE(armed_) << "nothing armed to fire";
      now_ += *std::exchange(armed_, std::nullopt);
      return watch_.timer_fired();
    }
    if (event.starts_with("+")) {
      now_ += std::chrono::seconds(std::stoi(event.substr(1)));
      return;
    }
    FAIL() << "no such event: " << event;
  }

  void answer(LoadFailure failure) { did(watch_.failed(failure, "refused") ? "ours" : "webkit's"); }

  std::string trace_;
  std::optional<std::chrono::milliseconds> armed_;
  OwnLoads own_;  // the page server counts requests here
  Clock::time_point now_{};
  LoadWatch watch_;
};

struct Case {
  const char* name;
  const char* events;
  const char* did;
  bool awaits_start = false;  // the page says when it has started
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class LoadWatchTable : public testing::TestWithParam<Case> {};

TEST_P(LoadWatchTable, DoesWhatTheSequenceCallsFor) {
  EXPECT_EQ(Bench(GetParam().awaits_start).run(GetParam().events), GetParam().did)
      << GetParam().events;
}

const Case kCases[] = {
    {"a load that arrives is left alone", "start started committed finished",
     "arm:15000 load arm:15000 disarm well"},
    {"a slow load that moves re-arms its stall timer, never reloads",
     "start started progress progress redirected progress committed finished",
     "arm:15000 load arm:15000 arm:15000 arm:15000 arm:15000 arm:15000 disarm well"},
    {"a load whose page server is asked is under way when the stall timer fires",
     "start started activity fire activity fire committed finished",
     "arm:15000 load arm:15000 arm:15000 arm:15000 disarm well"},
    {"a load is not kept by what another client asks the page server",
     "start started other-client fire other-client fire committed finished",
     "arm:15000 load arm:15000 arm:30000 load arm:60000 load disarm well"},
    {"a motionless load is loaded again with a longer wait each time, then the error page",
     "start started fire fire fire fire",
     "arm:15000 load arm:15000 arm:30000 load arm:60000 load arm:120000 load error-page"},
    {"the cancel of a load our reload replaced is no lost load",
     "start started fire cancel finished started committed finished",
     "arm:15000 load arm:15000 arm:30000 load ours arm:30000 disarm well"},
    {"reloads that replace each other never cancel each other",
     "start started fire cancel finished started fire cancel finished started committed finished",
     "arm:15000 load arm:15000 arm:30000 load ours arm:30000 arm:60000 load ours arm:60000 disarm "
     "well"},
    {"a cancel before anything arrived is loaded again after a grace that grows",
     "start started cancel finished fire started cancel finished fire started committed finished",
     "arm:15000 load arm:15000 arm:3000 ours arm:30000 load arm:30000 arm:6000 ours arm:60000 load "
     "arm:60000 disarm well"},
    {"WebKit carrying on after a cancel ends the grace",
     "start started cancel finished started committed finished",
     "arm:15000 load arm:15000 arm:3000 ours arm:15000 disarm well"},
    {"a cancel after the page began to show is left to WebKit",
     "start started committed cancel finished", "arm:15000 load arm:15000 disarm webkit's well"},
    {"a failed load is tried again with pauses that double",
     "start started fail fire started fail fire started committed finished",
     "arm:15000 load arm:15000 arm:250 ours arm:15000 load arm:15000 arm:500 ours arm:15000 load "
     "arm:15000 disarm well"},
    {"a load that keeps failing gives up at its time bound", "start fail +30 fire fail fire",
     "arm:15000 load arm:250 ours arm:15000 load arm:0 ours error-page"},
    {"a failure beyond retry is left to WebKit", "start started final",
     "arm:15000 load arm:15000 disarm webkit's"},
    {"the error page's Reload starts over with fresh bounds",
     "start fire fire fire fire committed finished started committed finished",
     "arm:15000 load arm:30000 load arm:60000 load arm:120000 load error-page arm:15000 disarm "
     "well"},
    {"the error page's own process ending shows it again",
     "start fire fire fire fire committed finished crashed fire",
     "arm:15000 load arm:30000 load arm:60000 load arm:120000 load error-page arm:0 error-page"},
    {"a page whose process crashed is loaded again with a note",
     "start started committed finished crashed fire started committed finished",
     "arm:15000 load arm:15000 disarm well arm:250 arm:15000 load+note arm:15000 disarm well"},
    {"the third process end within a minute stops at the error page",
     "start committed finished crashed fire committed finished +10 memory fire committed finished "
     "+10 crashed fire",
     "arm:15000 load disarm well arm:250 arm:15000 load+note disarm well arm:500 arm:15000 "
     "load+note disarm well arm:0 error-page"},
    {"process ends a minute apart never give up",
     "start committed finished crashed fire committed finished +60 crashed fire committed finished "
     "+60 crashed fire",
     "arm:15000 load disarm well arm:250 arm:15000 load+note disarm well arm:250 arm:15000 "
     "load+note disarm well arm:250 arm:15000 load+note"},
    {"a process that ends during the first load is loaded again",
     "start started crashed fire started committed finished",
     "arm:15000 load arm:15000 arm:250 arm:15000 load+note arm:15000 disarm well"},
    {"the error page's own process ending past the bound shows it again after a growing pause",
     "start committed finished crashed fire committed finished +10 memory fire committed finished "
     "+10 crashed fire committed finished crashed fire committed finished crashed fire committed "
     "finished started committed finished",
     "arm:15000 load disarm well arm:250 arm:15000 load+note disarm well arm:500 arm:15000 "
     "load+note disarm well arm:0 error-page arm:4000 error-page arm:8000 error-page arm:15000 "
     "disarm well"},
    {"a replaced load's cancel and end after the new load committed are not the new load's",
     "start started fire started committed cancel finished finished",
     "arm:15000 load arm:15000 arm:30000 load arm:30000 disarm ours well"},
    {"a replaced load's cancel and end after the new load finished are not the new load's",
     "start started fire started committed finished cancel finished started committed finished",
     "arm:15000 load arm:15000 arm:30000 load arm:30000 disarm well ours well"},
    {"a cancel reported after a process end keeps the quick retry",
     "start started committed finished crashed cancel finished fire started committed finished",
     "arm:15000 load arm:15000 disarm well arm:250 ours arm:15000 load+note arm:15000 disarm well"},
    {"a cancel reported after a process end during the first load keeps the quick retry",
     "start started crashed cancel finished fire started committed finished",
     "arm:15000 load arm:15000 arm:250 ours arm:15000 load+note arm:15000 disarm well"},
    {"a page that loaded and started is left alone", "start started committed finished begun",
     "arm:15000 load arm:15000 disarm arm:15000 well disarm", true},
    {"a page that loaded but never started is loaded again with a longer wait, then the error page",
     "start started committed finished fire started committed finished fire started committed "
     "finished fire started committed finished fire",
     "arm:15000 load arm:15000 disarm arm:15000 well arm:30000 load arm:30000 disarm arm:30000 "
     "well arm:60000 load arm:60000 disarm arm:60000 well arm:120000 load arm:120000 disarm "
     "arm:120000 well error-page",
     true},
    {"a page that starts slowly but moves is waited for",
     "start started committed finished progress progress begun",
     "arm:15000 load arm:15000 disarm arm:15000 well arm:15000 arm:15000 disarm", true},
    {"a start said before the load finished ends the wait at once",
     "start started committed begun finished", "arm:15000 load arm:15000 disarm well", true},
    {"a start said by a page that a load replaced is not the new page's",
     "start started committed finished fire begun started begun committed finished begun",
     "arm:15000 load arm:15000 disarm arm:15000 well arm:30000 load arm:30000 disarm arm:30000 "
     "well disarm",
     true},
    {"a page that reloads itself before it started is watched as a load",
     "start started committed finished started committed finished begun",
     "arm:15000 load arm:15000 disarm arm:15000 well arm:15000 disarm arm:15000 well disarm", true},
    {"the error page's Reload waits for the page's start again",
     "start fire fire fire fire committed finished started committed finished fire",
     "arm:15000 load arm:30000 load arm:60000 load arm:120000 load error-page arm:15000 disarm "
     "arm:15000 well arm:30000 load",
     true},
};

INSTANTIATE_TEST_SUITE_P(Sequences, LoadWatchTable, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                           std::string name;
                           for (const char* c = info.param.name; *c != '\0'; ++c)
                             name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           return name;
                         });

TEST(LoadWatchNote, SaysWhyWhereWebKitSays) {
  EXPECT_EQ(process_end_note(ProcessEnd::Crashed),
            "This page was reloaded after its process ended: it crashed.");
  EXPECT_EQ(process_end_note(ProcessEnd::MemoryLimit),
            "This page was reloaded after its process ended: it exceeded its memory limit.");
  EXPECT_EQ(process_end_note(ProcessEnd::Ended), "This page was reloaded after its process ended.");
}

}  // namespace
}  // namespace desktop::gtk
