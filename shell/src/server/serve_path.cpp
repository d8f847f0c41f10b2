#include "server/serve_path.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "server/blocking.hpp"
#include "server/file_cache.hpp"
#include "server/file_copy.hpp"
#include "server/mime.hpp"
#include "server/unique_fd.hpp"
#include "server/webroot_path.hpp"

namespace shell::server {
namespace {

namespace http = boost::beast::http;

constexpr std::string_view kStartPage = "index.html";
// A file still changing after this many copies is answered 404: never with a mixed copy.
constexpr int kCopyAttempts = 3;

struct FileRead {
  int error = 0;           // 0, or the errno of the last read tried
  bool fell_back = false;  // the bytes are the start page's
  FileCache::Bytes bytes;
};

// The kept copy of `file` while the file is unchanged; else copies it and keeps the new copy.
// Error ESTALE: the file changed while it was being copied.
std::expected<FileCache::Bytes, int> copy_once(FileCache& cache,
                                               const std::filesystem::path& webroot,
                                               const std::filesystem::path& file,
                                               FileReadMode mode) {
  // O_NONBLOCK: a FIFO is opened at once (and refused below) rather than holding a file thread
  // until a writer comes.
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return std::unexpected(errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(errno);
  if (!S_ISREG(info.st_mode)) return std::unexpected(S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
  const FileIdentity identity = FileIdentity::of(info);
  if (auto kept = cache.find(file, identity)) return kept;
  auto copy = FileCopy::take(fd.get(), info, mode, webroot);
  if (copy) cache.keep(file, identity, *copy);
  return copy;
}

// As copy_once, again while the file keeps changing under the copy, for a few times.
std::expected<FileCache::Bytes, int> read_shared(FileCache& cache,
                                                 const std::filesystem::path& webroot,
                                                 const std::filesystem::path& file,
                                                 FileReadMode mode) {
  // The kernel would read a NUL-terminated prefix of the path: a different file.
  if (file.native().find('\0') != std::string::npos) return std::unexpected(EINVAL);
  auto copy = copy_once(cache, webroot, file, mode);
  for (int again = 1; again < kCopyAttempts && !copy && copy.error() == ESTALE; ++again)
    copy = copy_once(cache, webroot, file, mode);
  return copy;
}

FileRead read_or_start_page(FileCache& cache, const std::filesystem::path& webroot,
                            const std::filesystem::path& file, FileReadMode mode) {
  FileRead read;
  auto done = read_shared(cache, webroot, file, mode);
  if (!done && done.error() != EAGAIN && done.error() != ESTALE) {
    read.fell_back = true;
    done = read_shared(cache, webroot, webroot / kStartPage, mode);
  }
  if (done)
    read.bytes = std::move(*done);
  else
    read.error = done.error();
  return read;
}

}  // namespace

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
