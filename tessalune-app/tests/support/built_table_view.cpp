/*
 * Gives an asset table built in memory the shape the embedded one has: each entry's bytes become a
 * view into the built blob, looked up by its offset and size.
 */
#include "support/built_table_view.hpp"

namespace test_support {

BuiltTableView::BuiltTableView(const asset_build::BuiltTable& built) : built_(built) {
  for (const auto& e : built.entries)
    entries_.push_back({e.path, {built.blob.data() + e.offset, e.size}});
  for (const auto& h : built.script_hashes) hashes_.push_back(h);
}

app::EmbeddedAssetTable BuiltTableView::table() const {
  return app::EmbeddedAssetTable(entries_, built_.pairs, built_.key, hashes_);
}

}  // namespace test_support
