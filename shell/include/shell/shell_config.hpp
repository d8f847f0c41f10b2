#pragma once
// The product's values that the shell is started with: everything that names the product reaches
// the shell only through this.

#include <functional>
#include <span>
#include <string_view>

#include "desktop/app_builder.hpp"

namespace shell {

struct ShellConfig {
  std::string_view display_name;                      // window titles, the recovery page, messages
  std::span<const std::string_view> file_extensions;  // lower case: files the application accepts
  std::function<desktop::AppBuilder&(desktop::AppBuilder&)> add_plugins;
  std::string_view short_name;  // the product's name in reports
};

}  // namespace shell
