// Joining the shader pieces and filling the two templates.
#include <fmt/format.h>

#include <utility>

#include "base/fault.hpp"
#include "shaders.hpp"

namespace yarn_sim::shaders {
namespace {

// Each search resumes just past the inserted value, so text the value brings in is never rescanned
// and a value containing the placeholder cannot cause a loop.
void replace_all(std::string& text, std::string_view placeholder, std::string_view value) {
  for (std::size_t at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at + value.size()))
    text.replace(at, placeholder.size(), value);
}

// The SimParams prefix, the filled collision template, any further prefix, then the body.
std::string with_collision(const CollisionPacking& packing, std::string_view body_name,
                           bool with_lbvh) {
  // The filled collision text goes after the SimParams prefix and before the LBVHParams prefix,
  // which only lbvh_query asks for.
  const std::string collision = collision_pack(packing);
  if (with_lbvh)
    return with_prefixes({sim_params_prefix(), collision, lbvh_params_prefix()}, source(body_name));
  return with_prefixes({sim_params_prefix(), collision}, source(body_name));
}

}  // namespace

std::string with_prefixes(std::initializer_list<std::string_view> prefixes, std::string_view body) {
  return with_prefixes(std::span<const std::string_view>(prefixes.begin(), prefixes.size()), body);
}

// Example: prefixes "a" and "b" with body "c" give "\na\nb\nc"; no prefixes give a single newline
// followed by the body.
std::string with_prefixes(std::span<const std::string_view> prefixes, std::string_view body) {
  std::string text = "\n";
  for (const std::string_view prefix : prefixes) {
    text += prefix;
    text += '\n';
  }
  text += body;
  return text;
}

std::string_view sim_params_prefix() { return source("sim_params_prefix"); }
std::string_view lbvh_params_prefix() { return source("lbvh_params_prefix"); }
std::string_view radix_params_prefix() { return source("radix_params_prefix"); }

// The segment index and the distance share the low 31 bits of a word, with the distance above the
// index. Tier 0 gives seg_bits 19, seg_mask 524287, dist_shift 19, dist_bits 12, and dist_mask and
// dist_scale 4095. Tier 1 moves one bit from distance to index: seg_bits 20, seg_mask 1048575,
// dist_bits 11, dist_mask 2047.
CollisionPacking collision_packing(std::uint32_t tier_index) {
  if (tier_index > 1) base::fault(fmt::format("no memory tier with index {}", tier_index));
  CollisionPacking p;
  p.seg_bits = 19 + tier_index;
  p.seg_mask = (1u << p.seg_bits) - 1;
  p.dist_shift = p.seg_bits;
  p.dist_bits = 31 - p.seg_bits;
  p.dist_mask = (1u << p.dist_bits) - 1;
  p.dist_scale = p.dist_mask;
  return p;
}

CollisionPacking collision_packing(SimMemoryTier tier) {
  return collision_packing(static_cast<std::uint32_t>(tier));
}

// Each placeholder is replaced at every occurrence by its value in decimal. The filled digits
// never form another placeholder, so the order of the fills does not change the result.
std::string collision_pack(const CollisionPacking& p) {
  std::string text(source("collision_pack_template"));
  const std::pair<std::string_view, std::uint32_t> fills[] = {
      {"{{DIST_BITS}}", p.dist_bits}, {"{{DIST_SCALE}}", p.dist_scale},
      {"{{SEG_BITS}}", p.seg_bits},   {"{{SEG_MASK}}", p.seg_mask},
      {"{{DIST_MASK}}", p.dist_mask}, {"{{DIST_SHIFT}}", p.dist_shift},
  };
  for (const auto& [placeholder, value] : fills)
    replace_all(text, placeholder, fmt::format("{}", value));
  return text;
}

// The parity is checked before the template is read. The filled template then follows the
// SimParams prefix alone.
std::string quaternion_itr(std::uint32_t parity) {
  if (parity > 1) base::fault(fmt::format("quaternion pass parity must be 0 or 1, got {}", parity));
  std::string text(source("quaternion_itr_template"));
  replace_all(text, "{{PASS_PARITY}}", fmt::format("{}", parity));
  return with_prefixes({sim_params_prefix()}, text);
}

std::string lbvh_query(const CollisionPacking& packing) {
  return with_collision(packing, "lbvh_query", true);
}

std::string step_limits(const CollisionPacking& packing) {
  return with_collision(packing, "step_limits", false);
}

std::string contact_accumulate(const CollisionPacking& packing) {
  return with_collision(packing, "contact_accumulate", false);
}

}  // namespace yarn_sim::shaders
