// A window's watch over its page's load: failed loads tried again with growing pauses, lost ones
// (cancelled or stalled with nothing committed) loaded again, then an error page of our own.

#include "gtk_load_watch.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "gtk_impl.hpp"

namespace desktop::gtk {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::string html_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// A text as a script's string literal that cannot end the script element.
std::string script_string(const std::string& text) {
  std::string literal = nlohmann::json(text).dump(-1, ' ', true);
  for (std::size_t at = 0; (at = literal.find("</", at)) != std::string::npos; at += 3)
    literal.replace(at, 2, "<\\/");
  return literal;
}

// Failures that another load of the same address cannot mend: a refusal by policy, a download.
bool beyond_retry(const GError* error) {
  return error->domain == WEBKIT_POLICY_ERROR || error->domain == WEBKIT_PLUGIN_ERROR ||
         error->domain == WEBKIT_DOWNLOAD_ERROR;
}

bool cancelled(const GError* error) {
  return g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
         g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

}  // namespace

void Timeout::arm(milliseconds delay, std::function<void()> fire) {
  cancel();
  fire_ = std::move(fire);
  source_ = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), expired, this,
                               nullptr);
}

void Timeout::cancel() {
  if (source_ != 0) g_source_remove(std::exchange(source_, 0));
  fire_ = nullptr;
}

gboolean Timeout::expired(gpointer data) {
  auto* self = static_cast<Timeout*>(data);
  self->source_ = 0;
  auto fire = std::exchange(self->fire_, nullptr);
  guarded("a window's load timer", [&] { fire(); });  // may arm the timeout again
  return G_SOURCE_REMOVE;
}

LoadWatch::LoadWatch(WebKitWebView* view, std::string label, std::string url, LoadRecovery limits)
    : view_(view),
      label_(std::move(label)),
      url_(std::move(url)),
      limits_(limits),
      backoff_(limits.first_retry) {}

void LoadWatch::start() { load(); }

void LoadWatch::arm_stall() {
  timer_.arm(limits_.stall, [this] {
    const std::chrono::duration<double> stall = limits_.stall;
    reload_lost(fmt::format("nothing arrived within {} s", stall.count()));
  });
}

void LoadWatch::load() {
  committed_ = false;
  failed_ = false;
  webkit_web_view_load_uri(view_, url_.c_str());
  arm_stall();
}

// A load started from the error page (its Reload button): the bounds count afresh.
void LoadWatch::restart() {
  phase_ = Phase::Loading;
  reloads_ = 0;
  first_failure_.reset();
  backoff_ = limits_.first_retry;
  arm_stall();
}

void LoadWatch::changed(WebKitLoadEvent event) {
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      committed_ = false;
      failed_ = false;
      if (phase_ == Phase::ErrorPageShown) restart();
      break;
    case WEBKIT_LOAD_REDIRECTED: break;
    case WEBKIT_LOAD_COMMITTED:
      committed_ = true;
      failed_ = false;  // a failure reported before a commit belonged to a load now replaced
      if (phase_ == Phase::Loading) timer_.cancel();
      break;
    case WEBKIT_LOAD_FINISHED:
      if (phase_ == Phase::ErrorPageLoading && committed_) {
        phase_ = Phase::ErrorPageShown;
      } else if (phase_ == Phase::Loading && committed_ && !failed_) {
        phase_ = Phase::Done;
        timer_.cancel();
      }
      break;
  }
}

bool LoadWatch::failed(const GError* error) {
  if (phase_ == Phase::ErrorPageLoading || phase_ == Phase::ErrorPageShown) return false;
  if (cancelled(error)) {
    // Cancelled after its page began to show: the page or the person moved on.
    if (committed_ || phase_ != Phase::Loading) return false;
    failed_ = true;
    // WebKit may still carry on with a load of its own; give it a moment to commit.
    timer_.arm(limits_.cancel_grace,
               [this] { reload_lost("the load was cancelled before anything arrived"); });
    return true;
  }
  failed_ = true;
  if (phase_ != Phase::Loading) return false;
  if (beyond_retry(error)) {
    phase_ = Phase::Done;
    timer_.cancel();
    return false;
  }
  retry_later(error->message != nullptr ? error->message : "an unknown failure");
  return true;
}

void LoadWatch::process_ended(std::string why) {
  if (phase_ != Phase::Loading) return;
  failed_ = true;
  retry_later(std::move(why));
}

bool LoadWatch::finished_well() const {
  return committed_ && !failed_ && phase_ != Phase::ErrorPageLoading &&
         phase_ != Phase::ErrorPageShown;
}

void LoadWatch::retry_later(std::string reason) {
  reason_ = std::move(reason);
  const auto now = Clock::now();
  if (!first_failure_) first_failure_ = now;
  const auto spent = std::chrono::duration_cast<milliseconds>(now - *first_failure_);
  if (spent >= limits_.give_up_after) return error_page_next();
  const auto pause = std::min(backoff_, limits_.give_up_after - spent);
  backoff_ = std::min(backoff_ * 2, limits_.longest_retry);
  fmt::print(stderr, "desktop: the {} window's page did not load ({}); loading it again in {} ms\n",
             label_, reason_, pause.count());
  timer_.arm(pause, [this] { load(); });
}

void LoadWatch::reload_lost(std::string reason) {
  reason_ = std::move(reason);
  if (++reloads_ > limits_.most_reloads) return show_error_page();  // from the timer already
  fmt::print(stderr,
             "desktop: the {} window's page did not load ({}); loading it again ({} of {})\n",
             label_, reason_, reloads_, limits_.most_reloads);
  load();
}

// Not from inside the failed load's own signals, which carry on after the handler returns.
void LoadWatch::error_page_next() {
  timer_.arm(milliseconds(0), [this] { show_error_page(); });
}

void LoadWatch::show_error_page() {
  timer_.cancel();
  phase_ = Phase::ErrorPageLoading;
  fmt::print(stderr, "desktop: the {} window's page did not load ({}); showing the error page\n",
             label_, reason_);
  const std::string page = load_error_page(url_, reason_);
  // Shown in place of the address, so that the page keeps its window's origin.
  webkit_web_view_load_alternate_html(view_, page.c_str(), url_.c_str(), nullptr);
}

std::string load_error_page(const std::string& url, const std::string& reason) {
  return fmt::format(
      R"(<!doctype html>
<html><head><meta charset="utf-8"><title>The page could not be loaded</title>
<style>
  body {{ font: 15px/1.45 sans-serif; margin: 3em auto; max-width: 36em; padding: 0 1.5em; color: #222; }}
  h1 {{ font-size: 1.3em; }}
  code {{ overflow-wrap: anywhere; }}
  button {{ font: inherit; padding: 0.35em 1.4em; }}
</style></head>
<body data-load-failed="yes">
<h1>The page could not be loaded</h1>
<p>Loading <code>{}</code> failed: {}.</p>
<p><button id="desktop-reload" autofocus>Reload</button></p>
<script>
  document.getElementById("desktop-reload").onclick = (event) => {{
    event.target.disabled = true;
    event.target.textContent = "Reloading…";
    location.href = {};
  }};
</script>
</body></html>
)",
      html_escape(url), html_escape(reason), script_string(url));
}

}  // namespace desktop::gtk
