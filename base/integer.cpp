#include "base/integer.h"

#include <limits>

#include "base/text.h"

namespace vx {

std::optional<WholeNumber> parse_whole_number(std::string_view text) {
  text = trim_white_space(text);
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulate toward the sign's own bound, so that the lowest value, whose
  // magnitude has no positive counterpart, is read exactly.
  constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t MIN = std::numeric_limits<std::int64_t>::min();
  WholeNumber number;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    if (number.saturated) continue;
    const int digit = c - '0';
    if (negative) {
      if (number.value < (MIN + digit) / 10) {
        number = {MIN, true};
      } else {
        number.value = number.value * 10 - digit;
      }
    } else if (number.value > (MAX - digit) / 10) {
      number = {MAX, true};
    } else {
      number.value = number.value * 10 + digit;
    }
  }
  return number;
}

}  // namespace vx
