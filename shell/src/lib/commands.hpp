#pragma once
// The shell's own page commands: the storage commands, the three update commands,
// open_external_url, get_pending_files and chosen_file. Each refuses a page that is not the app's
// own.

#include "desktop/invocation.hpp"

namespace shell {

// Takes the call when its name is one of the thirteen (byte for byte) and answers it, at once or
// from a task; false, untouched, for any other name. The delivering thread.
bool dispatch(desktop::Invocation& invocation);

// The program that opens addresses in the user's browser.
inline constexpr const char* kOpenProgram = "xdg-open";

}  // namespace shell
