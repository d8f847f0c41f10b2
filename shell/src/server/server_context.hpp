#pragma once
// Internal: what every connection of the page server shares, read-only once built.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/thread_pool.hpp>

namespace desktop {
class OwnLoads;
class WindowSystem;
}  // namespace desktop

namespace shell {
class FileSystem;
}

namespace shell::server {

class ConnectionSlots;
class DesignFiles;
class FileCache;
class PeerGate;
class SaveAgain;
class SaveDialogSlot;

// The handlers' shared state.
struct ServerState {
  std::filesystem::path webroot;  // the page folder
  std::string recovery_html;      // the rendered recovery page
};

struct ServerContext {
  ServerState state;
  std::uint16_t port = 0;
  std::string origin;      // "http://localhost:{port}", the only page allowed to save files
  std::string save_token;  // the per-launch secret a save must carry; empty: no save is taken
  std::shared_ptr<SaveDialogSlot> save_dialog;   // server thread only
  std::shared_ptr<ConnectionSlots> connections;  // server thread only
  std::shared_ptr<FileCache> files;              // any thread
  std::shared_ptr<desktop::WindowSystem> windows;
  boost::asio::thread_pool::executor_type blocking;  // file reads and writes
  std::shared_ptr<PeerGate> peers;                   // server thread only (its counter: any)
  FileSystem* saves = nullptr;                       // writes saved files; any thread
  std::shared_ptr<desktop::OwnLoads> own_loads;      // counts the windows' own loads; any thread
  std::shared_ptr<DesignFiles> design_files;         // where a save dialog may start; any thread
  std::shared_ptr<SaveAgain> save_again;             // server thread only
  // The application's own file extensions (lower case): a project named without one gets it.
  std::vector<std::string> own_extensions;
};

}  // namespace shell::server
