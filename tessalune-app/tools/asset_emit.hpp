#pragma once
// The C++ source of a built asset table: entries pointing into the blob symbol that an
// assembler file brings in with .incbin, the displacement pairs, key and script hashes.

#include <string>
#include <string_view>

#include "asset_build.hpp"

namespace asset_build {

// A C++ string literal holding `bytes` exactly (escapes everything but plain printable ASCII).
std::string cpp_literal(std::string_view bytes);

// Defines app::compiled_asset_table() over the extern "C" symbol `blob_symbol`.
std::string emit_cpp(const BuiltTable& table, std::string_view blob_symbol);

}  // namespace asset_build
