#pragma once
// Finding the adapter: the physical devices, described and ranked.

#include "instance_impl.hpp"

#include <expected>
#include <memory>

namespace compute::detail {

// The best physical device for `options`, described as an adapter (the instance's environment
// applied).
std::expected<std::shared_ptr<AdapterImpl>, Error> choose_adapter(
    const std::shared_ptr<InstanceImpl>& instance, const RequestAdapterOptions& options);

}  // namespace compute::detail
