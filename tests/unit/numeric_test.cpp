/*
 * Checks double-to-integer conversion at the edges of the target type. The clamp functions always
 * give a number, moved to the nearest bound when the value lies outside, while checked_round gives
 * nullopt instead of a number that does not fit.
 */
#include "base/numeric.h"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace vx {
namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NAN_VALUE = std::numeric_limits<double>::quiet_NaN();
constexpr auto I64_MIN = std::numeric_limits<long long>::min();
constexpr auto I64_MAX = std::numeric_limits<long long>::max();

TEST(Numeric, ClampFloorAndCeilStayInRangeForAnyDouble) {
  struct Case {
    double value;
    long long floor, ceil;
  };
  // 9.3e18 is just above I64_MAX (about 9.223e18), so it tests the bound closely where 1e300 does
  // not. NaN has no nearest bound and is expected at the minimum.
  const Case cases[] = {
      {2.5, 2, 3},
      {-2.5, -3, -2},
      {1e300, I64_MAX, I64_MAX},
      {-1e300, I64_MIN, I64_MIN},
      {INF, I64_MAX, I64_MAX},
      {-INF, I64_MIN, I64_MIN},
      {NAN_VALUE, I64_MIN, I64_MIN},
      {9.3e18, I64_MAX, I64_MAX},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(clamp_floor<long long>(c.value), c.floor) << c.value;
    EXPECT_EQ(clamp_ceil<long long>(c.value), c.ceil) << c.value;
  }
  EXPECT_EQ(clamp_floor<int>(1e12, 0, 100), 100);
  EXPECT_EQ(clamp_ceil<int>(-7.2, 0, 100), 0);
  EXPECT_EQ(clamp_round<int>(41.5, 0, 100), 42);
  EXPECT_EQ(clamp_round<std::uint8_t>(300.0), 255);
}

TEST(Numeric, CheckedRoundRefusesWhatItCannotHold) {
  EXPECT_EQ(checked_round<int>(12.4), 12);
  EXPECT_EQ(checked_round<int>(2147483647.0), 2147483647);
  EXPECT_EQ(checked_round<int>(2147483648.0), std::nullopt);
  // The literal has no exact double and rounds up to 2^63, one past I64_MAX, so it is refused.
  // -2^63 is exact and is accepted.
  EXPECT_EQ(checked_round<long long>(9.223372036854775807e18), std::nullopt);
  EXPECT_EQ(checked_round<long long>(-9.223372036854775808e18), I64_MIN);
  EXPECT_EQ(checked_round<int>(NAN_VALUE), std::nullopt);
  EXPECT_EQ(checked_round<int>(-INF), std::nullopt);
  EXPECT_EQ(checked_round<int>(5.0, 0, 4), std::nullopt);
}

}  // namespace
}  // namespace vx
