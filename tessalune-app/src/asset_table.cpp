/*
 * Looks up embedded assets through a perfect-hash map: a path is hashed with the table's key and
 * displacement pairs to a single slot, and the path stored there is compared to reject paths that
 * are not in the table. get decompresses the found asset's Brotli data. csp_hashes joins the
 * script hashes shared by every page with those that a second map of the same kind gives the page.
 */
#include "app/asset_table.hpp"

namespace app {
namespace {

// The slot a perfect-hash map gives `path`, when it has slots at all.
template <class Entry>
const Entry* slot_for(std::span<const Entry> entries, std::span<const DisplacementPair> pairs,
                      std::uint64_t key, std::string_view path) {
  // With no pairs or no entries there is no slot to pick, so the lookup stops before entry_index
  // runs.
  if (pairs.empty() || entries.empty()) return nullptr;
  const Entry& entry = entries[entry_index(key, pairs, entries.size(), path)];
  // Any path hashes to some slot, so only an equal stored path proves a hit.
  return entry.path == path ? &entry : nullptr;
}

}  // namespace

EmbeddedAssetTable::EmbeddedAssetTable(std::span<const AssetEntry> entries,
                                       std::span<const DisplacementPair> pairs, std::uint64_t key,
                                       std::span<const std::string_view> script_hashes,
                                       PageHashMap page_hashes)
    : entries_(entries),
      pairs_(pairs),
      key_(key),
      script_hashes_(script_hashes),
      page_hashes_(page_hashes) {}

std::optional<std::vector<unsigned char>> EmbeddedAssetTable::get(std::string_view path) const {
  const AssetEntry* entry = slot_for(entries_, pairs_, key_, path);
  if (!entry) return std::nullopt;
  return brotli_decode(entry->data);
}

std::vector<std::string_view> EmbeddedAssetTable::csp_hashes(std::string_view page_path) const {
  std::vector<std::string_view> out(script_hashes_.begin(), script_hashes_.end());
  const PageHashes* page =
      slot_for(page_hashes_.entries, page_hashes_.pairs, page_hashes_.key, page_path);
  // The shared hashes come first, then the page's own; a page absent from the map gets just the
  // shared ones.
  if (page) out.insert(out.end(), page->hashes.begin(), page->hashes.end());
  return out;
}

}  // namespace app
