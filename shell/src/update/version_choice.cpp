/*
 * Decides whether an offered release is taken, matching the withdrawn list by app::identical and
 * comparing versions by app::total_order.
 */
#include <algorithm>

#include "update/update.hpp"

namespace shell::update {
namespace {

bool listed(std::span<const app::SemVer> list, const app::SemVer& version) {
  return std::any_of(list.begin(), list.end(),
                     [&](const app::SemVer& v) { return app::identical(v, version); });
}

}  // namespace

bool accept_offer(std::span<const app::SemVer> withdrawn, const app::SemVer& running,
                  const app::SemVer& offered) {
  if (listed(withdrawn, offered)) return false;
  if (app::total_order(offered, running) > 0) return true;
  // Only a withdrawn running version allows going back: with 1.2.0 running and withdrawn, 1.1.0 is
  // taken but 1.2.0 itself is not.
  if (listed(withdrawn, running)) return app::total_order(offered, running) < 0;
  return false;
}

}  // namespace shell::update
