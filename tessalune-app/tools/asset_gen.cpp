// Builds the embedded asset table at build time.
//   asset_gen <front-end folder> <out.cpp> <out.bin> <file>...
// Takes exactly the files named (paths relative to the folder), so nothing that merely lies in
// the folder is compiled in. Writes the table's C++ source and the blob of brotli streams that
// the assembler brings in.

#include <cstdio>
#include <fmt/format.h>
#include <fstream>
#include <iterator>

#include "asset_build.hpp"
#include "asset_emit.hpp"
#include "write_file.hpp"

namespace {

constexpr const char* blob_symbol = "tessalune_asset_blob";

int fail(const std::string& message) {
  std::fprintf(stderr, "asset_gen: %s\n", message.c_str());
  return 1;
}

std::expected<asset_build::SourceFile, std::string> read_source(const std::filesystem::path& root,
                                                                std::string_view relative) {
  auto path = asset_build::table_path(relative);
  if (!path) return std::unexpected(path.error());
  std::ifstream in(root / relative, std::ios::binary);
  if (!in) return std::unexpected(fmt::format("cannot read {}", (root / relative).string()));
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  if (in.bad())
    return std::unexpected(fmt::format("reading {} failed", (root / relative).string()));
  return asset_build::SourceFile{std::move(*path), std::move(bytes)};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return fail("usage: asset_gen <front-end folder> <out.cpp> <out.bin> <file>...");
  std::vector<asset_build::SourceFile> files;
  for (int i = 4; i < argc; ++i) {
    auto file = read_source(argv[1], argv[i]);
    if (!file) return fail(file.error());
    files.push_back(std::move(*file));
  }
  auto table = asset_build::build(files);
  if (!table) return fail(table.error());
  const std::string cpp = asset_build::emit_cpp(*table, blob_symbol);
  auto ok =
      tools::write_file(argv[2], {reinterpret_cast<const std::uint8_t*>(cpp.data()), cpp.size()});
  if (ok) ok = tools::write_file(argv[3], table->blob);
  return ok ? 0 : fail(ok.error());
}
