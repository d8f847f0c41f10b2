#pragma once
// The yarn simulation's buffers: one table gives each buffer's label, size rule, usage and first
// contents; `create_buffers` makes them in table order on the owning thread.

#include <array>
#include <cstdint>
#include <span>

#include <compute/compute.hpp>

#include "sim_ids.hpp"
#include "sim_plan.hpp"
#include "yarn_sim/init.hpp"

namespace yarn_sim::sim {

// Where a buffer's first contents come from. Zero: created empty (reads as zero) and, for the
// parameter blocks, written afterwards. Data: the initial data's array for that buffer ("pos"
// and "lastPos" both start from the positions). Given: supplied by the caller (render vertex
// data).
enum class Fill : std::uint8_t { Zero, Data, Given };

// bytes = per_vert × nV + per_seg × nS + per_inner × I + per_hist × histLen + fixed.
struct SizeRule {
  std::uint32_t per_vert = 0;
  std::uint32_t per_seg = 0;
  std::uint32_t per_inner = 0;
  std::uint32_t per_hist = 0;
  std::uint32_t fixed = 0;
};

struct BufferDescriptor {
  Buf id;
  SizeRule size;
  compute::BufferUsages usage;
  Fill fill;
};

// The simulation's 36 buffers in creation order (the radix parameter blocks are made between
// "simParams" and "stagingPos").
std::span<const BufferDescriptor> buffer_table();
// The six buffers of the render vertex data, in creation order.
std::span<const BufferDescriptor> render_buffer_table();

const BufferDescriptor& descriptor(Buf buffer);
std::uint64_t buffer_bytes(const Plan& plan, Buf buffer);

// Bytes of GPU memory the simulation holds: every buffer, the radix parameter blocks, the refit
// counts, and the render vertex data when `with_render`.
std::uint64_t gpu_bytes(const Plan& plan, bool with_render);

struct Buffers {
  std::array<compute::Buffer, kSimBufferCount> named;            // by Buf, in creation order
  std::array<compute::Buffer, kRadixPasses> radix_digit_params;  // by pass
  // "refitArgs": the workgroup counts of the refit's indirect dispatches (x, y, z, unused),
  // set before each tree build and zeroed by the refit once the root is complete.
  compute::Buffer refit_args;

  // Fault for the ids of the render vertex data.
  const compute::Buffer& operator[](Buf buffer) const;

  // Destroys the 36 in creation order, then the radix parameter blocks and the refit counts.
  // Owning thread.
  void destroy() const;
};

// Makes every buffer with its first contents, writes the eight radix parameter blocks and the
// four clearing blocks. Owning thread. Fault: a storage buffer that would be empty ("storage
// buffer {} would be empty"), GPU creation errors.
Buffers create_buffers(const compute::Device& device, const compute::Queue& queue, const Plan& plan,
                       const SimData& data);

}  // namespace yarn_sim::sim
