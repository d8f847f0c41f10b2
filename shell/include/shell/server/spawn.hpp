#pragma once
// The page server: the local HTTP server from which the windows load the web UI.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace desktop {
class WindowSystem;
}

namespace shell::server {

// Ports tried in ascending order, both ends included.
struct PortRange {
  std::uint16_t first = 8080;
  std::uint16_t last = 8099;
};

// Binds the listener on 127.0.0.1 and ::1 at the first port of `ports` free on both, starts the
// server thread (which serves `webroot`, the recovery page, the display font and "/save-file",
// whose dialog goes through `windows`, until the process ends) and returns the port. Stops the
// program (a fault): "no available port in 8080-8099", "failed to set nonblocking: {}", "the page
// server's asynchronous runtime could not be built: {}", "failed to spawn thread: {}". Main thread.
std::uint16_t spawn(std::filesystem::path webroot, std::string recovery_html,
                    std::shared_ptr<desktop::WindowSystem> windows, PortRange ports = {});

}  // namespace shell::server
