#pragma once
// One-shot channels: one value from one thread to one awaiting coroutine.

#include <memory>
#include <utility>

#include "desktop/oneshot_receiver.hpp"
#include "desktop/oneshot_sender.hpp"

namespace desktop {

// A connected sender/receiver pair. Any thread.
template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> oneshot() {
  auto state = std::make_shared<detail::OneShotState<T>>();
  return {OneShotSender<T>(state), OneShotReceiver<T>(state)};
}

}  // namespace desktop
