#pragma once
// A loopback HTTP server for GUI tests: serves fixed pages with the cross-origin isolation
// headers on an ephemeral port, on a thread of its own.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace desktop::testing {

class TestPageServer {
 public:
  // Serves `pages` (path -> HTML) on 127.0.0.1 at a free port.
  explicit TestPageServer(std::map<std::string, std::string> pages);
  ~TestPageServer();
  TestPageServer(const TestPageServer&) = delete;
  TestPageServer& operator=(const TestPageServer&) = delete;

  // While refusing, each connection is reset as soon as it is accepted (no answer at all).
  void set_refusing(bool refusing);
  // Connections accepted so far, refused ones included.
  std::size_t connections() const;
  // Requests read so far that came with exactly one `header`, whose value was `value`.
  std::size_t requests_with(std::string_view header, std::string_view value) const;

  std::uint16_t port() const;
  // "http://localhost:{port}"
  std::string origin() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace desktop::testing
