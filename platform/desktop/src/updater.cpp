/*
 * Checks a release feed for an update, downloads it, and decides whether an unpacked bundle may
 * replace the running program. UpdaterBuilder collects endpoints, a public key, the running
 * version and limits, from plug-in settings or by hand. build() parses the key, starts one HTTP
 * client and freezes everything into a Shared block. Updater::check fetches and reads the feed,
 * then wraps an offered release in an Update that holds the same Shared block. Update::download
 * fetches the archive and verifies its signature, and accepts_recorded later checks the version
 * found inside the unpacked bundle.
 */
#include "desktop/updater.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include "desktop/plugin_builder.hpp"
#include "desktop/updater_http.hpp"
#include "desktop/updater_signature.hpp"
#include "download_body.hpp"
#include "updater_manifest.hpp"

namespace desktop::updater {

// What an updater and the updates it finds share.
struct Shared {
  // Started once in build() and held by the Updater and every Update it creates, so all their
  // requests run on the same client thread.
  std::shared_ptr<HttpClient> client;
  PublicKey key;
  std::string feed;
  std::string running_version;
  // May be empty; then any feed version that differs from running_version counts as an update, so
  // an older one is offered as well.
  VersionComparator comparator;
  std::chrono::milliseconds timeout;
  // Maximum feed body in bytes, passed to the HTTP client as body_limit; a larger answer fails the
  // check.
  std::uint64_t feed_limit;
};

namespace {

// The plug-in's settings, kept as managed state of the application.
struct PluginSettings {
  // Stored by plugin() through app.manage and found again by from_app through try_state.
  nlohmann::ordered_json settings;
};

constexpr std::string_view kUserAgent = "tessalune-desktop-updater/1";

bool is_http_address(std::string_view url) {
  return url.starts_with("http://") || url.starts_with("https://");
}

}  // namespace

Update::Update(std::shared_ptr<const Shared> shared, Release release)
    : shared_(std::move(shared)), release_(std::move(release)) {}

// The result is the verified archive bytes. progress gets each chunk's size and the announced
// total, or none when the server sends no length, and it runs on the HTTP client's thread.
Task<std::expected<std::vector<std::uint8_t>, std::string>> Update::download(
    DownloadProgress progress, std::function<void()> finished) const {
  // The update may go while the download runs: keep copies.
  auto shared = shared_;
  const Release release = release_;
  // Shared because on_chunk keeps its own reference; the request may outlive this frame on the
  // client thread.
  auto body = std::make_shared<DownloadBody>();
  HttpRequest request;
  request.url = release.url;
  request.timeout = download_timeout_;
  request.body_limit = download_limit_;
  request.on_chunk = [body, progress = std::move(progress)](std::string_view chunk,
                                                            std::optional<std::uint64_t> total) {
    body->append(chunk, total);
    if (progress) progress(chunk.size(), total);
  };
  auto answer = co_await shared->client->fetch(std::move(request));
  if (!answer)
    co_return std::unexpected(fmt::format("downloading {}: {}", release.url, answer.error()));
  // Redirects are followed inside the client, so the status here is the final one; any non-2xx
  // answer is an error.
  if (answer->status < 200 || answer->status > 299)
    co_return std::unexpected(
        fmt::format("{} answered {}", release.url, status_text(answer->status)));
  // Runs after a 2xx answer and before the signature check, so it can fire even when verification
  // then refuses the bytes.
  if (finished) finished();
  auto bytes = body->take();
  // The signature covers the whole archive, so the bytes are verified only after the full body has
  // arrived.
  if (auto ok = shared->key.verify(release.signature, bytes); !ok)
    co_return std::unexpected(
        fmt::format("the download of {} is refused: {}", release.version, ok.error()));
  co_return bytes;
}

std::expected<void, std::string> Update::accepts_recorded(std::string_view recorded) const {
  // The manifest is not signed: only the version inside the signed bundle tells what it is.
  if (recorded != release_.version)
    return std::unexpected(
        fmt::format("the bundle records the version \"{}\", not {}", recorded, release_.version));
  // The comparator receives release_, whose version has just been checked to equal recorded. That
  // makes this the same decision check() made, now applied to the bundle's own record.
  if (shared_->comparator) {
    auto chosen = shared_->comparator(shared_->running_version, release_);
    if (!chosen) return std::unexpected(chosen.error());
    if (!*chosen)
      return std::unexpected(fmt::format("the bundle's version {} may not replace the running {}",
                                         recorded, shared_->running_version));
  } else if (recorded == shared_->running_version) {
    return std::unexpected(fmt::format("the bundle's version {} is the running one", recorded));
  }
  return {};
}

// An empty optional means there is nothing to install: either a 204 answer or a release the
// comparator declines or that equals the running version. A failed request, another status, or an
// unreadable manifest gives an error.
Task<std::expected<std::optional<Update>, std::string>> Updater::check() const {
  auto shared = shared_;
  HttpRequest request;
  request.url = shared->feed;
  request.timeout = shared->timeout;
  request.body_limit = shared->feed_limit;
  auto answer = co_await shared->client->fetch(std::move(request));
  if (!answer)
    co_return std::unexpected(fmt::format("fetching {}: {}", shared->feed, answer.error()));
  // The feed answers 204 when it has no release; this is not treated as an error.
  if (answer->status == 204) co_return std::optional<Update>{};
  if (answer->status != 200)
    co_return std::unexpected(
        fmt::format("{} answered {}", shared->feed, status_text(answer->status)));
  // read_manifest selects the release for kTarget; a manifest without a usable entry gives an
  // error prefixed with the feed address.
  auto release = read_manifest(answer->body, kTarget);
  if (!release) co_return std::unexpected(fmt::format("{}: {}", shared->feed, release.error()));
  if (shared->comparator) {
    auto offered = shared->comparator(shared->running_version, *release);
    if (!offered) co_return std::unexpected(offered.error());
    if (!*offered) co_return std::optional<Update>{};
  } else if (release->version == shared->running_version) {
    co_return std::optional<Update>{};
  }
  co_return std::optional<Update>(Update(shared, std::move(*release)));
}

// Expects at least {"endpoints": [...texts...], "pubkey": "..."}; any other keys are ignored. The
// key is stored as text and parsed only in build().
std::expected<UpdaterBuilder, std::string> UpdaterBuilder::from_settings(
    const nlohmann::ordered_json& settings, std::string running_version) {
  if (!settings.is_object())
    return std::unexpected(std::string("the updater settings are not an object"));
  const auto endpoints = settings.find("endpoints");
  if (endpoints == settings.end() || !endpoints->is_array())
    return std::unexpected(std::string("the updater settings have no \"endpoints\" array"));
  const auto pubkey = settings.find("pubkey");
  if (pubkey == settings.end() || !pubkey->is_string())
    return std::unexpected(std::string("the updater settings have no \"pubkey\" text"));
  UpdaterBuilder builder;
  std::vector<std::string> urls;
  // A single non-text entry makes the whole settings object fail.
  for (const auto& url : *endpoints) {
    if (!url.is_string()) return std::unexpected(std::string("an updater endpoint is not a text"));
    urls.push_back(url.get<std::string>());
  }
  if (auto ok = builder.endpoints(std::move(urls)); !ok) return std::unexpected(ok.error());
  builder.pubkey_ = pubkey->get<std::string>();
  builder.running_version_ = std::move(running_version);
  return builder;
}

// Works only after the updater plug-in has been registered, since its setup step is what stores
// the settings.
std::expected<UpdaterBuilder, std::string> UpdaterBuilder::from_app(const AppHandle& app,
                                                                    std::string running_version) {
  const auto* settings = app.try_state<PluginSettings>();
  if (!settings) return std::unexpected(std::string("the updater plug-in is not registered"));
  return from_settings(settings->settings, std::move(running_version));
}

// Every address is checked before any is stored, so on error the builder keeps its previous
// endpoints.
std::expected<void, std::string> UpdaterBuilder::endpoints(std::vector<std::string> urls) {
  for (const auto& url : urls)
    if (!is_http_address(url))
      return std::unexpected(fmt::format("the endpoint {} is not an http or https address", url));
  endpoints_ = std::move(urls);
  return {};
}

UpdaterBuilder& UpdaterBuilder::version_comparator(VersionComparator comparator) {
  comparator_ = std::move(comparator);
  return *this;
}

UpdaterBuilder& UpdaterBuilder::timeout(std::chrono::milliseconds limit) {
  timeout_ = limit;
  return *this;
}

UpdaterBuilder& UpdaterBuilder::feed_limit(std::uint64_t bytes) {
  feed_limit_ = bytes;
  return *this;
}

std::expected<Updater, std::string> UpdaterBuilder::build() const {
  if (endpoints_.empty()) return std::unexpected(std::string("the updater has no endpoint"));
  auto key = PublicKey::parse(pubkey_);
  if (!key) return std::unexpected(fmt::format("the updater's public key: {}", key.error()));
  // Each successful build starts its own client and thread.
  auto client = HttpClient::start(std::string(kUserAgent));
  if (!client) return std::unexpected(fmt::format("the updater's HTTP client: {}", client.error()));
  // Only the first endpoint is used as the feed.
  auto shared =
      std::make_shared<Shared>(Shared{std::move(*client), *key, endpoints_.front(),
                                      running_version_, comparator_, timeout_, feed_limit_});
  return Updater(std::move(shared));
}

// The settings are copied into the setup callback and managed as the application's state when the
// plug-in is set up.
std::expected<Plugin, std::string> plugin(nlohmann::ordered_json settings) {
  auto keep = [settings =
                   std::move(settings)](const AppHandle& app) -> std::expected<void, std::string> {
    app.manage(std::make_shared<PluginSettings>(PluginSettings{settings}));
    return {};
  };
  return PluginBuilder("updater").setup(std::move(keep)).build();
}

// True when libcurl's global initialization succeeds; libcurl requires it before any handle is
// made.
bool global_init() { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }

}  // namespace desktop::updater
