/*
 * Runs parse_whole_number over one table of texts, checking three outcomes: an exact value, a
 * value clamped to the nearer 64-bit limit with a flag set, or an empty optional for text that is
 * not a whole number.
 */
#include "base/integer.h"

#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace vx {
namespace {

constexpr auto I64_MIN = std::numeric_limits<std::int64_t>::min();
constexpr auto I64_MAX = std::numeric_limits<std::int64_t>::max();

TEST(WholeNumber, ReadsSignedDecimalsAndSaturatesBeyond64Bits) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> value;
    bool saturated = false;
  };
  // At the limits only the flag tells rows apart: 9223372036854775807 fits and stays unflagged,
  // while one more yields the same value with saturated set.
  const Case cases[] = {
      {"90", 90},
      {"  -90\t", -90},
      {"+7", 7},
      {"\u00a012\u3000", 12},
      {"007", 7},
      {"-0", 0},
      {"9223372036854775807", I64_MAX},
      {"9223372036854775808", I64_MAX, true},
      {"-9223372036854775808", I64_MIN},
      {"-9223372036854775809", I64_MIN, true},
      {"123456789012345678901234567890", I64_MAX, true},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"1.5", std::nullopt},
      {"1e3", std::nullopt},
      {"12abc", std::nullopt},
      {"1 2", std::nullopt},
      {"0x10", std::nullopt},
      {"\u0663", std::nullopt},  // Arabic-Indic digit three
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto number = parse_whole_number(c.text);
    // ASSERT leaves the test on a mismatch, so past the next line both optionals hold a value.
    ASSERT_EQ(number.has_value(), c.value.has_value());
    if (!number) continue;
    EXPECT_EQ(number->value, *c.value);
    EXPECT_EQ(number->saturated, c.saturated);
  }
}

}  // namespace
}  // namespace vx
