#pragma once
// Texts of the solver and render-data pipelines whose bodies are joined with the SimParams
// prefix alone, or used alone. The kernels that need the collision packing or a parity are in
// shaders.hpp. Pure functions; any thread.

#include <string>

namespace yarn_sim::shaders {

// The SimParams prefix joined with the named kernel body.
std::string init_iterate();
std::string predict_pos();
std::string cosserat_itr();
std::string end_iterate();

// The render vertex data body as stored; it declares RenderVertParams itself.
std::string render_vert_data();

}  // namespace yarn_sim::shaders
