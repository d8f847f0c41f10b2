#pragma once
// Reaches the shared implementation behind a public handle, and wraps one in a handle.

#include <base/fault.hpp>

#include <memory>
#include <string>
#include <utility>

namespace compute::detail {

// The object behind a handle; using an empty handle is a fault.
template <class T>
T& checked(const std::shared_ptr<T>& impl, const char* kind) {
  if (!impl) base::fault(std::string("use of an empty compute::") + kind + " handle");
  return *impl;
}

struct Access {
  template <class HandleT>
  static const auto& impl(const HandleT& handle) {
    return handle.impl_;
  }
  template <class HandleT, class ImplT>
  static HandleT wrap(std::shared_ptr<ImplT> impl) {
    HandleT handle;
    handle.impl_ = std::move(impl);
    return handle;
  }
  template <class PassT, class EncoderT>
  static PassT make_pass(std::shared_ptr<EncoderT> encoder, std::string label) {
    PassT pass;
    pass.encoder_ = std::move(encoder);
    pass.label_ = std::move(label);
    return pass;
  }
  template <class HandleT>
  static const auto& owner(const HandleT& handle) {
    return handle.owner_;
  }
  template <class HandleT, class OwnerT>
  static HandleT wrap_owner(std::shared_ptr<OwnerT> owner) {
    HandleT handle;
    handle.owner_ = std::move(owner);
    return handle;
  }
};

}  // namespace compute::detail
