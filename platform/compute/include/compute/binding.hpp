#pragma once
// Bind group layouts and bind groups of whole buffers. Every entry is visible to compute only.

#include <compute/buffer.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace compute {

namespace detail {
struct BindGroupLayoutImpl;
struct BindGroupImpl;
struct Access;
}  // namespace detail

enum class BufferBindingType : std::uint8_t { Uniform, Storage, ReadOnlyStorage };

// A buffer binding without dynamic offset, minimum size or array count, compute-visible.
struct BindGroupLayoutEntry {
  std::uint32_t binding = 0;
  BufferBindingType type = BufferBindingType::Storage;
  bool operator==(const BindGroupLayoutEntry&) const = default;
};

struct BindGroupLayoutDescriptor {
  std::string label{};
  std::vector<BindGroupLayoutEntry> entries{};
};

class BindGroupLayout {
 public:
  BindGroupLayout() = default;
  explicit operator bool() const { return impl_ != nullptr; }
  bool operator==(const BindGroupLayout&) const = default;

  const std::string& label() const;
  const std::vector<BindGroupLayoutEntry>& entries() const;

 private:
  friend struct detail::Access;
  std::shared_ptr<detail::BindGroupLayoutImpl> impl_;
};

// Binds `buffer` whole (offset 0 to its end).
struct BindGroupEntry {
  std::uint32_t binding = 0;
  Buffer buffer{};
};

struct BindGroupDescriptor {
  std::string label{};
  BindGroupLayout layout{};
  std::vector<BindGroupEntry> entries{};
};

class BindGroup {
 public:
  BindGroup() = default;
  explicit operator bool() const { return impl_ != nullptr; }
  bool operator==(const BindGroup&) const = default;

  const std::string& label() const;
  const BindGroupLayout& layout() const;
  // The entries as given, each keeping its buffer alive.
  const std::vector<BindGroupEntry>& entries() const;

 private:
  friend struct detail::Access;
  std::shared_ptr<detail::BindGroupImpl> impl_;
};

}  // namespace compute
