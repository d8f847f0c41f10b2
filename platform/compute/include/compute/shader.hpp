#pragma once
// ShaderModule: GLSL 4.50 compute text compiled to SPIR-V by shaderc. The text carries no
// #version line (the version is forced to 450). Compiled code is cached per process by text.

#include <memory>
#include <string>

namespace compute {

namespace detail {
struct ShaderModuleImpl;
struct Access;
}  // namespace detail

struct ShaderModuleDescriptor {
  std::string label{};
  std::string glsl{};
};

class ShaderModule {
 public:
  ShaderModule() = default;
  explicit operator bool() const { return impl_ != nullptr; }
  bool operator==(const ShaderModule&) const = default;

  const std::string& label() const;

 private:
  friend struct detail::Access;
  std::shared_ptr<detail::ShaderModuleImpl> impl_;
};

}  // namespace compute
