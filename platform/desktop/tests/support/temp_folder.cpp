/*
 * Creates a fresh /tmp/tt- folder per test, widening mkdtemp's owner-only mode to 0755. On
 * destruction it removes the folder and all its content. First it restores owner permissions on
 * the folder and every folder inside, so remove_all can enter and empty them.
 */
#include "support/temp_folder.hpp"

#include <unistd.h>

#include <string>
#include <system_error>

#include "base/fault.hpp"

namespace desktop::testing {
namespace fs = std::filesystem;

TempFolder::TempFolder() {
  std::string name = "/tmp/tt-XXXXXX";
  if (::mkdtemp(name.data()) == nullptr) base::fault("a temporary folder could not be made");
  path_ = name;
  fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // Folders that a test made unreadable or unwritable are opened up first.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  // Skipping denied entries and ignoring errors keeps the walk going past what it cannot open.
  // Symlinked folders are not touched, so nothing outside path_ has its mode changed.
  for (auto it = fs::recursive_directory_iterator(
           path_, fs::directory_options::skip_permission_denied, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(path_, ignored);
}

}  // namespace desktop::testing
