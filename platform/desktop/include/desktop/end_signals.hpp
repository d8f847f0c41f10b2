#pragma once
// SIGTERM, SIGINT and SIGHUP ask the program to end, and it ends cleanly (exit status 0) whenever
// one arrives: the event loop takes them as a request to quit while it runs; before it runs and
// after it has ended they are held here, so that none ends the process by the signal meanwhile.
// SIGINT and SIGHUP that the process started with ignored (`nohup`, a job a script started in the
// background) stay ignored, as the user set them; SIGTERM is always taken.

#include <csignal>
#include <span>

namespace desktop {

inline constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The end signals the program takes: kEndSignals but those of SIGINT and SIGHUP that were ignored
// when this was first asked (the dispositions the process started with, when the first asking
// comes before anything of ours sets them). Any thread.
std::span<const int> taken_end_signals();

// Holds the taken end signals from now on: one that arrives is noted, not acted on. Main thread,
// before any other thread starts (the program's pre-initializer), and again once the event loop
// has let them go.
void hold_end_signals();

// Whether an end signal arrived while they were held. Any thread.
bool end_signal_held();

}  // namespace desktop
