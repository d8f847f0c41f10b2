#pragma once

namespace desktop {

// What a one-shot receiver gets when its sender was dropped without sending.
struct OneShotClosed {
  friend bool operator==(OneShotClosed, OneShotClosed) = default;
};

}  // namespace desktop
