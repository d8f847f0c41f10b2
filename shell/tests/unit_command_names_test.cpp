// The shell's one list of command names: every name on it is granted to the page and answered by
// the shell's own dispatch, and nothing else of its kind is.

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/shell_command_names.hpp"
#include "support/shell_app.hpp"

namespace shell {
namespace {

using testing::error_of;

TEST(CommandNames, EveryListedNameIsGrantedAndReachesAHandler) {
  testing::ShellApp shell;
  for (const std::string_view name : app::shell_command_names::kAll) {
    const std::string key(name);
    // A page of another origin: the grants let the call through, the handler refuses the origin.
    const auto error = error_of(shell.call_from("http://localhost:8081/index.html", key));
    EXPECT_NE(error, fmt::format("Command {} not found", key));
    EXPECT_NE(error, fmt::format("Command {} not allowed by ACL", key));
  }
}

TEST(CommandNames, ANameOffTheListIsNotGranted) {
  testing::ShellApp shell;
  for (const char* key : {"storage_rename", "update_apply", "get_pending_file"})
    EXPECT_EQ(error_of(shell.call(key)), fmt::format("Command {} not allowed by ACL", key));
}

}  // namespace
}  // namespace shell
