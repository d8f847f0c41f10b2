// The mark of the windows' own loads: fresh for each launch, long, and counted only when a request
// carries exactly it.

#include <gtest/gtest.h>

#include "desktop/own_loads.hpp"

namespace desktop {
namespace {

TEST(OwnLoads, EachMarkIsFreshAndLong) {
  OwnLoads first;
  OwnLoads second;
  EXPECT_EQ(first.mark().size(), 64u);
  EXPECT_EQ(first.mark().find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(first.mark(), second.mark());
}

TEST(OwnLoads, CountsOnlyItsOwnMark) {
  OwnLoads own;
  OwnLoads other;
  std::string changed = own.mark();
  changed.front() = changed.front() == 'a' ? 'b' : 'a';
  for (const std::string& value :
       {other.mark(), changed, own.mark() + "0", own.mark().substr(1), std::string()})
    EXPECT_FALSE(own.count(value)) << value;
  EXPECT_EQ(own.taken(), 0u);
  EXPECT_TRUE(own.count(own.mark()));
  EXPECT_TRUE(own.count(own.mark()));
  EXPECT_EQ(own.taken(), 2u);
}

}  // namespace
}  // namespace desktop
