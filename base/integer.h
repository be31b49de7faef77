// The engine's one reader of decimal whole numbers in text: option values,
// page ranges, numbers in the OCR helper's output.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vx {

struct WholeNumber {
  // The number; one beyond the 64-bit range is clamped to the nearest bound.
  std::int64_t value = 0;
  // Whether the written number lies beyond the 64-bit range.
  bool saturated = false;
};

// Reads an optional sign ("+" or "-") followed by ASCII digits, with white
// space (is_white_space) allowed around them. Nothing for any other text,
// an empty one included.
std::optional<WholeNumber> parse_whole_number(std::string_view text);

}  // namespace vx
