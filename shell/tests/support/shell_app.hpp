#pragma once
// The assembled shell on the in-memory window system: the real command grants, a temporary
// local data folder and a page server stand-in at a fixed port.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/app.hpp"
#include "desktop/fake_window_system.hpp"
#include "desktop/reply.hpp"
#include "desktop/request_headers.hpp"
#include "shell/update/settings.hpp"
#include "support/recording.hpp"

namespace shell::testing {

inline constexpr std::uint16_t kTestPort = 8093;
inline constexpr std::string_view kExtensions[] = {"tessalune"};

class ShellApp {
 public:
  // Assembles and builds; with `set_up`, runs the set-up hook on the stand-in main thread.
  // `prepare` runs first with the temporary folder (its "data" is the update data folder);
  // `adjust` may change the update settings (feed and reports on a closed port) before assembly.
  explicit ShellApp(bool set_up = true,
                    std::function<void(const std::filesystem::path&)> prepare = {},
                    std::function<void(update::Settings&)> adjust = {});
  ~ShellApp();

  desktop::App& app() { return *app_; }
  desktop::FakeWindowSystem& windows() { return *windows_; }
  const std::filesystem::path& data_dir() const { return dir_; }
  // The set-up hook's outcome (when it ran).
  const std::optional<std::expected<void, std::string>>& setup_outcome() const { return setup_; }

  // Sends a command as the page of `window` would and waits for its one answer.
  desktop::Reply call(const std::string& key, nlohmann::json args = nlohmann::json::object(),
                      const std::string& window = "main");
  desktop::Reply call_raw(const std::string& key, std::vector<std::uint8_t> bytes,
                          desktop::RequestHeaders headers, const std::string& window = "main");
  // A command from a page at `url` with no window behind it.
  desktop::Reply call_from(const std::string& url, const std::string& key,
                           nlohmann::json args = nlohmann::json::object(), bool local = false);
  // The payloads of the events named `name` sent to the pages so far, in order.
  std::vector<nlohmann::json> events(std::string_view name) const;

 private:
  desktop::Reply send(desktop::CommandRequest request);

  std::filesystem::path dir_;
  std::shared_ptr<desktop::FakeWindowSystem> windows_;
  std::shared_ptr<desktop::testing::RecordingEventSink> sink_;
  std::optional<desktop::App> app_;
  std::optional<std::expected<void, std::string>> setup_;
};

// The error text of an error reply, or "<not an error>".
std::string error_of(const desktop::Reply& reply);
// The JSON text of a JSON reply, or "<not json>".
std::string json_of(const desktop::Reply& reply);

}  // namespace shell::testing
