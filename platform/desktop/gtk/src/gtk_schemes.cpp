// The two custom schemes: "ipc" carries page commands into the application's dispatch; the
// asset scheme serves the embedded files to local pages.

#include <array>
#include <memory>
#include <vector>

#include <fmt/format.h>
#include <libsoup/soup.h>

#include "desktop/bridge.hpp"
#include "desktop/mime.hpp"
#include "gtk_impl.hpp"
#include "gtk_test_driver.hpp"

namespace desktop::gtk {
namespace {

// This is 536,870,912 bytes. read_body fails as soon as a body would grow past it.
constexpr gsize kMaxCommandBody =
    512u * 1024u * 1024u;  // far above any page's need; bounds a runaway page

// Copies every request header as name and value pairs, in Soup's iteration order. A request
// without a header object gives an empty list.
bridge::HeaderList read_headers(WebKitURISchemeRequest* request) {
  bridge::HeaderList headers;
  SoupMessageHeaders* soup = webkit_uri_scheme_request_get_http_headers(request);
  if (soup == nullptr) return headers;
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, soup);
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&iter, &name, &value)) headers.emplace_back(name, value);
  return headers;
}

// Reads the body synchronously in 64 KiB chunks until the end of the stream. No stream means an
// empty body. The stream is adopted, so its reference is dropped on every return path.
std::expected<std::vector<std::uint8_t>, std::string> read_body(WebKitURISchemeRequest* request) {
  std::vector<std::uint8_t> body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (stream == nullptr) return body;
  auto owned = GlibPtr<GInputStream>::adopt(stream);
  std::array<std::uint8_t, 64 * 1024> chunk{};
  for (;;) {
    GlibPtr<GError> error;
    const gssize got =
        g_input_stream_read(stream, chunk.data(), chunk.size(), nullptr, error.out());
    if (got < 0)
      return std::unexpected(fmt::format("reading the command's body failed: {}",
                                         error ? error->message : "unknown error"));
    if (got == 0) return body;
    // Checked before appending. A body 10 bytes under the bound fails on its next 64 KiB chunk,
    // and no partial body is returned.
    if (body.size() + static_cast<gsize>(got) > kMaxCommandBody)
      return std::unexpected(std::string("the command's body is too large"));
    body.insert(body.end(), chunk.begin(), chunk.begin() + got);
  }
}

using Body = std::vector<std::uint8_t>;

// The answer's bytes as WebKit reads them, not copied: the GBytes owns the vector.
GlibPtr<GBytes> bytes_owning(Body body) {
  // The vector lives on the heap and is never moved again, so data stays valid until the GBytes
  // calls drop_released<Body>.
  auto owned = std::make_unique<Body>(std::move(body));
  const std::uint8_t* data = owned->data();
  const gsize size = owned->size();
  return GlibPtr<GBytes>::adopt(
      g_bytes_new_with_free_func(data, size, drop_released<Body>, owned.release()));
}

// Wraps the body in a memory stream of known length and sets the status and content type. It then
// replaces the headers with a fresh response header list holding Content-Type and the response's
// own headers.
void finish(WebKitURISchemeRequest* request, bridge::IpcResponse response) {
  const auto size = static_cast<gint64>(response.body.size());
  auto bytes = bytes_owning(std::move(response.body));
  auto stream = GlibPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto reply =
      GlibPtr<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(reply.get(), static_cast<guint>(response.status), nullptr);
  if (!response.content_type.empty())
    webkit_uri_scheme_response_set_content_type(reply.get(), response.content_type.c_str());
  auto headers =
      GlibPtr<SoupMessageHeaders>::adopt(soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE));
  // The header list replaces the response's headers, the content type among them.
  if (!response.content_type.empty())
    soup_message_headers_replace(headers.get(), "Content-Type", response.content_type.c_str());
  for (const auto& [name, value] : response.headers)
    soup_message_headers_append(headers.get(), name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(reply.get(), headers.release());  // takes them over
  webkit_uri_scheme_request_finish_with_response(request, reply.get());
}

// Answers 403 when the view belongs to no window of this application or there is no app. It
// answers 400, with the error as a JSON string, when the body cannot be read. Otherwise it builds
// the request, with the method "GET" when WebKit gives none, and hands it to bridge::handle with a
// done callback.
void on_ipc(WebKitURISchemeRequest* request, gpointer data) {
  auto& impl = *static_cast<GtkBackend::Impl*>(data);
  guarded("a page command", [&] {
    auto answer_now = [&](int status, const std::string& text) {
      finish(request,
             bridge::IpcResponse{status, "application/json", {}, {text.begin(), text.end()}});
    };
    WindowRecord* record = impl.find(webkit_uri_scheme_request_get_web_view(request));
    if (record == nullptr || !impl.app)
      return answer_now(403, "\"the calling web view is not a window of this application\"");
    // A page that calls the bridge is under way, for the window's wait for its start.
    record->watch->progressed();
    auto body = read_body(request);
    if (!body) return answer_now(400, nlohmann::json(body.error()).dump());
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    bridge::IpcRequest ipc{method == nullptr ? "GET" : method,
                           webkit_uri_scheme_request_get_uri(request), read_headers(request),
                           std::move(*body)};
#ifdef DESKTOP_TEST_HOOKS
    note_test_command(impl.test_driver.get(), ipc.method, ipc.uri);
#endif
    // The answer may come from any thread; the request is finished on the main thread.
    auto held = GlibPtr<WebKitURISchemeRequest>::share(request);
    // done may run later and on any thread. It holds only a weak pointer, so it never keeps the
    // backend alive.
    bridge::Finish done = [backend = impl.self->weak_from_this(),
                           held = std::move(held)](bridge::IpcResponse response) mutable {
      auto owner = backend.lock();
      if (!owner) {
        (void)held.release();  // the loop is gone; the request cannot be finished safely any more
        return;
      }
      auto job = [held = std::move(held), response = std::move(response)]() mutable {
        finish(held.get(), std::move(response));
      };
      // On the main thread the request is finished at once; otherwise the job is posted to it.
      if (owner->on_main_thread()) return job();
      (void)owner->post(std::move(job));
    };
    bridge::handle(*impl.app, std::move(ipc),
                   bridge::CallingPage{record->label, record->address, record->page},
                   impl.options.asset_scheme, std::move(done));
  });
}

// Serves the embedded file for the request's path, and an empty path or "/" serves /index.html. It
// fails with G_IO_ERROR_NOT_FOUND when there is no assets function or it has no such file. The
// content type comes from content_type_for(path).
void on_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto& impl = *static_cast<GtkBackend::Impl*>(data);
  guarded("an embedded asset", [&] {
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/") path = "/index.html";
    auto bytes = impl.options.assets ? impl.options.assets(path) : std::nullopt;
    if (!bytes) {
      auto error = GlibPtr<GError>::adopt(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND,
                                                      "%s is not an embedded file", path.c_str()));
      return webkit_uri_scheme_request_finish_error(request, error.get());
    }
    finish(request,
           bridge::IpcResponse{200, std::string(content_type_for(path)), {}, std::move(*bytes)});
  });
}

}  // namespace

// Both handlers get impl as user data with no destroy notify, so impl must outlive the context's
// use of them. Both schemes are then marked secure and CORS-enabled in the context's security
// manager.
void register_schemes(GtkBackend::Impl& impl, WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, std::string(bridge::kIpcScheme).c_str(), on_ipc,
                                         &impl, nullptr);
  webkit_web_context_register_uri_scheme(context, impl.options.asset_scheme.c_str(), on_asset,
                                         &impl, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (const std::string& scheme : {std::string(bridge::kIpcScheme), impl.options.asset_scheme}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  }
}

}  // namespace desktop::gtk
