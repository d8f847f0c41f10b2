/*
 * Supplies the default Environment, which has no adapter override, no injected map or poll
 * failure, and no staged uploads.
 */
#include "compute/environment.hpp"

namespace compute {
namespace {

class RealEnvironment final : public Environment {
 public:
  std::optional<AdapterOverride> adapter_override() const override { return std::nullopt; }
  std::optional<std::string> map_failure() const override { return std::nullopt; }
  std::optional<std::string> poll_failure() const override { return std::nullopt; }
  bool staged_uploads() const override { return false; }
};

}  // namespace

std::shared_ptr<const Environment> real_environment() {
  // A function-local static, so it is built once and every caller shares the same object.
  static const auto real = std::make_shared<const RealEnvironment>();
  return real;
}

}  // namespace compute
