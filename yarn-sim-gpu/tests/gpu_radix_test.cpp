// The radix sort of the broad phase: 8 passes of 4-bit digits, each recorded as a detection
// step records it (clear the histogram, count, scan blocks, scan sums, add, scatter), with the
// keys and ids ping-ponging between two buffer pairs. Compared with a stable sort on the host.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "support/broad_phase.hpp"
#include "support/kernel_harness.hpp"

namespace yarn_sim {
namespace {

using test_support::RadixSort;

enum class Keys { Mixed, AllMax };

struct SortCase {
  std::string name;
  std::uint32_t n;
  Keys keys;
};
void PrintTo(const SortCase& c, std::ostream* os) { *os << c.name; }

// Mixed: a quarter all ones (digit 15 in every pass), a quarter from eight values, half random.
std::vector<std::uint32_t> make_keys(const SortCase& c) {
  std::mt19937 rng(c.n);
  std::vector<std::uint32_t> keys(c.n, 0xFFFFFFFFu);
  if (c.keys == Keys::AllMax) return keys;
  for (auto& k : keys) {
    const std::uint32_t pick = rng() % 4;
    if (pick == 1) k = 0x0F0F0F0Fu * (rng() % 8);
    if (pick >= 2) k = static_cast<std::uint32_t>(rng());
  }
  return keys;
}

class RadixSortTest : public ::testing::TestWithParam<SortCase> {};

TEST_P(RadixSortTest, EqualsAStableSortOfKeysAndIds) {
  const SortCase& c = GetParam();
  const std::vector<std::uint32_t> keys = make_keys(c);
  std::vector<std::uint32_t> ids(c.n);
  std::iota(ids.begin(), ids.end(), 0u);

  const RadixSort sort(c.n);
  test_support::write_u32(sort.keys, keys);
  test_support::write_u32(sort.ids, ids);
  test_support::run(sort.dispatches());

  std::vector<std::uint32_t> want_ids = ids;
  std::stable_sort(want_ids.begin(), want_ids.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return keys[a] < keys[b]; });
  std::vector<std::uint32_t> want_keys(c.n);
  std::transform(want_ids.begin(), want_ids.end(), want_keys.begin(),
                 [&](std::uint32_t id) { return keys[id]; });
  EXPECT_EQ(test_support::read_u32(sort.keys), want_keys);
  EXPECT_EQ(test_support::read_u32(sort.ids), want_ids);
}

// 4097 keys give 17 workgroups and a histogram of two scan blocks; 70001 give eighteen blocks.
INSTANTIATE_TEST_SUITE_P(
    Sizes, RadixSortTest,
    ::testing::Values(SortCase{"one", 1, Keys::Mixed}, SortCase{"wgMinusOne", 255, Keys::Mixed},
                      SortCase{"wg", 256, Keys::Mixed}, SortCase{"wgPlusOne", 257, Keys::Mixed},
                      SortCase{"twoScanBlocks", 4097, Keys::Mixed},
                      SortCase{"large", 70001, Keys::Mixed},
                      SortCase{"allEqualAcrossWorkgroups", 1000, Keys::AllMax}),
    [](const auto& info) { return info.param.name; });

class RadixScanTest : public ::testing::TestWithParam<std::uint32_t> {};

// The three scan kernels turn the histogram into its exclusive prefix sum, up to the largest
// histogram one block-sum workgroup covers (256 blocks, 1,048,576 keys).
TEST_P(RadixScanTest, HistogramBecomesItsExclusivePrefixSum) {
  const std::uint32_t num_wg = GetParam();
  const RadixSort sort(num_wg * 256);
  std::mt19937 rng(num_wg);
  std::vector<std::uint32_t> counts(sort.hist_len);
  for (auto& c : counts) c = static_cast<std::uint32_t>(rng() % 257);
  test_support::write_u32(sort.hist, counts);
  const auto& p = sort.digit_params[0];
  const std::uint32_t h_wg = sort.hist_len / 256;
  test_support::run(std::vector{sort.scan_block({{p}, {sort.hist, sort.block_sums}}, h_wg),
                                sort.scan_sums({{p}, {sort.block_sums}}, 1),
                                sort.scan_add({{p}, {sort.hist, sort.block_sums}}, h_wg)});
  std::vector<std::uint32_t> want(counts.size());
  std::exclusive_scan(counts.begin(), counts.end(), want.begin(), 0u);
  EXPECT_EQ(test_support::read_u32(sort.hist), want);
}

INSTANTIATE_TEST_SUITE_P(Workgroups, RadixScanTest, ::testing::Values(1u, 17u, 4096u));

}  // namespace
}  // namespace yarn_sim
