#pragma once
// Worker threads: a named OS thread whose fault is caught at its top and kept as text, and the
// life of a worker as its handle sees it (the join and the sticky failure).

#include <chrono>
#include <condition_variable>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "yarn_sim/error.hpp"

namespace yarn_sim_plugin {

// Starts `body` on a new OS thread named `name` and hands over the thread. Error: the system's
// text of why no thread could be started. The body catches everything itself. Any thread.
using ThreadStarter = std::function<std::expected<std::thread, std::string>(
    std::string_view name, std::move_only_function<void()> body)>;

// The system's threads, named; no stack size is set.
std::expected<std::thread, std::string> start_os_thread(std::string_view name,
                                                        std::move_only_function<void()> body);

// The text of a caught fault: its what() for every standard exception (base::Fault included),
// else "a panic with no message". Any thread.
std::string panic_text(std::exception_ptr fault);

// How long dropping a WorkerThread waits for its end before leaving it behind.
inline constexpr std::chrono::milliseconds kWorkerEndWait{2000};

// A running worker thread. Move-only. The destructor waits for the end, but at most
// kWorkerEndWait: a worker stuck in a device wait must not hold up the application's exit; it
// is then detached, with a line on standard error.
class WorkerThread {
 public:
  // Starts `body` through `starter`. A fault escaping `body` ends the thread and is kept as its
  // outcome, after everything the body owned has been released. Error: the starter's text.
  static std::expected<WorkerThread, std::string> start(const ThreadStarter& starter,
                                                        std::string_view name,
                                                        std::move_only_function<void()> body);

  WorkerThread(WorkerThread&&) noexcept = default;
  WorkerThread& operator=(WorkerThread&&) = delete;
  ~WorkerThread();

  // Waits for the thread to end. The fault's text, or nullopt after a normal end. Once only; not
  // on the worker thread itself.
  std::optional<std::string> join();

 private:
  // The end of the body as the thread records it; shared, since a detached thread outlives us.
  struct Outcome {
    std::mutex mutex;  // guards ended and fault
    std::condition_variable ended_changed;
    bool ended = false;
    std::optional<std::string> fault;
  };

  WorkerThread(std::thread thread, std::shared_ptr<Outcome> outcome, std::string name)
      : thread_(std::move(thread)), outcome_(std::move(outcome)), name_(std::move(name)) {}

  std::thread thread_;
  std::shared_ptr<Outcome> outcome_;  // written by the thread before it ends
  std::string name_;
};

// The worker's own sentences; "{}" in `stopped` and `not_started` takes the cause through tail.
struct WorkerTexts {
  std::string_view stopped;
  std::string_view ended;
  std::string_view not_started;
};

inline constexpr WorkerTexts kSimTexts{
    "The simulation's thread stopped on an internal fault: {}.",
    "The simulation's thread has ended.",
    "The simulation's thread could not be started: {}.",
};
inline constexpr WorkerTexts kRelaxTexts{
    "The settle's thread stopped on an internal fault: {}.",
    "The settle's thread has ended.",
    "The settle's thread could not be started: {}.",
};

// An application error of a worker: "{}" of `pattern` filled with tail(cause).
yarn_sim::SimError worker_error(std::string_view pattern, std::string_view cause);

// The end of a worker as its handle records it: the join handle (join lock) and the recorded
// exit (exit lock). The two locks are never held together but for a moment inside failure().
// Called from command tasks on runtime threads; both calls block while the worker ends.
class WorkerLife {
 public:
  WorkerLife(WorkerThread thread, const WorkerTexts& texts)
      : texts_(&texts), thread_(std::move(thread)) {}

  // Waits for the worker's end and records it. Error: the fault's sentence; a worker already
  // joined by failure() answers the recorded exit.
  std::expected<void, yarn_sim::SimError> join();

  // The sticky failure: the recorded exit, joining the worker first when nobody has. A caller
  // that finds the worker being joined by join() waits until the exit is recorded.
  yarn_sim::SimError failure();

 private:
  std::optional<WorkerThread> take_thread();
  yarn_sim::SimError exit_of(const std::optional<std::string>& fault) const;

  const WorkerTexts* texts_;
  std::mutex join_mutex_;  // guards thread_
  std::optional<WorkerThread> thread_;
  std::mutex exit_mutex_;  // guards exit_
  std::condition_variable exit_recorded_;
  std::optional<yarn_sim::SimError> exit_;
};

}  // namespace yarn_sim_plugin
