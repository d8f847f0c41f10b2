/*
 * Starts one page server from its parts and keeps it in a process-wide list guarded by a mutex, so
 * the server outlives this call for as long as the list holds it. The caller gets only the port it
 * bound.
 */
#include "server/spawn.hpp"

#include <mutex>
#include <utility>
#include <vector>

#include "base/fault.hpp"
#include "server/running_server.hpp"

namespace shell::server {
namespace {

// Servers started by spawn serve until the process ends; they are stopped and joined at exit.
struct Spawned {
  std::mutex mutex;  // guards servers
  std::vector<std::unique_ptr<RunningServer>> servers;
};

Spawned& spawned() {
  // A function-local static is built once, on the first call, and C++ makes that first
  // construction safe across threads.
  static Spawned instance;
  return instance;
}

}  // namespace

std::uint16_t spawn(std::filesystem::path webroot, std::string recovery_html,
                    std::shared_ptr<desktop::WindowSystem> windows, std::string save_token,
                    PortRange ports, std::shared_ptr<desktop::OwnLoads> own_loads,
                    std::shared_ptr<DesignFiles> design_files,
                    std::span<const std::string_view> own_extensions) {
  ServerSetup setup{std::move(webroot), std::move(recovery_html), std::move(windows), ports,
                    std::move(save_token)};
  setup.own_loads = std::move(own_loads);
  // A null pointer leaves whatever ServerSetup holds by default in place instead of overwriting it
  // with null.
  if (design_files) setup.design_files = std::move(design_files);
  setup.own_extensions.assign(own_extensions.begin(), own_extensions.end());
  auto server = RunningServer::start(std::move(setup));
  // A failed start stops the program through base::fault with the error text, so spawn only ever
  // returns a port that was bound.
  if (!server) base::fault(server.error());
  // The port is read before `*server` is moved into the list; after the move the local pointer is
  // empty.
  const std::uint16_t port = (*server)->port();
  Spawned& all = spawned();
  std::lock_guard lock(all.mutex);
  all.servers.push_back(std::move(*server));
  return port;
}

}  // namespace shell::server
