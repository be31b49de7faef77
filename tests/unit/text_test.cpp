#include "base/text.h"

#include <gtest/gtest.h>

namespace vx {
namespace {

TEST(WhiteSpace, ExactlyTheTwentyNineCodePoints) {
  std::vector<char32_t> spaces;
  for (char32_t c = 0; c <= 0x3000; ++c) {
    if (is_white_space(c)) spaces.push_back(c);
  }
  const std::vector<char32_t> expected = {
      0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x1C,   0x1D,   0x1E,   0x1F,   0x20,
      0x85,   0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006,
      0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  EXPECT_EQ(spaces, expected);
  EXPECT_FALSE(is_white_space(0x200B));
  EXPECT_FALSE(is_white_space(0xFEFF));
}

TEST(WhiteSpace, TrimSplitCollapse) {
  EXPECT_EQ(trim_white_space("\xC2\xA0 a b\t\r\n\xE3\x80\x80"), "a b");
  EXPECT_EQ(trim_white_space("\xE2\x80\x8B" "a"), "\xE2\x80\x8B" "a");
  EXPECT_EQ(trim_white_space(" \t "), "");
  EXPECT_EQ(split_white_space(" a\xC2\xA0\xC2\xA0" "b  c "), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(collapse_white_space(" a \n b\xC2\xA0\xC2\xA0" "c "), "a b c");
  EXPECT_EQ(collapse_white_space("a\xE2\x80\x8B" "b"), "a\xE2\x80\x8B" "b");
}

TEST(Utf8, RejectsMalformedSequences) {
  EXPECT_TRUE(is_valid_utf8("plain \xC3\xA9 \xF0\x9F\x98\x80"));
  for (const char* bad : {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF", "a\x80"}) {
    EXPECT_FALSE(is_valid_utf8(bad)) << bad;
  }
}

TEST(Utf8, LowerCasesBeyondAscii) {
  EXPECT_EQ(to_lower("RapidOCR-Latin"), "rapidocr-latin");
  EXPECT_EQ(to_lower("\xC3\x89TAT"), "\xC3\xA9tat");  // ÉTAT
}

}  // namespace
}  // namespace vx
