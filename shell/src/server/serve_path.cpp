#include "server/serve_path.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "server/blocking.hpp"
#include "server/file_cache.hpp"
#include "server/mime.hpp"
#include "server/unique_fd.hpp"
#include "server/webroot_path.hpp"

namespace shell::server {
namespace {

namespace http = boost::beast::http;

constexpr std::string_view kStartPage = "index.html";

struct FileRead {
  int error = 0;           // 0, or the errno of the last read tried
  bool fell_back = false;  // the bytes are the start page's
  FileCache::Bytes bytes;
};

// Reads `fd` into `data` until `size` bytes or the end of the file. Error: an errno.
std::expected<std::size_t, int> read_into(int fd, char* data, std::size_t size, int flags) {
  std::size_t filled = 0;
  while (filled < size) {
    iovec part{data + filled, size - filled};
    const ssize_t got = ::preadv2(fd, &part, 1, static_cast<off_t>(filled), flags);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0)
      return std::unexpected((flags & RWF_NOWAIT) != 0 && errno == EOPNOTSUPP ? EAGAIN : errno);
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  return filled;
}

// The kept copy of `file` while the file is unchanged; else reads it and keeps the new copy.
std::expected<FileCache::Bytes, int> read_shared(FileCache& cache,
                                                 const std::filesystem::path& file,
                                                 FileReadMode mode) {
  // The kernel would read a NUL-terminated prefix of the path: a different file.
  if (file.native().find('\0') != std::string::npos) return std::unexpected(EINVAL);
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(errno);
  if (!S_ISREG(info.st_mode)) return std::unexpected(S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
  const FileIdentity identity = FileIdentity::of(info);
  if (auto kept = cache.find(file, identity)) return kept;
  auto bytes = std::make_shared<std::string>();
  if (auto read = read_open_file(fd.get(), info, mode, *bytes); !read)
    return std::unexpected(read.error());
  cache.keep(file, identity, bytes);
  return bytes;
}

FileRead read_or_start_page(FileCache& cache, const std::filesystem::path& webroot,
                            const std::filesystem::path& file, FileReadMode mode) {
  FileRead read;
  auto done = read_shared(cache, file, mode);
  if (!done && done.error() != EAGAIN) {
    read.fell_back = true;
    done = read_shared(cache, webroot / kStartPage, mode);
  }
  if (done)
    read.bytes = std::move(*done);
  else
    read.error = done.error();
  return read;
}

}  // namespace

std::expected<void, int> read_open_file(int fd, const struct stat& info, FileReadMode mode,
                                        std::string& into) {
  const int flags = mode == FileReadMode::in_memory_only ? RWF_NOWAIT : 0;
  // The size at opening: a file that grows meanwhile is answered as it was then.
  const std::size_t size = static_cast<std::size_t>(info.st_size);
  std::expected<std::size_t, int> got;
  into.resize_and_overwrite(size, [&](char* data, std::size_t) {
    got = read_into(fd, data, size, flags);
    return got ? *got : 0;
  });
  if (!got) return std::unexpected(got.error());
  return {};
}

desktop::Task<Response> serve_path(std::shared_ptr<const ServerContext> context,
                                   std::string relative) {
  auto file = resolve_in_webroot(context->state.webroot, relative);
  if (!file) co_return empty_response(http::status::forbidden);
  // A kept copy or bytes already in memory are taken right here; a thread hop costs more than the
  // copy. Only reads that would wait for the disk go to the blocking pool.
  FileRead got = read_or_start_page(*context->files, context->state.webroot, *file,
                                    FileReadMode::in_memory_only);
  if (got.error == EAGAIN) {
    auto read = [files = context->files, webroot = context->state.webroot, file = *file] {
      return read_or_start_page(*files, webroot, file, FileReadMode::blocking);
    };
    got = co_await run_blocking(context->blocking, std::move(read));
  }
  if (got.error != 0) co_return empty_response(http::status::not_found);
  const std::string_view type =
      got.fell_back ? std::string_view("text/html") : content_type_for(*file);
  co_return content_response(type, Payload::shared(std::move(got.bytes)));
}

}  // namespace shell::server
