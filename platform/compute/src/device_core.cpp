#include "device_core.hpp"

#include "buffer_impl.hpp"

#include <base/fault.hpp>
#include <fmt/format.h>

namespace compute::detail {

UniqueDevice::~UniqueDevice() {
  if (handle == VK_NULL_HANDLE) return;
  vkDeviceWaitIdle(handle);
  vkDestroyDevice(handle, nullptr);
}

void DeviceCore::name_object(VkObjectType type, std::uint64_t handle,
                             const std::string& name) const {
  if (!instance->set_object_name || name.empty()) return;
  VkDebugUtilsObjectNameInfoEXT info{VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT};
  info.objectType = type;
  info.objectHandle = handle;
  info.pObjectName = name.c_str();
  instance->set_object_name(device, &info);
}

DeviceOwner::~DeviceOwner() {
  std::vector<PendingMap> maps;
  std::deque<Submission> finished;
  {
    std::lock_guard lock(core->mutex);
    core->owner_alive = false;
    vkDeviceWaitIdle(core->device);
    finished = std::move(core->in_flight);
    core->completed = core->submitted;
    core->garbage.clear();
    core->pending = {};
    maps = std::move(core->maps);
    for (auto& m : maps) m.buffer->map_state = MapState::Unmapped;
  }
  // Outside the lock: releasing what the work kept alive may destroy objects.
  finished.clear();
  for (auto& m : maps) {
    try {
      m.callback(std::unexpected(Error{"the device was released before the mapping ended"}));
    } catch (...) {
      // A destructor cannot pass a fault on; the mapping is abandoned either way.
    }
  }
}

}  // namespace compute::detail
