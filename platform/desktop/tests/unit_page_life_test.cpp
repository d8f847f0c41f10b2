// The life of a page: handlers run once when it ends, at once when it has ended already, and
// never once their watch is dropped.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/page_life.hpp"

namespace desktop {
namespace {

TEST(PageLife, HandlersRunOnceWhenThePageEndsAndAtOnceAfterwards) {
  auto page = PageLife::create();
  std::vector<std::string> ran;
  auto first = page->on_end([&] { ran.push_back("first"); });
  auto second = page->on_end([&] { ran.push_back("second"); });
  EXPECT_TRUE(ran.empty());
  EXPECT_FALSE(page->ended());

  page->end();
  page->end();
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));
  EXPECT_TRUE(page->ended());

  // Work tied to a page that has ended already ends as it is tied.
  auto late = page->on_end([&] { ran.push_back("late"); });
  EXPECT_EQ(ran.back(), "late");
  EXPECT_EQ(ran.size(), 3u);
}

TEST(PageLife, ADroppedWatchNeverRunsAndMayOutliveThePage) {
  auto page = PageLife::create();
  int ran = 0;
  {
    auto dropped = page->on_end([&] { ++ran; });
  }
  auto moved_from = page->on_end([&] { ++ran; });
  auto kept = std::move(moved_from);
  auto replaced = page->on_end([&] { ran += 10; });
  replaced = PageLife::Watch();  // unregisters what it held
  page->end();
  EXPECT_EQ(ran, 1);

  auto other = PageLife::create();
  auto outliving = other->on_end([&] { ++ran; });
  other.reset();
  EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace desktop
