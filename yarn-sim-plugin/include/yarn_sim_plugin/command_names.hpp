#pragma once
// The plug-in's name and its twelve command names, in declaration order: the one list of what
// the plug-in answers and of what the application grants pages. Header only, so the grants can
// use it without linking the plug-in.

#include <array>
#include <string_view>

namespace yarn_sim_plugin {

inline constexpr std::string_view kPluginName = "yarn-sim";

inline constexpr std::array<std::string_view, 12> kCommandNames{"probe_tier",
                                                                "create",
                                                                "rest_lengths",
                                                                "apply",
                                                                "step",
                                                                "readback_positions",
                                                                "readback_orientations",
                                                                "destroy",
                                                                "relax_create",
                                                                "relax_step",
                                                                "relax_positions",
                                                                "relax_destroy"};

}  // namespace yarn_sim_plugin
