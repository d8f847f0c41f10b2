/*
 * Backs the test hooks. The fake environment stores each override under one mutex and hands back
 * copies. The remaining helpers report a device's live buffer and in-flight submission counts and
 * list the blocks that a GLSL text declares.
 */
#include "compute/testing.hpp"

#include "access.hpp"
#include "device_core.hpp"
#include "shader_compiler.hpp"
#include "spirv_interface.hpp"

namespace compute::testing {
namespace {

// Each assignment or copy happens under the lock, so a reader never sees a half-written optional
// or string.
template <class T>
void store(std::mutex& mutex, T& slot, T value) {
  std::lock_guard lock(mutex);
  slot = std::move(value);
}

template <class T>
T load(std::mutex& mutex, const T& slot) {
  std::lock_guard lock(mutex);
  return slot;
}

}  // namespace

void FakeEnvironment::set_adapter_override(std::optional<AdapterOverride> override) {
  store(mutex_, adapter_, std::move(override));
}
void FakeEnvironment::set_map_failure(std::optional<std::string> message) {
  store(mutex_, map_failure_, std::move(message));
}
void FakeEnvironment::set_poll_failure(std::optional<std::string> message) {
  store(mutex_, poll_failure_, std::move(message));
}
void FakeEnvironment::set_staged_uploads(bool staged) { store(mutex_, staged_uploads_, staged); }

std::optional<AdapterOverride> FakeEnvironment::adapter_override() const {
  return load(mutex_, adapter_);
}
std::optional<std::string> FakeEnvironment::map_failure() const {
  return load(mutex_, map_failure_);
}
std::optional<std::string> FakeEnvironment::poll_failure() const {
  return load(mutex_, poll_failure_);
}
bool FakeEnvironment::staged_uploads() const { return load(mutex_, staged_uploads_); }

std::size_t live_buffer_count(const Device& device) {
  // An atomic load, so the device mutex is not taken.
  return detail::Access::owner(device)->core->live_buffers.load();
}

std::size_t in_flight_count(const Device& device) {
  auto& core = *detail::Access::owner(device)->core;
  // in_flight is read under the device mutex.
  std::lock_guard lock(core.mutex);
  return core.in_flight.size();
}

std::vector<ShaderBlock> shader_blocks(const std::string& label, const std::string& glsl) {
  // Uses the same compile cache as shader modules, so the text must compile or this faults.
  return detail::read_blocks(*detail::compile_glsl(label, glsl));
}

}  // namespace compute::testing
