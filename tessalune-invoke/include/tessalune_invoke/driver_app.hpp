#pragma once
// The application the driver sends commands through: the shell assembled as the program assembles
// it (grants, origin policy, the shell's commands, the plug-ins), without a window, a page server
// or a single-instance listener.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <app/context.hpp>
#include <app/folders.hpp>
#include <desktop/app.hpp>

namespace tessalune_invoke {

// The page origin the shell's commands answer in the driver: the page server's usual address.
inline constexpr std::string_view kDriverOrigin = "http://localhost:8080";

// Builds the application over the store in the XDG local data folder that `env` names, with the
// update reports and the served origin set as the program's set-up sets them. Error: no home
// folder, or the framework refused the assembly. Set-up failures are faults. Main thread, once
// (after desktop::updater::global_init).
std::expected<desktop::App, std::string> build_driver_app(const app::ApplicationContext& context,
                                                          const app::Environment& env);

// The bytes of lines the driver holds before it refuses work (see the README): 64 MiB. Test
// builds take a smaller bound from TESSALUNE_TEST_INVOKE_HELD_BYTES, so that a test fills it
// with hundreds of lines rather than tens of thousands.
std::size_t held_bound(const app::Environment& env);

}  // namespace tessalune_invoke
