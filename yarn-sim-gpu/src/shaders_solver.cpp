// Texts of the solver pipelines built from the SimParams prefix and one body.
#include "yarn_sim/shaders_solver.hpp"

#include "yarn_sim/shaders.hpp"

namespace yarn_sim::shaders {
namespace {

std::string after_sim_params(std::string_view body_name) {
  return with_prefixes({sim_params_prefix()}, source(body_name));
}

}  // namespace

std::string init_iterate() { return after_sim_params("init_iterate"); }
std::string predict_pos() { return after_sim_params("predict_pos"); }
std::string cosserat_itr() { return after_sim_params("cosserat_itr"); }
std::string end_iterate() { return after_sim_params("end_iterate"); }
std::string render_vert_data() { return std::string(source("render_vert_data")); }

}  // namespace yarn_sim::shaders
