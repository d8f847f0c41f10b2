#pragma once
// A private X server for programs that need a display of their own (the benchmarks start the
// program themselves rather than under xvfb-run).

#include <string>

#include <sys/types.h>

namespace page_test {

// Xvfb on a display number it picks itself (-displayfd), its screen `screen` ("WxHxDepth");
// ended when dropped. Throws std::runtime_error when Xvfb can't be started or reports no display.
class Xvfb {
 public:
  explicit Xvfb(const std::string& screen = "1280x1024x24");
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  ~Xvfb();
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace page_test
