// The program's entry: the application context is built on a thread with a large stack, then the
// shell runs the application with this product's values.

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app/context.hpp"
#include "base/close_on_exec.hpp"
#include "desktop/end_signals.hpp"
#include "desktop/updater.hpp"
#include "shell/opened_files.hpp"
#include "shell/run.hpp"
#include "yarn_sim_plugin/plugin.hpp"

namespace {

constexpr std::size_t kContextStack = 8u * 1024u * 1024u;
constexpr std::string_view kExtensions[] = {"tessalune"};

struct ContextJob {
  std::optional<app::ApplicationContext> context;
  std::string failure;
};

void* build_context(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  try {
    job->context.emplace(app::main::inner(app::compiled_asset_table()));
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "unknown fault";
  }
  return nullptr;
}

[[noreturn]] void end(int status) {
  std::fflush(nullptr);
  // Threads that live until exit (the page server, the health timer) must not meet static
  // destructors.
  _exit(status);
}

app::ApplicationContext context_or_end() {
  ContextJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, build_context, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    fmt::print(stderr, "unable to create thread with 8MiB stack: {}\n", std::strerror(rc));
    end(101);
  }
  pthread_setname_np(thread, "app-context");
  pthread_join(thread, nullptr);
  if (!job.context) {
    fmt::print(stderr, "the generated application context failed during its creation: {}\n",
               job.failure);
    end(101);
  }
  return std::move(*job.context);
}

// The files named on the command line, as file URLs of absolute paths.
std::vector<std::string> opened_urls(int argc, char** argv) {
  std::vector<std::string> urls;
  for (int i = 1; i < argc; ++i) {
    std::error_code ec;
    auto path = std::filesystem::absolute(argv[i], ec);
    if (!ec && argv[i][0] != '\0') urls.push_back(shell::path_to_file_url(path));
  }
  return urls;
}

constexpr std::string_view kUsage = R"(Usage: tessalune [FILE.tessalune...]
       tessalune --help | --version

{} designs knitted garments: a stitch chart on a swatch, settled and simulated at the
yarn level in a 3-D preview. The named project files are opened; while the program runs, a
second start hands its files to the running one and ends.
)";

// --help and --version answer on standard output without a display; anything else is a file.
std::optional<int> answer_option(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      fmt::print(fmt::runtime(kUsage), app::main::product_name());
      return 0;
    }
    if (arg == "--version") {
      fmt::print("{} {}\n", app::main::product_name(), app::main::product_version());
      return 0;
    }
  }
  return std::nullopt;
}

// A request to end that comes while the program starts ends it cleanly once it can, as one that
// comes later does. Held before main: the libraries' own start-up runs first and takes a while
// (WebKit's starts a thread), and a program's pre-initializers run before any library's.
void hold_from_the_start(int, char**, char**) { desktop::hold_end_signals(); }
[[gnu::used, gnu::section(".preinit_array")]] void (*hold_at_start)(int, char**,
                                                                    char**) = hold_from_the_start;

}  // namespace

int main(int argc, char** argv) {
  // What the launcher left open is kept from every process started here.
  base::close_on_exec_from(STDERR_FILENO + 1);
  if (const auto status = answer_option(argc, argv)) end(*status);
  // The HTTP client library starts once, before any thread of ours (the web engine's allocator
  // has one of its own from before main, which never calls it).
  if (!desktop::updater::global_init()) {
    fmt::print(stderr, "the HTTP client library could not start\n");
    end(101);
  }
  auto context = context_or_end();
  shell::ShellConfig config{
      .display_name = "Quorvane Tessalune",
      .file_extensions = kExtensions,
      .add_plugins = [](desktop::AppBuilder& builder) -> desktop::AppBuilder& {
        return builder.plugin(yarn_sim_plugin::init());
      },
      .short_name = "tessalune",
  };
  int status = 101;
  try {
    status = shell::run(std::move(context), std::move(config), opened_urls(argc, argv));
  } catch (const std::exception& e) {
    fmt::print(stderr, "{}\n", e.what());
  }
  end(status);
}
