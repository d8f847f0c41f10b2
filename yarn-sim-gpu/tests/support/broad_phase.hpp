#pragma once
// Pieces of the broad phase that several kernel tests assemble the way a detection step does:
// the radix sort of Morton codes and segment ids, and the number of refit passes.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "shaders_blocks.hpp"
#include "shaders_kernels.hpp"
#include "support/kernel_harness.hpp"

namespace yarn_sim::test_support {

// The sort's pipelines and buffers for n keys, numWG and histLen as the simulation derives them.
struct RadixSort {
  explicit RadixSort(std::uint32_t n_keys)
      : n(n_keys),
        num_wg(std::max(1u, (n_keys + 255) / 256)),
        hist_len((16 * num_wg + 240) & ~255u),
        clear("clearBuffer", shaders::kernel_text("clearBuffer"),
              {{Bind::ReadWrite, Bind::Uniform}}),
        count("radixCount", shaders::kernel_text("radixCount"),
              {{Bind::Uniform}, {Bind::ReadOnly, Bind::ReadWrite}}),
        scan_block("radixScanBlock", shaders::kernel_text("radixScanBlock"),
                   {{Bind::Uniform}, {Bind::ReadWrite, Bind::ReadWrite}}),
        scan_sums("radixScanSums", shaders::kernel_text("radixScanSums"),
                  {{Bind::Uniform}, {Bind::ReadWrite}}),
        scan_add("radixScanAdd", shaders::kernel_text("radixScanAdd"),
                 {{Bind::Uniform}, {Bind::ReadWrite, Bind::ReadOnly}}),
        scatter(
            "radixScatter", shaders::kernel_text("radixScatter"),
            {{Bind::Uniform},
             {Bind::ReadOnly, Bind::ReadOnly, Bind::ReadWrite, Bind::ReadWrite, Bind::ReadOnly}}),
        keys(storage_zeros("mortonCodes", n)),
        ids(storage_zeros("segIds", n)),
        keys_scratch(storage_zeros("mortonScratch", n)),
        ids_scratch(storage_zeros("idsScratch", n)),
        hist(storage_zeros("radixHist", hist_len)),
        block_sums(storage_zeros("radixBlockSums", 256)),
        clear_hist(uniform("clearHistParams", shaders::clear_params_bytes(hist_len, 0))) {
    for (std::uint32_t pass = 0; pass < 8; ++pass)
      digit_params.push_back(
          uniform("radixDigitParams", shaders::radix_params_bytes(n, pass, num_wg, hist_len)));
  }

  // The 48 dispatches of one sort; the result is back in `keys` and `ids`.
  std::vector<Dispatch> dispatches() const {
    const std::uint32_t h_wg = hist_len / 256;
    std::vector<Dispatch> out;
    for (std::uint32_t pass = 0; pass < 8; ++pass) {
      const bool even = pass % 2 == 0;
      const auto& in_keys = even ? keys : keys_scratch;
      const auto& in_ids = even ? ids : ids_scratch;
      const auto& out_keys = even ? keys_scratch : keys;
      const auto& out_ids = even ? ids_scratch : ids;
      const auto& p = digit_params[pass];
      out.push_back(clear({{hist, clear_hist}}, h_wg));
      out.push_back(count({{p}, {in_keys, hist}}, num_wg));
      out.push_back(scan_block({{p}, {hist, block_sums}}, h_wg));
      out.push_back(scan_sums({{p}, {block_sums}}, 1));
      out.push_back(scan_add({{p}, {hist, block_sums}}, h_wg));
      out.push_back(scatter({{p}, {in_keys, in_ids, out_keys, out_ids, hist}}, num_wg));
    }
    return out;
  }

  std::uint32_t n, num_wg, hist_len;
  Kernel clear, count, scan_block, scan_sums, scan_add, scatter;
  compute::Buffer keys, ids, keys_scratch, ids_scratch, hist, block_sums, clear_hist;
  std::vector<compute::Buffer> digit_params;
};

// The refit passes a detection step dispatches over n segments: 16 per tree level, 64 to 256.
inline std::uint32_t refit_passes(std::uint32_t n) {
  const double r = 16.0 * std::ceil(std::log2(static_cast<double>(n) + 1.0));
  return static_cast<std::uint32_t>(std::clamp(r, 64.0, 256.0));
}

}  // namespace yarn_sim::test_support
