#pragma once
// Instance and Adapter: the entry to the GPU. Cheap copyable handles over shared state.

#include <compute/device.hpp>
#include <compute/environment.hpp>
#include <compute/types.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace compute {

namespace detail {
struct InstanceImpl;
struct AdapterImpl;
struct Access;
}  // namespace detail

// Instance settings. `from_env` reads COMPUTE_VK_VALIDATION ("1": the Khronos validation layer
// with synchronisation validation; every warning or error it reports is recorded, see
// validation.hpp). `environment` is held by the instance and passed on to its adapters and their
// devices (tests give a fake one, see testing.hpp).
struct InstanceDescriptor {
  bool validation = false;
  std::shared_ptr<const Environment> environment = real_environment();
  static InstanceDescriptor from_env();
};

// No surface: the layer is compute only.
struct RequestAdapterOptions {
  PowerPreference power_preference = PowerPreference::None;
  // Only a CPU adapter when true. When false, a CPU adapter is still chosen if it is the only one.
  bool force_fallback_adapter = false;
};

struct AdapterInfo {
  std::string name;
  std::uint32_t vendor = 0;
  std::uint32_t device = 0;
  DeviceType device_type = DeviceType::Other;
  std::string driver;
  std::string driver_info;
  Backend backend = Backend::Vulkan;
};

struct DeviceDescriptor {
  std::string label{};
  Limits required_limits = Limits::defaults();
};

class Adapter {
 public:
  Adapter() = default;
  explicit operator bool() const { return impl_ != nullptr; }

  const AdapterInfo& info() const;
  const Limits& limits() const;

  // Opens a device with its queue. Required limits better than the adapter's, or a device that
  // the driver refuses, give an Error. The device reports exactly the limits requested.
  // Any thread.
  std::expected<Device, Error> request_device(const DeviceDescriptor& descriptor) const;

 private:
  friend struct detail::Access;
  std::shared_ptr<detail::AdapterImpl> impl_;
};

class Instance {
 public:
  Instance() = default;
  explicit operator bool() const { return impl_ != nullptr; }

  // Never fails: a Vulkan instance that cannot be made (no driver at all) is reported by
  // request_adapter. Any thread.
  static Instance create(const InstanceDescriptor& descriptor = InstanceDescriptor::from_env());

  // Picks the best adapter: discrete, then integrated, then virtual, then CPU (integrated first
  // under LowPower). Error when there is none. Any thread.
  std::expected<Adapter, Error> request_adapter(const RequestAdapterOptions& options = {}) const;

 private:
  friend struct detail::Access;
  std::shared_ptr<detail::InstanceImpl> impl_;
};

}  // namespace compute
