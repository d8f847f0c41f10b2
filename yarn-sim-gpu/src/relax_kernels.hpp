#pragma once
// The eight kernels of the stitch relaxation: pipeline labels, the embedded pieces each text is
// joined from, and workgroup counts. Pure functions; any thread.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace yarn_sim::relax {

inline constexpr std::uint32_t kWorkgroupSize = 64;  // every kernel but relaxEndFrame (1)

// In pipeline creation order.
enum class KernelId : std::uint8_t {
  BeginFrame,
  Sweep,
  Commit,
  Reduce,
  EndFrame,
  GridClear,
  GridFill,
  Gather
};

struct KernelPiece {
  KernelId id;
  std::string_view label;  // the pipeline's label
  std::string_view body;   // embedded file name of the kernel body
  bool geometry;           // joined with the geometry prefix after the common one
};

inline constexpr std::array<KernelPiece, 8> kKernels = {{
    {KernelId::BeginFrame, "relaxBeginFrame", "relax_begin_frame", false},
    {KernelId::Sweep, "relaxSweep", "relax_sweep", true},
    {KernelId::Commit, "relaxCommit", "relax_commit", false},
    {KernelId::Reduce, "relaxReduce", "relax_reduce", false},
    {KernelId::EndFrame, "relaxEndFrame", "relax_end_frame", false},
    {KernelId::GridClear, "relaxGridClear", "relax_grid_clear", false},
    {KernelId::GridFill, "relaxGridFill", "relax_grid_fill", true},
    {KernelId::Gather, "relaxGather", "relax_gather", true},
}};

// Each row's id is its place in the table: the tables are indexed by the ids.
template <class Row, std::size_t N, class Id>
consteval bool rows_in_order(const std::array<Row, N>& rows, Id Row::*id) {
  for (std::size_t i = 0; i < N; ++i)
    if (static_cast<std::size_t>(rows[i].*id) != i) return false;
  return true;
}
static_assert(rows_in_order(kKernels, &KernelPiece::id));

// The bindings of the layout "relax" (group 0), by name, in binding order.
enum class Binding : std::uint8_t {
  Params,
  Colour,
  Pos,
  Xnew,
  Prev,
  Topo,
  Rest,
  Live,
  Contact,
  Status
};

enum class Access : std::uint8_t { Uniform, ReadWrite, ReadOnly };

struct BindingRow {
  Binding binding;
  std::string_view block;  // the block's name in relax_common_prefix.glsl
  Access access;
};

inline constexpr std::array<BindingRow, 10> kBindings = {{
    {Binding::Params, "ParamsBlock", Access::Uniform},
    {Binding::Colour, "ColourBlock", Access::Uniform},
    {Binding::Pos, "PosBuffer", Access::ReadWrite},
    {Binding::Xnew, "XnewBuffer", Access::ReadWrite},
    {Binding::Prev, "PrevBuffer", Access::ReadWrite},
    {Binding::Topo, "TopoBuffer", Access::ReadOnly},
    {Binding::Rest, "RestBuffer", Access::ReadOnly},
    {Binding::Live, "LiveBuffer", Access::ReadWrite},
    {Binding::Contact, "ContactBuffer", Access::ReadWrite},
    {Binding::Status, "StatusBuffer", Access::ReadWrite},
}};

static_assert(rows_in_order(kBindings, &BindingRow::binding));

constexpr std::size_t index(KernelId id) { return static_cast<std::size_t>(id); }

inline constexpr const KernelPiece& kernel(KernelId id) { return kKernels[index(id)]; }

// The kernel's text: with_prefixes of the common prefix (and the geometry prefix) and its body.
std::string kernel_text(const KernelPiece& kernel);

// ceil(invocations / 64): the workgroups that cover `invocations`.
constexpr std::uint64_t workgroups(std::uint64_t invocations) {
  return (invocations + kWorkgroupSize - 1) / kWorkgroupSize;
}

}  // namespace yarn_sim::relax
