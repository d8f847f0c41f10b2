/*
 * Handles for pipeline layouts and compute pipelines: each holds a shared pointer to an
 * implementation that only detail::Access can reach, so copies of a handle share one object. A
 * descriptor names the bind group layouts, or the layout, module and entry point, and is passed to
 * the Device's create calls. The getters return what the pipeline was built with.
 */
#pragma once
// Pipeline layouts and compute pipelines. A pipeline keeps its layout and module alive.

#include <compute/binding.hpp>
#include <compute/shader.hpp>

#include <memory>
#include <string>
#include <vector>

namespace compute {

namespace detail {
struct PipelineLayoutImpl;
struct ComputePipelineImpl;
struct Access;
}  // namespace detail

// Layout i is bind group i; no push-constant ranges.
struct PipelineLayoutDescriptor {
  std::string label{};
  std::vector<BindGroupLayout> bind_group_layouts{};
};

class PipelineLayout {
 public:
  PipelineLayout() = default;
  explicit operator bool() const { return impl_ != nullptr; }
  // The defaulted equality compares impl_ pointers, so two layouts built from identical
  // descriptors are unequal; only copies of one handle compare equal.
  bool operator==(const PipelineLayout&) const = default;

  const std::string& label() const;
  const std::vector<BindGroupLayout>& bind_group_layouts() const;

 private:
  friend struct detail::Access;
  std::shared_ptr<detail::PipelineLayoutImpl> impl_;
};

struct ComputePipelineDescriptor {
  std::string label{};
  PipelineLayout layout{};
  ShaderModule module{};
  std::string entry_point = "main";
};

class ComputePipeline {
 public:
  ComputePipeline() = default;
  explicit operator bool() const { return impl_ != nullptr; }
  // Identity comparison as for PipelineLayout: equal only when both handles share one
  // implementation, or both are empty.
  bool operator==(const ComputePipeline&) const = default;

  const std::string& label() const;
  const std::string& entry_point() const;
  const PipelineLayout& layout() const;
  const ShaderModule& module() const;

 private:
  friend struct detail::Access;
  std::shared_ptr<detail::ComputePipelineImpl> impl_;
};

}  // namespace compute
