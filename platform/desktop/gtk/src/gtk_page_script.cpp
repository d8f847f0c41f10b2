// The page side of the bridge, injected at document start into every top frame:
// window.__DESKTOP_BRIDGE__.invoke(key, args | bytes, {headers}), .listen(event, callback) and,
// for pages of the one origin its window was opened on (http://localhost:<port>), .pageSecret,
// and, when the window loaded its page again after the page's process ended, .loadNote;
// .started() tells the window that the page has started (its modules ran), for the window's load
// watch; .whenClosing(callback) names work the window waits for when it closes (a last write), each
// callback's promise within the window's bound.

#include <charconv>
#include <string>

#include <nlohmann/json.hpp>

#include "gtk_impl.hpp"

namespace desktop::gtk {

const char* const kPageScript = R"JS((() => {
  if (window.__DESKTOP_BRIDGE__) return;
  const listeners = new Map();
  const isBytes = (v) => v instanceof ArrayBuffer || ArrayBuffer.isView(v);
  async function invoke(key, args, options = {}) {
    const headers = new Headers(options.headers || {});
    let body;
    if (isBytes(args)) {
      body = args;
      if (!headers.has("Content-Type")) headers.set("Content-Type", "application/octet-stream");
    } else {
      body = JSON.stringify(args === undefined ? {} : args);
      headers.set("Content-Type", "application/json");
    }
    const response = await fetch("ipc://localhost/" + encodeURIComponent(key), { method: "POST", body, headers });
    const type = response.headers.get("Content-Type") || "";
    if (!response.ok) throw JSON.parse(await response.text());
    if (type.startsWith("application/octet-stream")) return await response.arrayBuffer();
    return JSON.parse(await response.text());
  }
  function listen(event, callback) {
    if (!listeners.has(event)) listeners.set(event, new Set());
    const entry = (e) => callback(e);
    listeners.get(event).add(entry);
    return () => listeners.get(event)?.delete(entry);
  }
  function emit(event, payload) {
    for (const entry of [...(listeners.get(event) || [])]) {
      try { entry({ event, payload }); } catch (e) { console.error(e); }
    }
  }
  // Taken now, before any script of the page's own could stand in for it.
  const starts = window.webkit?.messageHandlers?.@START_HANDLER@;
  const startMark = "@START_MARK@";
  const started = () => { starts?.postMessage(startMark); };
  const secret = "@PAGE_SECRET@";
  // Exactly the served origin: another program's page on another localhost port gets no secret.
  const ours = location.origin === "@SECRET_ORIGIN@";
  const closing = new Set();
  function whenClosing(callback) {
    const entry = async () => callback();
    closing.add(entry);
    return () => closing.delete(entry);
  }
  async function closingWork() {
    await Promise.allSettled([...closing].map((entry) => entry()));
  }
  const bridge = { invoke, listen, started, whenClosing, __emit: emit, __closing: closingWork };
  if (ours && secret) bridge.pageSecret = secret;
  const note = @LOAD_NOTE@;
  if (note) bridge.loadNote = note;
  Object.defineProperty(window, "__DESKTOP_BRIDGE__", {
    value: Object.freeze(bridge), writable: false, configurable: false,
  });
})();)JS";

namespace {

void fill(std::string& script, std::string_view marker, std::string_view value) {
  script.replace(script.find(marker), marker.size(), value);
}

}  // namespace

std::string localhost_origin(std::string_view url) {
  constexpr std::string_view kHost = "http://localhost";
  if (!url.starts_with(kHost)) return {};
  std::string_view rest = url.substr(kHost.size());
  const auto ends_authority = [](std::string_view r) {
    return r.empty() || r.front() == '/' || r.front() == '?' || r.front() == '#';
  };
  if (ends_authority(rest)) return std::string(kHost);
  if (rest.front() != ':') return {};  // "http://localhost.example", "http://localhost@..."
  rest.remove_prefix(1);
  unsigned port = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), port);
  const std::string_view after(end, static_cast<std::size_t>(rest.data() + rest.size() - end));
  if (error != std::errc() || end == rest.data() || port == 0 || port > 65535 ||
      !ends_authority(after))
    return {};
  // As location.origin writes it: the default port left out, leading zeros dropped.
  return port == 80 ? std::string(kHost) : std::string(kHost) + ":" + std::to_string(port);
}

std::string page_script(std::string_view page_secret, std::string_view start_url,
                        std::string_view load_note, std::uint64_t start_mark) {
  std::string script = kPageScript;
  fill(script, "@START_HANDLER@", kStartHandler);
  fill(script, "@START_MARK@", std::to_string(start_mark));
  // Only hex digits go into the script's string literal; anything else hands no secret.
  const bool hex =
      page_secret.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
  fill(script, "@PAGE_SECRET@", hex ? page_secret : std::string_view());
  // Only an origin of our own making: no quote or backslash reaches the literal.
  fill(script, "@SECRET_ORIGIN@", localhost_origin(start_url));
  // A JSON string in ASCII: a valid script literal whatever the note holds.
  fill(script, "@LOAD_NOTE@", nlohmann::json(std::string(load_note)).dump(-1, ' ', true));
  return script;
}

void install_page_script(WebKitUserContentManager* manager, std::string_view page_secret,
                         std::string_view start_url, std::string_view load_note,
                         std::uint64_t start_mark) {
  webkit_user_content_manager_remove_all_scripts(manager);
  const std::string text = page_script(page_secret, start_url, load_note, start_mark);
  auto script = GlibPtr<WebKitUserScript>::adopt(
      webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(manager, script.get());
}

}  // namespace desktop::gtk
