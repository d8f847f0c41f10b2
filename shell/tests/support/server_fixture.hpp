#pragma once
// A page server on loopback for one test: its own webroot, scratch folder, fake window system
// and a port the kernel handed out.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "desktop/fake_window_system.hpp"
#include "desktop/own_loads.hpp"
#include "server/running_server.hpp"
#include "server/spawn.hpp"
#include "shell/store/file_system.hpp"
#include "support/server_client.hpp"
#include "support/temp_folder.hpp"

namespace server_test {

using desktop::testing::TempFolder;

// A port free on both 127.0.0.1 and ::1 at the moment of asking.
std::uint16_t free_port();

class ServerFixture {
 public:
  // Saved files are written through `saves`; a project named without one of `own_extensions`
  // gets it.
  explicit ServerFixture(std::string recovery_html = "<p>recovery</p>",
                         shell::FileSystem& saves = shell::posix_file_system(),
                         std::vector<std::string> own_extensions = {});
  ~ServerFixture();

  std::uint16_t port() const { return server_->port(); }
  const std::filesystem::path& webroot() const { return webroot_; }
  const std::filesystem::path& scratch() const { return scratch_.path(); }
  desktop::FakeWindowSystem& windows() { return *windows_; }
  // The secret this server's saves must carry.
  const std::string& save_token() const { return save_token_; }
  // The mark of the windows' own loads this server counts.
  desktop::OwnLoads& own_loads() const { return *own_loads_; }
  const shell::server::ServerContext& context() const { return server_->context(); }

  // Writes a file under the webroot, making its folders.
  void put(const std::filesystem::path& relative, std::string_view bytes) const;

  HttpReply send(const HttpRequest& request) const { return exchange(port(), request); }
  HttpReply get(std::string target, std::string method = "GET") const;

 private:
  TempFolder folder_;
  TempFolder scratch_;
  std::filesystem::path webroot_;
  std::string save_token_;
  std::shared_ptr<desktop::OwnLoads> own_loads_;
  std::shared_ptr<desktop::FakeWindowSystem> windows_;
  std::unique_ptr<shell::server::RunningServer> server_;
};

// Until `done` holds, for `limit` at most; whether it came to hold. For what the server thread
// does after a client has seen its answer (a connection's slot given back, say).
template <class F>
bool eventually(F done, std::chrono::steady_clock::duration limit = std::chrono::seconds(30)) {
  for (const auto until = std::chrono::steady_clock::now() + limit;
       std::chrono::steady_clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

}  // namespace server_test
