#pragma once
// A device on the test adapter (lavapipe in CI) and small helpers to move u32 data in and out.
// The fixture fails a test during which the validation layer reported anything.

#include <compute/compute.hpp>
#include <compute/testing.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace compute_test {

// On an instance holding `environment`.
compute::Device open_device(
    const std::string& label = "test",
    std::shared_ptr<const compute::Environment> environment = compute::real_environment());

std::span<const std::byte> as_bytes(const std::vector<std::uint32_t>& words);

// Copies `count` words of `source` into a new staging buffer and reads them (poll with wait).
std::vector<std::uint32_t> read_words(const compute::Device& device, const compute::Buffer& source,
                                      std::size_t count);

// A storage buffer (plus COPY_SRC and COPY_DST) holding `words`.
compute::Buffer storage_with(const compute::Device& device, const std::string& label,
                             const std::vector<std::uint32_t>& words);

// A pipeline from GLSL text whose bind group 0 has the given storage/uniform entries.
struct Kernel {
  compute::BindGroupLayout layout;
  compute::ComputePipeline pipeline;
};
Kernel make_kernel(const compute::Device& device, const std::string& label, const std::string& glsl,
                   std::vector<compute::BufferBindingType> types);

compute::BindGroup bind(const compute::Device& device, const Kernel& kernel,
                        std::vector<compute::Buffer> buffers);

// The device's instance holds `environment`: a test may arm it before SetUp or on the live device.
class GpuTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::shared_ptr<compute::testing::FakeEnvironment> environment =
      std::make_shared<compute::testing::FakeEnvironment>();
  compute::Device device;
  compute::Queue queue;

 private:
  std::size_t validation_messages_before_ = 0;
};

}  // namespace compute_test
