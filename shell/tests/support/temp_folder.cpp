/*
 * Creates a uniquely named folder under the system temporary folder and removes it, with
 * everything inside, when the object dies, even where a test took away permission bits.
 */
#include "support/temp_folder.hpp"

#include <unistd.h>

#include <stdexcept>
#include <string>
#include <system_error>

namespace shell::testing {
namespace fs = std::filesystem;

TempFolder::TempFolder() {
  std::string pattern = (fs::temp_directory_path() / "tessalune-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  // mkdtemp creates the folder as 0700; this widens it to 0755 so another user can enter it.
  fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // Folders that a test made unreadable or unwritable are opened up first.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  // Owner rights are added to each folder before the iterator descends into it, so locked
  // subfolders become readable in turn; symlinked folders are not followed or changed.
  for (auto it = fs::recursive_directory_iterator(
           path_, fs::directory_options::skip_permission_denied, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(path_, ignored);
}

}  // namespace shell::testing
