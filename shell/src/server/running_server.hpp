#pragma once
// Internal: a started page server that owns its thread, its runtime and its blocking pool.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "server/design_files.hpp"
#include "server/server_context.hpp"
#include "server/spawn.hpp"
#include "shell/store/file_system.hpp"

namespace shell::server {

struct ServerSetup {
  std::filesystem::path webroot;
  std::string recovery_html;
  std::shared_ptr<desktop::WindowSystem> windows;
  PortRange ports;
  std::string save_token;                    // what a save must carry; empty: every save is refused
  FileSystem* saves = &posix_file_system();  // where saved files are written
  std::shared_ptr<desktop::OwnLoads> own_loads{};  // counts the windows' own loads; may be none
  // The files saved and opened so far, shared with whoever hands files to the page.
  std::shared_ptr<DesignFiles> design_files = std::make_shared<DesignFiles>();
  // The application's own file extensions (lower case), which a saved project's name keeps.
  std::vector<std::string> own_extensions{};
};

class RunningServer {
  struct Token {};

 public:
  // Binds, then starts the server thread; the sockets listen when it returns. Errors: the stop
  // messages of spawn. Any thread.
  static std::expected<std::unique_ptr<RunningServer>, std::string> start(ServerSetup setup);

  RunningServer(Token, std::uint16_t port);
  RunningServer(const RunningServer&) = delete;
  RunningServer& operator=(const RunningServer&) = delete;
  // Stops serving and joins every thread; open connections are dropped. Not on the server thread.
  ~RunningServer();

  std::uint16_t port() const { return port_; }
  // What the connections share (its counters are for tests and benchmarks to read). Any thread.
  const ServerContext& context() const { return *context_; }

 private:
  std::uint16_t port_;
  std::shared_ptr<const ServerContext> context_;
  boost::asio::io_context io_{
      1};  // single-threaded: connections are served concurrently, never in parallel
  std::optional<boost::asio::thread_pool> blocking_;  // made after the runtime
  std::thread thread_;
};

}  // namespace shell::server
