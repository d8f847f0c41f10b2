#include "server/serve_path.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "server/blocking.hpp"
#include "server/mime.hpp"
#include "server/unique_fd.hpp"
#include "server/webroot_path.hpp"

namespace shell::server {
namespace {

namespace http = boost::beast::http;

constexpr std::string_view kStartPage = "index.html";

struct FileRead {
  std::expected<std::string, int> bytes;
  bool fell_back = false;  // the bytes are the start page's
};

FileRead read_or_start_page(const std::filesystem::path& webroot, const std::filesystem::path& file) {
  auto bytes = read_whole_file(file);
  if (bytes) return {std::move(bytes), false};
  return {read_whole_file(webroot / kStartPage), true};
}

}  // namespace

std::expected<std::string, int> read_whole_file(const std::filesystem::path& file) {
  // The kernel would read a NUL-terminated prefix of the path: a different file.
  if (file.native().find('\0') != std::string::npos) return std::unexpected(EINVAL);
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(errno);
  if (!S_ISREG(info.st_mode)) return std::unexpected(S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
  // One byte more than the size, so that the read which finds the end needs no new buffer.
  std::string bytes(static_cast<std::size_t>(info.st_size) + 1, '\0');
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) bytes.resize(bytes.size() + 4096);  // the file grew meanwhile
    const ssize_t got = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(errno);
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  return bytes;
}

desktop::Task<Response> serve_path(std::shared_ptr<const ServerContext> context, std::string relative) {
  auto file = resolve_in_webroot(context->state.webroot, relative);
  if (!file) co_return empty_response(http::status::forbidden);
  auto read = [webroot = context->state.webroot, file = *file] { return read_or_start_page(webroot, file); };
  FileRead got = co_await run_blocking(context->blocking, std::move(read));
  if (!got.bytes) co_return empty_response(http::status::not_found);
  const std::string_view type = got.fell_back ? std::string_view("text/html") : content_type_for(*file);
  co_return content_response(type, Payload(std::move(*got.bytes)));
}

}  // namespace shell::server
