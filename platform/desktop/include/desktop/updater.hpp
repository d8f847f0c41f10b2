#pragma once
// The updater plug-in: reads its settings ("endpoints", "pubkey") from the plug-in settings
// "updater", asks the release feed whether an update is offered and downloads it into memory,
// checking its signature before the bytes are answered.
//
// Release feed: GET on the endpoint; 204 offers nothing; 200 answers
//   {"version", "notes"?, "targets": {"linux-x86_64": {"url", "signature"}}}
// where "signature" is the base64 text of the ".minisig" file of the download.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/app_handle.hpp"
#include "desktop/plugin.hpp"
#include "desktop/task.hpp"

namespace desktop::updater {

// The build this program downloads from the feed's "targets".
inline constexpr std::string_view kTarget = "linux-x86_64";

// What the feed offers.
struct Release {
  std::string version;
  std::optional<std::string> notes;
  std::string url;
  std::string signature;  // base64 of the whole ".minisig" file
};

// Whether `offered` is to be offered to a program running version `running`. Error: the
// release's version cannot be judged (the check fails with that text).
using VersionComparator = std::function<std::expected<bool, std::string>(std::string_view running,
                                                                         const Release& offered)>;

// The default bounds of what the feed and a download may send: the feed is a small JSON text, the
// download one whole bundle held in memory (about 16 MB unpacked), so its bound is what the
// program may hold of an answer before refusing it.
inline constexpr std::uint64_t kDefaultFeedLimit = std::uint64_t{4} << 20;
inline constexpr std::uint64_t kDefaultDownloadLimit = std::uint64_t{256} << 20;

// Per chunk of a download: its length and the length the server announced, if any.
using DownloadProgress =
    std::function<void(std::uint64_t chunk_length, std::optional<std::uint64_t> total)>;

struct Shared;

// An offered release and what downloading it needs. Copyable; any thread.
class Update {
 public:
  Update(std::shared_ptr<const Shared> shared, Release release);

  const std::string& version() const { return release_.version; }
  const Release& release() const { return release_; }
  std::chrono::milliseconds download_timeout() const { return download_timeout_; }
  void set_download_timeout(std::chrono::milliseconds limit) { download_timeout_ = limit; }
  std::uint64_t download_limit() const { return download_limit_; }
  // The most bytes the download may have; a larger one fails while it arrives.
  void set_download_limit(std::uint64_t bytes) { download_limit_ = bytes; }
  // Whether a bundle recording `recorded` as its version may replace the running program: it is
  // this update's version and the version choice offers it. Error: why not. Any thread.
  std::expected<void, std::string> accepts_recorded(std::string_view recorded) const;

  // Downloads the release into memory; `progress` runs for every chunk (on the HTTP client's
  // thread), `finished` once the last byte arrived. Answers the bytes once their signature holds.
  // Error: the request failed or was refused, the time limit ran out, the stream broke, the body
  // passed the download limit, or the signature does not match. A runtime task.
  Task<std::expected<std::vector<std::uint8_t>, std::string>> download(
      DownloadProgress progress, std::function<void()> finished) const;

 private:
  std::shared_ptr<const Shared> shared_;
  Release release_;
  std::chrono::milliseconds download_timeout_{30'000};
  std::uint64_t download_limit_ = kDefaultDownloadLimit;
};

class Updater {
 public:
  explicit Updater(std::shared_ptr<const Shared> shared) : shared_(std::move(shared)) {}

  // Asks the feed: nothing offered (204, or the comparator declines), the update, or an error
  // (unreachable, time limit, a status other than 200 and 204, a body past the feed limit, a
  // malformed manifest, no build for this platform). A runtime task.
  Task<std::expected<std::optional<Update>, std::string>> check() const;

 private:
  std::shared_ptr<const Shared> shared_;
};

class UpdaterBuilder {
 public:
  // From the plug-in settings "updater" (an object with "endpoints", an array of address texts,
  // and "pubkey") for a program running `running_version`. Error: the settings lack either.
  static std::expected<UpdaterBuilder, std::string> from_settings(
      const nlohmann::ordered_json& settings, std::string running_version);
  // The settings that the plug-in registered on `app`. Error: no updater plug-in, or as above.
  static std::expected<UpdaterBuilder, std::string> from_app(const AppHandle& app,
                                                             std::string running_version);

  // Replaces the feed addresses (the first is asked). Error: an address is not http or https.
  std::expected<void, std::string> endpoints(std::vector<std::string> urls);
  // Whether the feed's release is offered; without one, every other version is.
  UpdaterBuilder& version_comparator(VersionComparator comparator);
  // The time limit of the request to the feed (default 30 s).
  UpdaterBuilder& timeout(std::chrono::milliseconds limit);
  // The most bytes the feed's answer may have (default kDefaultFeedLimit).
  UpdaterBuilder& feed_limit(std::uint64_t bytes);

  // Error: no endpoint, the public key is not a minisign key, or the HTTP client cannot start.
  std::expected<Updater, std::string> build() const;

 private:
  UpdaterBuilder() = default;

  std::vector<std::string> endpoints_;
  std::string pubkey_;
  std::string running_version_;
  VersionComparator comparator_;
  std::chrono::milliseconds timeout_{30'000};
  std::uint64_t feed_limit_ = kDefaultFeedLimit;
};

// The plug-in "updater", keeping `settings` for UpdaterBuilder::from_app. It has no commands.
// Error: the framework refused the plug-in.
std::expected<Plugin, std::string> plugin(nlohmann::ordered_json settings);

// Starts libcurl for the process; once, in main, before any other thread runs. False on failure.
bool global_init();

}  // namespace desktop::updater
