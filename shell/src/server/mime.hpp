#pragma once
// Internal: the page server serves by the framework's one table of content types.

#include "desktop/mime.hpp"

namespace shell::server {

using desktop::content_type_for;
using desktop::kOctetStream;

}  // namespace shell::server
