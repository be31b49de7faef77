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
  EXPECT_EQ(trim_white_space("\xE2\x80\x8B"
                             "a"),
            "\xE2\x80\x8B"
            "a");
  EXPECT_EQ(trim_white_space(" \t "), "");
  EXPECT_EQ(split_white_space(" a\xC2\xA0\xC2\xA0"
                              "b  c "),
            (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(collapse_white_space(" a \n b\xC2\xA0\xC2\xA0"
                                 "c "),
            "a b c");
  EXPECT_EQ(collapse_white_space("a\xE2\x80\x8B"
                                 "b"),
            "a\xE2\x80\x8B"
            "b");
}

TEST(Utf8, RejectsMalformedSequences) {
  EXPECT_TRUE(is_valid_utf8("plain \xC3\xA9 \xF0\x9F\x98\x80"));
  for (const char* bad :
       {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF", "a\x80"}) {
    EXPECT_FALSE(is_valid_utf8(bad)) << bad;
  }
}

TEST(Utf8, LowerCasesWithTheFullUnicodeMapping) {
  const struct {
    std::string text;
    std::string lower;
  } cases[] = {
      {"RapidOCR-Latin 0-9 @[`{", "rapidocr-latin 0-9 @[`{"},
      {"\u00C9TAT", "\u00E9tat"},
      // Dotted capital I lower-cases to i and a combining dot above.
      {"\u0130STANBUL", "i\u0307stanbul"},
      // A capital sigma that ends a word becomes the final form.
      {"\u039F\u0394\u039F\u03A3 \u03A3\u039F", "\u03BF\u03B4\u03BF\u03C2 \u03C3\u03BF"},
      // Sharp s has no capital in the simple mapping and stays; the capital
      // sharp s lower-cases to it.
      {"Stra\u00DFE \u1E9E", "stra\u00DFe \u00DF"},
      // Cherokee capitals lower-case into their own block.
      {"\u13A0\u13A1 \u13F5", "\uAB70\uAB71 \u13FD"},
      // Characters beyond the basic plane (Deseret).
      {"\U00010400", "\U00010428"},
      // A byte that is not UTF-8 stays as it is.
      {"\u00C9\xFF\u00C9", "\u00E9\xFF\u00E9"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_lower(c.text), c.lower) << c.text;
}

TEST(Bidi, VisualLinesInLogicalOrder) {
  const struct {
    std::u32string visual;
    std::u32string logical;
    bool prefer_right_to_left;
  } cases[] = {
      // Left-to-right text is returned as it is.
      {U"Total (net) 3.5", U"Total (net) 3.5", true},
      // A Hebrew word and a number: the word turns round, the number not.
      {U"3.5 \u05D1\u05D0", U"\u05D0\u05D1 3.5", false},
      // Signs and separators read with their number.
      {U"-4.3 \u05D1\u05D0", U"\u05D0\u05D1 -4.3", false},
      {U"1,250.00% \u05D3\u05D2", U"\u05D2\u05D3 1,250.00%", false},
      // Brackets drawn in a right-to-left run are the mirror images of the
      // characters typed.
      {U"(12) \u05D1\u05D0", U"\u05D0\u05D1 (12)", false},
      // A Latin word inside right-to-left text keeps its order.
      {U"PDF file \u05D1\u05D0", U"\u05D0\u05D1 PDF file", true},
      {U"PDF file \u05D1\u05D0", U"PDF file \u05D0\u05D1", false},
      // A Hebrew word inside a left-to-right line.
      {U"see \u05D1\u05D0 here", U"see \u05D0\u05D1 here", true},
      // Arabic with Arabic-Indic digits.
      {U"\u0662\u0661 \u0645\u0627\u0644\u0633", U"\u0633\u0644\u0627\u0645 \u0662\u0661", false},
      // A character beyond the basic plane inside right-to-left text.
      {U"\U0001F600 \u05D1\u05D0", U"\u05D0\u05D1 \U0001F600", true},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(visual_to_logical(c.visual, {}, c.prefer_right_to_left) == c.logical)
        << c.visual.size();
  }
  // A bracket reported as its mirror image is turned back first.
  EXPECT_TRUE(visual_to_logical(U")12( \u05D1\u05D0", {true, false, false, true}, true) ==
              U"\u05D0\u05D1 (12)");
}

}  // namespace
}  // namespace vx
