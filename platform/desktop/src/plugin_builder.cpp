/*
 * Collects a plug-in's command handler and setup hook through chained setters. build() then checks
 * the name, which must be non-empty and hold only ASCII letters, digits, "-" and "_", before
 * moving everything into a Plugin.
 */
#include "desktop/plugin_builder.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace desktop {
namespace {

// Plain ranges keep the check to ASCII whatever the locale.
bool valid_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

}  // namespace

PluginBuilder& PluginBuilder::invoke_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

PluginBuilder& PluginBuilder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

std::expected<Plugin, std::string> PluginBuilder::build() {
  if (name_.empty()) return std::unexpected(std::string("a plug-in name must not be empty"));
  if (!std::ranges::all_of(name_, valid_name_char))
    return std::unexpected(fmt::format(
        "the plug-in name {:?} may hold only ASCII letters, digits, \"-\" and \"_\"", name_));
  return Plugin(std::move(name_), std::move(handler_), std::move(setup_));
}

}  // namespace desktop
