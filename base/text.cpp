/*
 * Walks UTF-8 one code point at a time and builds validation, trimming, splitting and collapsing
 * on that walk. decode_utf8 moves pos forward by at least one byte on every call, so the loops end
 * on malformed input too. Malformed bytes come back as INVALID_CODE_POINT, which is_white_space
 * rejects, so the white-space functions keep them as ordinary text.
 */
#include "base/text.h"

namespace vx {

bool is_white_space(char32_t c) {
  if (c <= 0x20) return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F) || c == 0x20;
  if (c < 0x85) return false;
  if (c == 0x85 || c == 0xA0 || c == 0x1680) return true;
  if (c >= 0x2000 && c <= 0x200A) return true;
  return c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// pos must be below text.size(), because the lead byte is read unchecked. The bytes E2 82 AC start
// with value 2, grow to 0x82 and end as 0x20AC, with pos advanced by 3.
char32_t decode_utf8(std::string_view text, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  // C0 and C1 could only begin overlong forms, and leads above F4 only values beyond U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1Fu, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0Fu, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07u, minimum = 0x10000;
  } else {
    ++pos;
    return INVALID_CODE_POINT;
  }
  if (pos + length > text.size()) {
    ++pos;
    return INVALID_CODE_POINT;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(pos + i);
    if ((next & 0xC0u) != 0x80u) {
      ++pos;
      return INVALID_CODE_POINT;
    }
    value = (value << 6) | (next & 0x3Fu);
  }
  // Catches what the lead byte alone lets through: E0 80 80 decodes to 0, below the minimum 0x800
  // for three bytes.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    ++pos;
    return INVALID_CODE_POINT;
  }
  pos += length;
  return value;
}

// The value is not checked here, so the caller must pass a valid code point. 0xE9 gives C3 A9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    if (decode_utf8(text, pos) == INVALID_CODE_POINT) return false;
  }
  return true;
}

// The result points into text's storage and must not outlive it.
std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!is_white_space(decode_utf8(text, next))) break;
    begin = next;
  }
  // end follows the last character that is not white space, so inner gaps survive: for " a b "
  // begin is 1 and end moves to 2, then 4. Text of white space alone gives an empty view.
  std::size_t end = begin;
  for (std::size_t pos = begin; pos < text.size();) {
    if (!is_white_space(decode_utf8(text, pos))) end = pos;
  }
  return text.substr(begin, end - begin);
}

std::vector<std::string> split_white_space(std::string_view text) {
  std::vector<std::string> parts;
  std::string current;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    if (is_white_space(decode_utf8(text, pos))) {
      // clear() is needed because a moved-from string has unspecified contents.
      if (!current.empty()) parts.push_back(std::move(current)), current.clear();
    } else {
      current.append(text.substr(start, pos - start));
    }
  }
  if (!current.empty()) parts.push_back(std::move(current));
  return parts;
}

std::string collapse_white_space(std::string_view text) {
  std::string out;
  bool pending_space = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    if (is_white_space(decode_utf8(text, pos))) {
      // The space is written only once another character follows, which drops trailing white
      // space; the test on out drops leading white space.
      pending_space = !out.empty();
    } else {
      if (pending_space) out.push_back(' ');
      pending_space = false;
      out.append(text.substr(start, pos - start));
    }
  }
  return out;
}

}  // namespace vx
