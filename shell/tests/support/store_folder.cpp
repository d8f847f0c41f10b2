/*
 * File helpers that report read and write problems as gtest failures, folder listings that accept
 * a missing folder, and run_unprivileged. run_unprivileged runs a function in a forked child and
 * returns the text it produced through a pipe. When the process is root, the child first drops
 * supplementary groups and switches group and user to 65534. If that switch fails, the child sends
 * the reason behind a leading 0x01 byte, and the parent turns it into an error.
 */
#include "support/store_folder.hpp"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

namespace shell::testing {
namespace fs = std::filesystem;

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // EXPECT rather than ASSERT: the test goes on, and the stream yields no bytes.
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string read_text(const fs::path& path) {
  const auto bytes = read_bytes(path);
  return {bytes.begin(), bytes.end()};
}

void write_bytes(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // ASSERT_TRUE returns only from this void helper; the calling test goes on unless it checks for
  // fatal failures.
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code error;
  // With the error_code overload, a missing or unreadable folder gives an empty loop instead of an
  // exception.
  for (const auto& entry : fs::directory_iterator(folder, error))
    names.insert(entry.path().filename().string());
  return names;
}

std::set<std::string> temp_names_in(const fs::path& folder) {
  std::set<std::string> temps;
  for (const auto& name : names_in(folder))
    if (name.starts_with(".tmp-")) temps.insert(name);
  return temps;
}

std::expected<std::string, std::string> run_unprivileged(const std::function<std::string()>& work) {
  int out[2];
  if (::pipe(out) != 0) return std::unexpected(std::string("no pipe"));
  const pid_t child = ::fork();
  if (child < 0) return std::unexpected(std::string("no fork"));
  if (child == 0) {
    ::close(out[0]);
    std::string result;
    constexpr uid_t kNobody = 65534;
    // Groups first, then group, then user: once the user is no longer root, the group calls would
    // be refused.
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
         ::setresuid(kNobody, kNobody, kNobody) != 0)) {
      result = "\x01the user could not be changed";
    } else {
      try {
        result = work();
      } catch (const std::exception& e) {
        // An exception becomes ordinary result text, so the parent returns it as a success.
        result = std::string("fault: ") + e.what();
      }
    }
    // A pipe write may take only part of the text, so the loop resumes at done; it stops on an
    // error.
    for (std::size_t done = 0; done < result.size();) {
      const ssize_t n = ::write(out[1], result.data() + done, result.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(out[1]);
  std::string result;
  char buffer[4096];
  // read gives 0 only once every write end is closed; the parent closed its own copy above, so
  // this ends when the child exits.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
    result.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child that was killed, or that exited with a nonzero code, gives an error without its text.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return std::unexpected(std::string("the child failed"));
  // Only the marker byte is cut: "\x01reason" becomes the error "reason".
  if (result.starts_with('\x01')) return std::unexpected(result.substr(1));
  return result;
}

}  // namespace shell::testing
