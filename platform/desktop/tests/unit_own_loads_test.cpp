// The marks of the windows' own loads: one per window, fresh for each launch, long, and counted
// for their window only when a request carries exactly one of them.

#include <gtest/gtest.h>

#include "desktop/own_loads.hpp"

namespace desktop {
namespace {

TEST(OwnLoads, EachWindowHasAFreshLongMarkOfItsOwn) {
  OwnLoads own;
  OwnLoads next_launch;
  const std::string main = own.mark("main");
  EXPECT_EQ(main.size(), 64u);
  EXPECT_EQ(main.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(own.mark("main"), main);
  EXPECT_NE(own.mark("recovery"), main);
  EXPECT_NE(next_launch.mark("main"), main);
}

TEST(OwnLoads, CountsARequestForTheWindowWhoseMarkItCarries) {
  OwnLoads own;
  OwnLoads next_launch;
  const std::string main = own.mark("main");
  const std::string recovery = own.mark("recovery");
  std::string changed = main;
  changed.front() = changed.front() == 'a' ? 'b' : 'a';
  for (const std::string& value :
       {next_launch.mark("main"), changed, main + "0", main.substr(1), std::string()})
    EXPECT_FALSE(own.count(value)) << value;
  EXPECT_TRUE(own.count(main));
  EXPECT_TRUE(own.count(main));
  EXPECT_TRUE(own.count(recovery));
  EXPECT_EQ(own.taken("main"), 2u);
  EXPECT_EQ(own.taken("recovery"), 1u);
  EXPECT_EQ(own.taken("never asked for"), 0u);
}

}  // namespace
}  // namespace desktop
