#pragma once
// SIGTERM, SIGINT and SIGHUP ask the program to end, and it ends cleanly (exit status 0) whenever
// one arrives: the event loop takes them as a request to quit while it runs; before it runs and
// after it has ended they are held here, so that none ends the process by the signal meanwhile.

#include <csignal>

namespace desktop {

inline constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Holds the end signals from now on: one that arrives is noted, not acted on. Main thread, before
// any other thread starts (the program's pre-initializer), and again once the event loop has let
// them go.
void hold_end_signals();

// Whether an end signal arrived while they were held. Any thread.
bool end_signal_held();

}  // namespace desktop
