/*
 * Checks the decimal texts of format_real and format_one_decimal: shortest round-trip digits
 * without an exponent, the sign kept on negative zero, NaN and inf spelled out, and a float
 * formatted at float precision rather than widened.
 */
#include "base/number_format.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

struct RealCase {
  double value;
  const char* text;
};

TEST(FormatReal, DoubleTable) {
  const double inf = std::numeric_limits<double>::infinity();
  const RealCase cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {1.0, "1"},
      {-2.5, "-2.5"},
      {1e-8, "0.00000001"},
      {0.0004, "0.0004"},
      {123456789.0, "123456789"},
      {1e21, "1000000000000000000000"},
      {-3e10, "-30000000000"},
      {0.1 + 0.2, "0.30000000000000004"},
      {static_cast<double>(0.96f), "0.9599999785423279"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {inf, "inf"},
      {-inf, "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(base::format_real(c.value), c.text) << c.text;
}

TEST(FormatReal, FloatUsesSinglePrecisionShortest) {
  EXPECT_EQ(base::format_real(0.96f), "0.96");
  EXPECT_EQ(base::format_real(-3e10f), "-30000000000");
  EXPECT_EQ(base::format_real(1e-8f), "0.00000001");
  EXPECT_EQ(base::format_real(16777216.0f), "16777216");
  EXPECT_EQ(base::format_real(std::numeric_limits<float>::quiet_NaN()), "NaN");
  EXPECT_EQ(base::format_real(-std::numeric_limits<float>::infinity()), "-inf");
}

TEST(FormatOneDecimal, ShowsExactlyOneDigit) {
  EXPECT_EQ(base::format_one_decimal(3.0), "3.0");
  EXPECT_EQ(base::format_one_decimal(2.25), "2.2");  // 2.25 is exact: ties to even
  // 0.96 rounds up across the units digit, giving 1.0.
  EXPECT_EQ(base::format_one_decimal(0.96), "1.0");
  // A negative value that rounds to zero keeps its minus sign.
  EXPECT_EQ(base::format_one_decimal(-0.04), "-0.0");
  EXPECT_EQ(base::format_one_decimal(std::numeric_limits<double>::quiet_NaN()), "NaN");
}

}  // namespace
