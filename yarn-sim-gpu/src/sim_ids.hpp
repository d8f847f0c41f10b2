#pragma once
// Names of the yarn simulation's GPU objects. Stepping records commands in terms of these ids,
// so the recording can be checked without a GPU; the device-backed recorder maps each id to its
// object. Pure; any thread.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace yarn_sim::sim {

// Buffers: the simulation's own in creation order, then those of the render vertex data.
enum class Buf : std::uint8_t {
  Pos,
  Vel,
  LastVel,
  Dx,
  DxPrev,
  LastPos,
  Mass,
  VertSegAdj,
  OwnerVertToSeg,
  PerVertScalars,
  VertQ,
  VertQRests,
  ContactData,
  SegPacked,
  NumCols,
  Collisions,
  Aabb,
  MortonCodes,
  SegIds,
  MortonScratch,
  IdsScratch,
  RadixHist,
  RadixBlockSums,
  LbvhParams,
  ClearFlagsParams,
  ClearColsParams,
  ClearHistParams,
  ClearContactParams,
  NodeChild,
  NodeBoundsFlat,
  NodeFlags,
  ScratchPos,
  SimParams,
  StagingPos,
  StagingQ,
  StagingCols,
  // Render vertex data, in its creation order.
  VertQ0,
  BaseFrameN,
  TwistAngle,
  RenderVertData,
  StagingVertData,
  RenderVertParams,
};
inline constexpr std::size_t kSimBufferCount = 36;    // Pos .. StagingCols
inline constexpr std::size_t kRenderBufferCount = 6;  // VertQ0 .. RenderVertParams
inline constexpr std::size_t kRadixPasses = 8;

// Compute pipelines in creation order, then the render vertex data pipeline.
enum class Kernel : std::uint8_t {
  PredictPos,
  InitIterate,
  CosseratItr,
  QuaternionItrP0,
  QuaternionItrP1,
  ContactAccumulate,
  EndIterate,
  BuildAabbs,
  MortonCodes,
  ClearBuffer,
  RadixCount,
  RadixScanBlock,
  RadixScanSums,
  RadixScanAdd,
  RadixScatter,
  LbvhBuild,
  LbvhRefit,
  LbvhQuery,
  StepLimits,
  RenderVertData,
};
inline constexpr std::size_t kSimPipelineCount = 19;  // PredictPos .. StepLimits

// Bind groups in creation order: the 28 named ones, one "radixDigit" group per sort pass, then
// the two of the render vertex data.
enum class Group : std::uint8_t {
  Params,
  LbvhParams,
  PredictPos,
  InitIterate,
  Cosserat,
  CosseratContact,
  Quaternion,
  ContactIn,
  ContactOut,
  EndIterate,
  BuildAabbs,
  MortonCodes,
  ClearFlags,
  ClearCols,
  ClearHist,
  ClearContact,
  RadixCount,
  RadixCountScratch,
  RadixScanBlock,
  RadixScanSums,
  RadixScanAdd,
  RadixScatterAB,
  RadixScatterBA,
  LbvhBuild,
  LbvhRefit,
  LbvhQueryIn,
  LbvhQueryOut,
  StepLimits,
  RadixDigit0,
  RadixDigit1,
  RadixDigit2,
  RadixDigit3,
  RadixDigit4,
  RadixDigit5,
  RadixDigit6,
  RadixDigit7,
  RenderVertData0,
  RenderVertData1,
};
inline constexpr std::size_t kNamedGroupCount = 28;  // Params .. StepLimits

// The "radixDigit" group of sort pass `pass` (0 to 7). Fault above 7.
Group radix_digit(std::uint32_t pass);

// The GPU label of each object ("pos", "cosseratItr", "radixDigit", ...).
std::string_view label(Buf buffer);
std::string_view label(Kernel kernel);
std::string_view label(Group group);

constexpr std::size_t index(Buf b) { return static_cast<std::size_t>(b); }
constexpr std::size_t index(Kernel k) { return static_cast<std::size_t>(k); }
constexpr std::size_t index(Group g) { return static_cast<std::size_t>(g); }

}  // namespace yarn_sim::sim
