// tessalune-invoke: page commands from standard input through the application's own command
// path (the compiled-in command grants, then the plug-in), without a window.

#include <cstdio>
#include <exception>
#include <iostream>

#include <app/context.hpp>
#include <desktop/app_builder.hpp>
#include <yarn_sim_plugin/plugin.hpp>

#include "tessalune_invoke/driver.hpp"

namespace {

int run() {
  const auto context = app::main::inner(app::compiled_asset_table());
  auto built = desktop::AppBuilder().plugin(yarn_sim_plugin::init()).authority(context.authority).build();
  if (!built) {
    std::fprintf(stderr, "tessalune-invoke: the application did not build: %s\n", built.error().c_str());
    return 1;
  }
  tessalune_invoke::run_lines(*built, std::cin, std::cout);
  return 0;  // the application goes first: its registries join every worker still alive
}

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  try {
    return run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tessalune-invoke: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "tessalune-invoke: unknown fault\n");
  }
  return 101;
}
