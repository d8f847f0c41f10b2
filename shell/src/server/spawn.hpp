#pragma once
// The page server: the local HTTP server from which the windows load the web UI.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace desktop {
class OwnLoads;
class WindowSystem;
}  // namespace desktop

namespace shell::server {

class DesignFiles;

// Ports tried in ascending order, both ends included.
struct PortRange {
  std::uint16_t first = 8080;
  std::uint16_t last = 8099;
};

// Raises the soft limit on open descriptors to the hard limit: the usual soft limit of 1024 leaves
// little room once loopback peers hold connections. Error: why it could not. Main thread, at start.
std::expected<void, std::string> raise_descriptor_limit();

// A fresh per-launch secret for the save endpoint: 64 hex digits from the system's random source.
// Hand it to spawn and to our own web views only. Any thread.
std::string new_save_token();

// Binds the listener on 127.0.0.1 and ::1 at the first port of `ports` free on both, starts the
// server thread (which serves `webroot`, the recovery page, the display font and "/save-file",
// whose dialog goes through `windows` and which takes only requests carrying `save_token`, until
// the process ends; connections of other local users are closed unanswered where the kernel can
// tell their owner; requests that carry the mark of `own_loads` are counted there) and returns
// the port. A save dialog may start in the folder of a file of `design_files` (none: a list of
// its own), which learns each file saved; a project named without an extension in the dialog gets
// the one it was suggested with when that is one of `own_extensions` (lower case). Stops the
// program (a fault): "no available port in 8080-8099", "failed to set nonblocking: {}", "the page
// server's asynchronous runtime could not be built: {}", "failed to spawn thread: {}". Main thread.
std::uint16_t spawn(std::filesystem::path webroot, std::string recovery_html,
                    std::shared_ptr<desktop::WindowSystem> windows, std::string save_token,
                    PortRange ports = {}, std::shared_ptr<desktop::OwnLoads> own_loads = nullptr,
                    std::shared_ptr<DesignFiles> design_files = nullptr,
                    std::span<const std::string_view> own_extensions = {});

}  // namespace shell::server
