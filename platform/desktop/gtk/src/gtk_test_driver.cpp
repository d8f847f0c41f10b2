// The end-to-end tests' hold on the pages: script evaluation and the log of dispatched commands,
// carried over a Unix socket the test listens on.

#include "gtk_test_driver.hpp"

#ifdef DESKTOP_TEST_HOOKS

#include <cstdlib>
#include <string_view>
#include <vector>

#include <gio/gunixsocketaddress.h>
#include <nlohmann/json.hpp>

#include "base/json_limits.hpp"
#include "desktop/bridge.hpp"
#include "gtk_impl.hpp"

namespace desktop::gtk {

class TestDriver : public std::enable_shared_from_this<TestDriver> {
 public:
  TestDriver(GtkBackend& backend, GObjectPtr<GSocketConnection> connection)
      : backend_(backend), connection_(std::move(connection)),
        input_(GObjectPtr<GDataInputStream>::adopt(
            g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(connection_.get()))))),
        cancel_(GObjectPtr<GCancellable>::adopt(g_cancellable_new())) {}
  TestDriver(const TestDriver&) = delete;
  TestDriver& operator=(const TestDriver&) = delete;
  ~TestDriver() { g_cancellable_cancel(cancel_.get()); }

  void read_next() {
    // The callback holds the driver weakly: it may run after the driver is gone (cancelled).
    auto* weak = new std::weak_ptr<TestDriver>(weak_from_this());
    g_data_input_stream_read_line_async(input_.get(), G_PRIORITY_DEFAULT, cancel_.get(), line_read, weak);
  }

  void note(std::string key) { commands_.push_back(std::move(key)); }

 private:
  static void line_read(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::weak_ptr<TestDriver>> weak(static_cast<std::weak_ptr<TestDriver>*>(data));
    guarded("the test driver", [&] {
      GError* error = nullptr;
      gsize length = 0;
      char* line = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result, &length, &error);
      g_clear_error(&error);
      auto self = weak->lock();
      if (line == nullptr || !self) {
        g_free(line);
        return;  // the test hung up, or the program is ending
      }
      std::string text(line, length);
      g_free(line);
      self->handle(text);
    });
  }

  void handle(const std::string& line) {
    auto parsed = base::parse_json(line);
    auto request = parsed ? std::move(*parsed) : nlohmann::json();
    if (request.is_object() && request.contains("commands")) return answer({{"value", commands_}});
    if (!request.is_object() || !request.contains("eval") || !request["eval"].is_string())
      return answer({{"error", "a request is {\"eval\": script} or {\"commands\": true}"}});
    const std::string window = request.value("window", std::string("main"));
    backend_.evaluate(window, request["eval"].get<std::string>(),
                      [weak = weak_from_this()](std::expected<std::string, std::string> result) {
                        auto self = weak.lock();
                        if (!self) return;
                        if (!result) return self->answer({{"error", result.error()}});
                        auto value = base::parse_json(*result);
                        self->answer({{"value", value ? std::move(*value) : nlohmann::json(*result)}});
                      });
  }

  // One answer line, then the next request (the test sends one at a time).
  void answer(const nlohmann::json& reply) {
    const std::string text = reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection_.get()));
    GError* error = nullptr;
    if (!g_output_stream_write_all(out, text.data(), text.size(), nullptr, cancel_.get(), &error)) {
      g_clear_error(&error);
      return;  // the test hung up
    }
    read_next();
  }

  GtkBackend& backend_;
  GObjectPtr<GSocketConnection> connection_;
  GObjectPtr<GDataInputStream> input_;
  GObjectPtr<GCancellable> cancel_;
  std::vector<std::string> commands_;
};

std::shared_ptr<TestDriver> start_test_driver(GtkBackend& backend) {
  const char* path = std::getenv("DESKTOP_TEST_DRIVER_SOCKET");
  if (path == nullptr || *path == '\0') return nullptr;
  auto address = GObjectPtr<GSocketAddress>::adopt(g_unix_socket_address_new(path));
  auto client = GObjectPtr<GSocketClient>::adopt(g_socket_client_new());
  GError* error = nullptr;
  auto connection = GObjectPtr<GSocketConnection>::adopt(
      g_socket_client_connect(client.get(), G_SOCKET_CONNECTABLE(address.get()), nullptr, &error));
  if (!connection) {
    g_printerr("desktop: the test driver could not connect to %s: %s\n", path, error != nullptr ? error->message : "?");
    g_clear_error(&error);
    return nullptr;
  }
  auto driver = std::make_shared<TestDriver>(backend, std::move(connection));
  driver->read_next();
  return driver;
}

void note_test_command(TestDriver* driver, const std::string& method, const std::string& uri) {
  if (driver == nullptr || method == "OPTIONS") return;  // a preflight carries no command
  auto key = bridge::command_key(uri);
  driver->note(key ? *key : "?" + uri);
}

}  // namespace desktop::gtk

#endif  // DESKTOP_TEST_HOOKS
