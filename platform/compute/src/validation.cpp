/*
 * Keeps Vulkan validation warnings and errors in one process-wide list guarded by a mutex, and
 * echoes each one to stderr. Once armed, it makes the process exit with status 70 if the list is
 * not empty at exit. The debug callback appends to the list, while messages and message_count read
 * it under the same mutex.
 */
#include "compute/validation.hpp"

#include "validation_impl.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace compute {
namespace {

struct Recorded {
  std::mutex mutex;
  std::vector<std::string> messages;  // guarded by mutex
};

Recorded& recorded() {
  // A function-local static is built on first use, and the language makes that first construction
  // thread-safe.
  static Recorded r;
  return r;
}

// A process that saw a validation message must not end with success, whatever its tests said.
void fail_process_if_recorded() {
  const auto count = validation::message_count();
  if (count == 0) return;
  std::fprintf(stderr, "compute: %zu Vulkan validation message(s) were reported\n", count);
  std::fflush(stderr);
  // _Exit ends the process at once with status 70, skipping the remaining exit handlers and static
  // destructors, whatever status exit was called with.
  std::_Exit(70);
}

}  // namespace

namespace validation {

std::vector<std::string> messages() {
  auto& r = recorded();
  std::lock_guard lock(r.mutex);
  return r.messages;
}

std::size_t message_count() {
  auto& r = recorded();
  std::lock_guard lock(r.mutex);
  return r.messages.size();
}

}  // namespace validation

namespace detail {

void arm_validation_exit_check() {
  static std::once_flag once;
  // The handler is registered once, however many times this is called.
  std::call_once(once, [] { std::atexit(fail_process_if_recorded); });
}

VKAPI_ATTR VkBool32 VKAPI_CALL validation_callback(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                   VkDebugUtilsMessageTypeFlagsEXT,
                                                   const VkDebugUtilsMessengerCallbackDataEXT* data,
                                                   void*) noexcept {
  constexpr auto kRecorded = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT |
                             VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
  // Info and verbose messages are dropped. VK_FALSE is the return that tells the layer not to
  // abort the Vulkan call that raised the message.
  if ((severity & kRecorded) == 0) return VK_FALSE;
  try {
    std::string text = data && data->pMessage ? data->pMessage : "(no message)";
    std::fprintf(stderr, "compute: Vulkan validation: %s\n", text.c_str());
    auto& r = recorded();
    std::lock_guard lock(r.mutex);
    r.messages.push_back(std::move(text));
  } catch (...) {
    std::fputs("compute: a Vulkan validation message could not be recorded\n", stderr);
    std::_Exit(70);
  }
  return VK_FALSE;
}

}  // namespace detail
}  // namespace compute
