/*
 * Starts a page server on a fresh port for one test and sends it requests. free_port asks the
 * kernel for an unused port by binding to port 0. The constructor makes a webroot inside its
 * temporary folder and tries to start the server on such a port. get and send go to that port on
 * 127.0.0.1.
 */
#include "support/server_fixture.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "server/unique_fd.hpp"

namespace server_test {

std::uint16_t free_port() {
  shell::server::UniqueFd fd(::socket(AF_INET6, SOCK_STREAM, 0));
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_any;  // both families, so the port is free on both loopbacks
  socklen_t length = sizeof address;
  // The socket closes on return, which frees the port again, so another process can take it before
  // the server binds it.
  if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::system_error(errno, std::generic_category(), "finding a free port");
  return ntohs(address.sin6_port);
}

ServerFixture::ServerFixture(std::string recovery_html, shell::FileSystem& saves,
                             std::vector<std::string> own_extensions)
    : webroot_(folder_.path() / "webroot"),
      save_token_(shell::server::new_save_token()),
      own_loads_(std::make_shared<desktop::OwnLoads>()),
      windows_(std::make_shared<desktop::FakeWindowSystem>()) {
  std::filesystem::create_directories(webroot_);
  // Another process may take the port between the asking and the binding: ask again then.
  std::string last_error;
  // Tries up to 20 times; only the last failure's text reaches the exception.
  for (int attempt = 0; attempt < 20 && !server_; ++attempt) {
    const std::uint16_t port = free_port();
    shell::server::ServerSetup setup{webroot_,    recovery_html, windows_,  {port, port},
                                     save_token_, &saves,        own_loads_};
    setup.own_extensions = own_extensions;
    auto started = shell::server::RunningServer::start(std::move(setup));
    if (started)
      server_ = std::move(*started);
    else
      last_error = started.error();
  }
  if (!server_) throw std::runtime_error("no page server for the test: " + last_error);
}

// Stops the server first, while the folders, window system and own loads it was given still exist.
ServerFixture::~ServerFixture() { server_.reset(); }

void ServerFixture::put(const std::filesystem::path& relative, std::string_view bytes) const {
  const std::filesystem::path file = webroot_ / relative;
  std::filesystem::create_directories(file.parent_path());
  // trunc replaces any earlier file at the same path whole.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("writing " + file.string());
}

HttpReply ServerFixture::get(std::string target, std::string method) const {
  HttpRequest request;
  request.method = std::move(method);
  request.target = std::move(target);
  return send(request);
}

}  // namespace server_test
