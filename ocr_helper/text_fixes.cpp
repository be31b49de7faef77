#include "ocr_helper/text_fixes.h"

namespace vx::ocr {

namespace {

bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Fixes the word line[begin, end) in place.
void fix_word(std::string& line, std::size_t begin, std::size_t end) {
  const auto touches_lower = [&](std::size_t i) {
    return (i > begin && is_lower(line[i - 1])) || (i + 1 < end && is_lower(line[i + 1]));
  };
  bool has_lower = false;
  for (std::size_t i = begin; i < end; ++i) {
    if (is_lower(line[i])) has_lower = true;
    if (is_digit(line[i]) && (line[i] != '0' || !touches_lower(i))) return;
  }
  if (!has_lower) return;
  // Every digit is a zero beside a lower-case letter; a zero between two
  // zeros ("c000l") has none and stopped the word above.
  for (std::size_t i = begin; i < end; ++i) {
    if (line[i] == '0') line[i] = 'o';
  }
}

}  // namespace

std::string fix_letter_zeros(std::string_view text) {
  std::string line(text);
  std::size_t begin = 0;
  while (begin < line.size()) {
    while (begin < line.size() && line[begin] == ' ') ++begin;
    std::size_t end = begin;
    while (end < line.size() && line[end] != ' ') ++end;
    if (end > begin) fix_word(line, begin, end);
    begin = end;
  }
  return line;
}

}  // namespace vx::ocr
