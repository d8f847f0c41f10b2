#pragma once
// The compiled-in configuration record and package identity of the application.
// Built once by main::inner; read-only afterwards, any thread.

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/semver.hpp"
#include "app/url.hpp"

namespace app {

// A window the framework would open by itself at start.
struct WindowConfig {
  std::string label;
  std::string url;
};

// How pages reach the framework's page-side interface.
enum class PagePattern { framework_default };

struct AssetProtocolConfig {
  bool enabled = false;
  std::vector<std::string> scope;
};

struct SecurityConfig {
  std::optional<std::string> csp;
  std::optional<std::string> dev_csp;
  AssetProtocolConfig asset_protocol;
  PagePattern pattern = PagePattern::framework_default;
  std::optional<std::map<std::string, std::string>> headers;
};

struct AppConfig {
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  std::optional<std::string> tray_icon;
  bool macos_private_api = false;
  bool with_global_page_interface = false;
};

struct BuildConfig {
  Url dev_url;
  std::string frontend_dist;
  std::optional<std::string> runner;
  std::optional<std::string> before_dev_command;
  std::optional<std::string> before_build_command;
  std::optional<std::string> before_bundle_command;
  std::optional<std::vector<std::string>> features;
  std::vector<std::string> additional_watch_folders;
};

struct BundleConfig {
  bool active = true;  // the one packaging switch our packaging uses; never read at run time
  std::vector<std::string> icons;
};

struct ContextConfig {
  std::string product_name;
  std::optional<std::string> main_binary_name;
  std::string version;
  std::string identifier;
  AppConfig app;
  BuildConfig build;
  BundleConfig bundle;
  std::map<std::string, nlohmann::ordered_json> plugins;  // plug-in name -> its settings
};

struct PackageIdentity {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

}  // namespace app
