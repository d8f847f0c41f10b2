#pragma once
// The page-to-native command bridge without a display: a page's command arrives as an HTTP-like
// request to "ipc://localhost/<percent-encoded command key>" (JSON arguments, or a raw body with
// request headers), goes through the application's dispatch (grant check, handler), and its one
// answer leaves as an HTTP-like response with the CORS headers a cross-origin-isolated page needs.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/app_handle.hpp"
#include "desktop/page_life.hpp"
#include "desktop/reply.hpp"
#include "desktop/webview_address.hpp"

namespace desktop::bridge {

inline constexpr std::string_view kIpcScheme = "ipc";

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct IpcRequest {
  std::string method;  // "POST", or "OPTIONS" for a CORS preflight
  std::string uri;     // "ipc://localhost/plugin%3Ayarn-sim%7Cstep"
  HeaderList headers;
  std::vector<std::uint8_t> body;
};

struct IpcResponse {
  int status = 200;
  std::string content_type;
  HeaderList headers;
  std::vector<std::uint8_t> body;
};

// The web view a request came from.
struct CallingPage {
  std::string window;                             // its window's label
  std::shared_ptr<const WebviewAddress> address;  // its live address
  std::shared_ptr<PageLife> page{};               // the page it shows now
};

// Answers the page once, on any thread. Must not throw.
using Finish = std::move_only_function<void(IpcResponse response)>;

// The command key named by the request's address, percent-decoded as addresses are (a "%" that
// starts no escape stays). Error: not an ipc address.
std::expected<std::string, std::string> command_key(std::string_view uri);

// Handles one request: a preflight is answered at once; a command is dispatched through `app`
// and `finish` receives its one answer from whichever thread answers. Pages served from
// `local_scheme` count as local pages for the grant check. A request whose Origin is opaque
// ("null") is refused unanswered by any command; CORS answers allow only the origin of the page
// the calling web view shows. Any thread.
void handle(const AppHandle& app, IpcRequest request, const CallingPage& page,
            std::string_view local_scheme, Finish finish);

// The response carrying `reply`, allowing `origin` to read it (empty or "null": no CORS headers).
IpcResponse to_response(const Reply& reply, std::string_view origin);

}  // namespace desktop::bridge
