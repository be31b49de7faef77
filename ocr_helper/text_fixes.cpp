#include "ocr_helper/text_fixes.h"

#include <algorithm>
#include <vector>

namespace vx::ocr {

namespace {

bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether the word line[begin, end) has its zeros read as letters: see
// fix_letter_zeros.
bool zeros_are_letters(std::string_view line, std::size_t begin, std::size_t end) {
  const auto touches_lower = [&](std::size_t i) {
    return (i > begin && is_lower(line[i - 1])) || (i + 1 < end && is_lower(line[i + 1]));
  };
  bool has_lower = false;
  for (std::size_t i = begin; i < end; ++i) {
    if (is_lower(line[i])) has_lower = true;
    // A zero between two zeros ("c000l") touches no lower-case letter.
    if (is_digit(line[i]) && (line[i] != '0' || !touches_lower(i))) return false;
  }
  return has_lower;
}

// Fixes the word line[begin, end) in place: see fix_figure_ones.
void fix_ones_in_word(std::string& line, std::size_t begin, std::size_t end) {
  bool has_digit = false;
  for (std::size_t i = begin; i < end; ++i) {
    if (is_lower(line[i]) && line[i] != 'l') return;
    has_digit = has_digit || is_digit(line[i]);
  }
  if (!has_digit) return;
  const auto touches_digit = [&](std::size_t i) {
    return (i > begin && is_digit(line[i - 1])) || (i + 1 < end && is_digit(line[i + 1]));
  };
  for (std::size_t i = begin; i < end; ++i) {
    if (line[i] == 'l' && touches_digit(i)) line[i] = '1';
  }
}

// Fixes the word line[begin, end) in place: see fix_figure_zeros.
void fix_zeros_in_word(std::string& line, std::size_t begin, std::size_t end) {
  bool has_digit = false;
  for (std::size_t i = begin; i < end; ++i) {
    const char c = line[i];
    const bool letter = is_lower(c) || (c >= 'A' && c <= 'Z');
    if (letter && c != 'o' && c != 'O' && c != 'l') return;
    has_digit = has_digit || is_digit(c);
  }
  if (!has_digit) return;
  for (std::size_t i = begin; i < end; ++i) {
    if (line[i] == 'o' || line[i] == 'O') line[i] = '0';
  }
}

// Applies `fix` to each word (run without spaces) of `text`.
std::string fix_words(std::string_view text, void (*fix)(std::string&, std::size_t, std::size_t)) {
  std::string line(text);
  std::size_t begin = 0;
  while (begin < line.size()) {
    while (begin < line.size() && line[begin] == ' ') ++begin;
    std::size_t end = begin;
    while (end < line.size() && line[end] != ' ') ++end;
    if (end > begin) fix(line, begin, end);
    begin = end;
  }
  return line;
}

}  // namespace

std::string fix_letter_zeros(std::string_view text, const std::vector<std::string>& letters) {
  std::string fixed;
  fixed.reserve(text.size());
  std::size_t zeros = 0;  // zeros of the line before the word
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = begin;
    while (end < text.size() && text[end] != ' ') ++end;
    const bool letters_here = end > begin && zeros_are_letters(text, begin, end);
    for (std::size_t i = begin; i < end; ++i) {
      if (text[i] != '0') {
        fixed += text[i];
        continue;
      }
      fixed += !letters_here ? "0" : zeros < letters.size() ? letters[zeros] : "o";
      ++zeros;
    }
    // The space after the word.
    if (end < text.size()) fixed += ' ';
    begin = end + 1;
  }
  return fixed;
}

std::string fix_figure_ones(std::string_view text) { return fix_words(text, fix_ones_in_word); }

std::string fix_figure_zeros(std::string_view text) { return fix_words(text, fix_zeros_in_word); }

namespace {

// Length of the UTF-8 sequence that starts with `lead` (1 for a stray
// continuation byte, so that a damaged line still moves on).
std::size_t sequence_length(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// The ASCII form of the full-width character at line[i] (three bytes), or 0.
char ascii_form(std::string_view line, std::size_t i) {
  if (i + 2 >= line.size() || static_cast<unsigned char>(line[i]) != 0xEF) return 0;
  const auto second = static_cast<unsigned char>(line[i + 1]);
  const auto third = static_cast<unsigned char>(line[i + 2]);
  // U+FF01-U+FF3F are EF BC 81-BF, U+FF40-U+FF5E are EF BD 80-9E.
  unsigned code = 0;
  if (second == 0xBC && third >= 0x81 && third <= 0xBF) {
    code = 0xFF00u + (third - 0x80u);
  } else if (second == 0xBD && third >= 0x80 && third <= 0x9E) {
    code = 0xFF40u + (third - 0x80u);
  } else {
    return 0;
  }
  return static_cast<char>(code - 0xFEE0u);
}

}  // namespace

std::string fix_full_width_forms(std::string_view line) {
  // Characters as [start, end) byte ranges, and each one's ASCII form.
  struct Char {
    std::size_t start, end;
    char ascii;  // its ASCII form when full-width; 0 otherwise
  };
  std::vector<Char> chars;
  for (std::size_t i = 0; i < line.size();) {
    const std::size_t length =
        std::min(sequence_length(static_cast<unsigned char>(line[i])), line.size() - i);
    chars.push_back({i, i + length, length == 3 ? ascii_form(line, i) : char{0}});
    i += length;
  }
  const auto beyond_ascii = [&](std::size_t k) {
    return k < chars.size() && chars[k].end - chars[k].start > 1 && chars[k].ascii == 0;
  };
  std::string fixed;
  fixed.reserve(line.size());
  for (std::size_t k = 0; k < chars.size(); ++k) {
    const Char& c = chars[k];
    if (c.ascii != 0 && !(k > 0 && beyond_ascii(k - 1)) && !beyond_ascii(k + 1)) {
      fixed += c.ascii;
    } else {
      fixed.append(line, c.start, c.end - c.start);
    }
  }
  return fixed;
}

}  // namespace vx::ocr
