#pragma once
// The real program with its real page under the test display, driven through the back-end's test
// driver: scripts evaluated in the page, the log of dispatched commands, an orderly end.

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace page_test {

namespace fs = std::filesystem;

// A hang, not a speed limit: lavapipe on a loaded machine is slow.
inline constexpr auto kHang = std::chrono::seconds(150);

// Lines read from a descriptor (a pipe, a socket), each up to its newline; bytes read past the
// last line are kept for the next.
class LineReader {
 public:
  enum class End { TimedOut, Closed };
  // The next line without its newline, or why none came from `fd` before `until`.
  std::expected<std::string, End> next(int fd, std::chrono::steady_clock::time_point until);
  // What was read past the last line.
  const std::string& pending() const { return pending_; }

 private:
  std::string pending_;
};

// A private HOME with its XDG folders, in a temporary folder removed at the end.
class ProgramHome {
 public:
  ProgramHome();
  ~ProgramHome();
  ProgramHome(const ProgramHome&) = delete;
  ProgramHome& operator=(const ProgramHome&) = delete;

  const fs::path& root() const { return root_; }
  // The application's own data folder (settings.json and the stores beneath it).
  fs::path app_data() const { return root_ / "data" / "co.quorvane.tessalune"; }
  // The program's environment: this process's, with the home, the folders, lavapipe, the
  // closed loopback feed and report addresses, and `extra` ("NAME=value") on top.
  std::vector<std::string> environment(const std::vector<std::string>& extra) const;

 private:
  fs::path root_;
};

// Where a test keeps what it leaves for a reader (screenshots, program logs): under the build tree.
fs::path output_dir();

// The bytes of `file`; empty when it cannot be read.
std::string read_file(const fs::path& file);

class PageProgram {
 public:
  // What a start waits for: the page's start (body data-ready "yes"), or the window's own error
  // page (body data-load-failed "yes"), as when the page cannot start.
  enum class Until { Ready, ErrorPage };

  // Starts the program and waits until its page has started (or `until`). Its output
  // goes to `log_name`.log in output_dir(); `extra_env`: "NAME=value" entries on top of the
  // home's environment; `on_spawn`, when given, is called with the program's process id as soon
  // as it runs; `args`: the program's arguments (files to open), relative to home's "work".
  PageProgram(const ProgramHome& home, std::string_view log_name,
              const std::vector<std::string>& extra_env = {},
              const std::function<void(pid_t)>& on_spawn = {},
              const std::vector<std::string>& args = {}, Until until = Until::Ready);
  ~PageProgram();  // kills the program if it still runs
  PageProgram(const PageProgram&) = delete;
  PageProgram& operator=(const PageProgram&) = delete;

  // The result of `script`, the body of an async function run in the main window's page, or the
  // page's error. A hang or a lost program throws.
  std::expected<nlohmann::json, std::string> try_eval(const std::string& script);
  // The same; a page error throws.
  nlohmann::json eval(const std::string& script);
  // Evaluates `script` until it gives a truthy value, which it returns; errors count as not yet.
  nlohmann::json wait_until(const std::string& script, std::chrono::seconds limit = kHang);
  // The keys of the page commands the back-end has dispatched so far, in order.
  std::vector<std::string> commands();
  // Any other request of the test driver (resize, snapshot, toplevels); its value, or a throw on
  // its error.
  nlohmann::json drive(const nlohmann::json& message);
  // Sends `sig` to the program (SIGUSR2 clicks the menu item its environment names).
  void send_signal(int sig);
  // SIGTERM, then the exit status (128 + signal for a signal).
  int stop();
  // Waits for the program to end by itself (its window closed); the exit status, as stop()'s.
  int wait_end();
  // The program's process id.
  pid_t pid() const { return pid_; }
  // The file the program's output goes to.
  const fs::path& log_path() const { return log_; }

 private:
  nlohmann::json request(const nlohmann::json& message);
  std::string read_line();

  pid_t pid_ = -1;
  int driver_ = -1;     // the accepted driver connection
  LineReader answers_;  // of the driver connection
  fs::path log_;
};

// Sets the swatch field `key` ("wales", "courses", …) as a person would: a new value, then the
// change event.
void set_swatch_field(PageProgram& program, std::string_view key, int value);
// Sets the swatch to `wales` × `courses` stitches and waits until the chart has that size.
void set_swatch_size(PageProgram& program, int wales, int courses);
// Applies chart preset `name` ("stockinette", "rib-2x2", …) to the whole swatch.
void apply_preset(PageProgram& program, std::string_view name);
// A real click of the left button on the page, at (dx, dy) from the top-left corner of the element
// the script expression `element` gives (scrolled into view first, as a person would).
void click_at(PageProgram& program, std::string_view element, double dx, double dy);
// Presses the button `id` that starts a run ("settle", "simulate"); when the page asks first,
// because the run is long, answers Start.
void start_run(PageProgram& program, std::string_view id);
// Presses Settle and waits for its end; a fatal failure, with the settle's status text, unless it
// is done (wrap it in ASSERT_NO_FATAL_FAILURE to end the test there).
void settle_swatch(PageProgram& program);

// Bytes of standard padded base64 (as in a data: URL).
std::vector<unsigned char> base64_decode(std::string_view text);
// Writes the bytes of a base64 data: URL (a canvas's PNG, say) to `name` in output_dir(); the
// file's path.
fs::path keep_data_url(std::string_view url, const std::string& name);

}  // namespace page_test
