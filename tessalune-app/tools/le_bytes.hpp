#pragma once
// The build tools' output formats use the shared little-endian writers.

#include "base/le.hpp"

namespace le = base::le;
