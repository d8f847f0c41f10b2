#pragma once
// An EmbeddedAssetTable over a table built in memory, as the generated source would make it.

#include <string_view>
#include <vector>

#include "app/asset_table.hpp"
#include "asset_build.hpp"

namespace test_support {

class BuiltTableView {
 public:
  explicit BuiltTableView(const asset_build::BuiltTable& built);
  app::EmbeddedAssetTable table() const;
  std::vector<app::AssetEntry>& entries() { return entries_; }

 private:
  const asset_build::BuiltTable& built_;
  std::vector<app::AssetEntry> entries_;
  std::vector<std::string_view> hashes_;
};

}  // namespace test_support
