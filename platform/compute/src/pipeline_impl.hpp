/*
 * Shared state behind shader module, pipeline layout and compute pipeline handles. Each holds its
 * device core through a shared pointer, a label and a wrapped Vulkan object, and a pipeline also
 * keeps its layout and module handles.
 */
#pragma once
// The state behind shader modules, pipeline layouts and compute pipelines.

#include "binding_impl.hpp"
#include "device_core.hpp"
#include "spirv_interface.hpp"

#include "compute/pipeline.hpp"
#include "compute/shader.hpp"

namespace compute::detail {

struct ShaderModuleImpl {
  std::shared_ptr<DeviceCore> core;
  std::string label;
  VkShaderObject module;
  // Read from the module's SPIR-V when it is created, giving its buffer bindings and workgroup
  // size.
  ShaderInterface interface;
};

struct PipelineLayoutImpl {
  std::shared_ptr<DeviceCore> core;
  std::string label;
  std::vector<BindGroupLayout> groups;
  VkPipelineLayoutObject layout;
};

struct ComputePipelineImpl {
  std::shared_ptr<DeviceCore> core;
  std::string label;
  std::string entry_point;
  PipelineLayout layout;
  ShaderModule module;
  VkPipelineObject pipeline;
};

}  // namespace compute::detail
