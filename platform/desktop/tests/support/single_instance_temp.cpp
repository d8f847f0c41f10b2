/*
 * Makes a fresh /tmp/si- folder for one test and widens it to 0755 so other users can reach
 * inside. The destructor removes it with everything in it and ignores any error.
 */
#include "support/single_instance_temp.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <system_error>

#include "base/fault.hpp"

namespace desktop::testing {

TempFolder::TempFolder() {
  std::string name = "/tmp/si-XXXXXX";
  if (::mkdtemp(name.data()) == nullptr) base::fault("a temporary folder could not be made");
  path_ = name;
  ::chmod(path_.c_str(), 0755);
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace desktop::testing
