#pragma once
// Internal, test builds: requests for one path of the webroot that the page server fails on
// purpose, as a module the page needs that fails to load. TESSALUNE_TEST_FAIL_PATH names the path
// ("/tessalune/index.js"); TESSALUNE_TEST_FAIL_COUNT how many of its requests fail: a number, or
// "all"; once when unset.

#include <string_view>

namespace shell::server {

#ifdef DESKTOP_TEST_HOOKS
// Whether the request for `path` is one to fail. Any thread.
bool fail_for_test(std::string_view path);
#endif

}  // namespace shell::server
