/*
 * Joins a kernel's full shader text from embedded pieces: the common prefix, then the geometry
 * prefix for kernels flagged with it, then the body.
 */
#include "relax_kernels.hpp"

#include "shaders.hpp"

namespace yarn_sim::relax {

std::string kernel_text(const KernelPiece& kernel) {
  const std::string_view common = shaders::source("relax_common_prefix");
  if (kernel.geometry)
    return shaders::with_prefixes({common, shaders::source("relax_geometry_prefix")},
                                  shaders::source(kernel.body));
  return shaders::with_prefixes({common}, shaders::source(kernel.body));
}

}  // namespace yarn_sim::relax
