#pragma once
// Op: one parameter change that `apply` carries to a live simulation.

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <variant>

namespace yarn_sim_plugin {

// The variants in declaration order; the numbers are part of the format's identity.
enum class OpKind : std::uint8_t {
  SetTotalSteps = 0,
  SetTimestep = 1,
  SetNumIterations = 2,
  SetKFriction = 3,
  SetDrag = 4,
  SetKCollision = 5,
  SetBarrierThicknessMultiplier = 6,
  SetHardCoreFraction = 7,
  SetDetectionPeriod = 8,
  SetDetectionScaler = 9,
  SetAccelerationRatio = 10,
  SetCollisionsEnabled = 11,
  SetCollisionRadiusScale = 12,
  ConfigureRenderVertData = 13,
};

enum class OpValueType : std::uint8_t { U32, F64, Bool, RenderVertDataConfig };

struct OpInfo {
  OpKind kind;
  std::string_view name;  // the page's name of the variant
  OpValueType value_type;
};

inline constexpr std::array<OpInfo, 14> kOpTable{{
    {OpKind::SetTotalSteps, "setTotalSteps", OpValueType::U32},
    {OpKind::SetTimestep, "setTimestep", OpValueType::F64},
    {OpKind::SetNumIterations, "setNumIterations", OpValueType::U32},
    {OpKind::SetKFriction, "setKFriction", OpValueType::F64},
    {OpKind::SetDrag, "setDrag", OpValueType::F64},
    {OpKind::SetKCollision, "setKCollision", OpValueType::F64},
    {OpKind::SetBarrierThicknessMultiplier, "setBarrierThicknessMultiplier", OpValueType::F64},
    {OpKind::SetHardCoreFraction, "setHardCoreFraction", OpValueType::F64},
    {OpKind::SetDetectionPeriod, "setDetectionPeriod", OpValueType::U32},
    {OpKind::SetDetectionScaler, "setDetectionScaler", OpValueType::F64},
    {OpKind::SetAccelerationRatio, "setAccelerationRatio", OpValueType::F64},
    {OpKind::SetCollisionsEnabled, "setCollisionsEnabled", OpValueType::Bool},
    {OpKind::SetCollisionRadiusScale, "setCollisionRadiusScale", OpValueType::F64},
    {OpKind::ConfigureRenderVertData, "configureRenderVertData", OpValueType::RenderVertDataConfig},
}};

inline const OpInfo& op_info(OpKind kind) { return kOpTable[static_cast<std::size_t>(kind)]; }

// The variant named exactly `name` (case matters), if any.
std::optional<OpKind> op_kind(std::string_view name);

// The value of configureRenderVertData. The two lists stay undecoded JSON until the op is
// applied, so their typed-array errors come from applying it.
struct RenderVertDataConfig {
  double chartScale = 0.0;
  nlohmann::json baseFrameNormals;
  nlohmann::json twistAngles;

  bool operator==(const RenderVertDataConfig&) const = default;
};

using OpValue = std::variant<std::uint32_t, double, bool, RenderVertDataConfig>;

struct Op {
  OpKind kind = OpKind::SetTotalSteps;
  OpValue value;  // the alternative matching op_info(kind).value_type

  bool operator==(const Op&) const = default;
};

}  // namespace yarn_sim_plugin
