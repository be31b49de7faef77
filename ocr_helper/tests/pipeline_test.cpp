// Pieces of the OCR pipeline that need no model: CTC decoding and the
// corrections of a read line, the text fixes, the dictionary, corner order
// and reading order.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "base/files.h"
#include "base/paths.h"
#include "ocr_helper/line_reading.h"
#include "ocr_helper/reading_order.h"
#include "ocr_helper/text_detector.h"
#include "ocr_helper/text_fixes.h"
#include "ocr_helper/text_recognizer.h"
#include "tests/support/test_support.h"

namespace vx::ocr {
namespace {

// Score rows that put `probability` on one class per step and share the
// rest among the other classes.
std::vector<float> one_hot(const std::vector<std::size_t>& best, std::size_t classes,
                           float probability) {
  std::vector<float> scores(best.size() * classes,
                            (1 - probability) / static_cast<float>(classes - 1));
  for (std::size_t t = 0; t < best.size(); ++t) scores[t * classes + best[t]] = probability;
  return scores;
}

TEST(TextFixes, ZerosAmongLowerCaseLettersAreLetters) {
  const struct {
    const char* read;
    const char* fixed;
  } cases[] = {
      {"do s0 now", "do so now"},
      {"c00l t0ol", "cool tool"},
      {"s0, then", "so, then"},
      {"INV-20931 1,250.75 2026", "INV-20931 1,250.75 2026"},  // real numbers
      {"v0.1 x10 0a1", "v0.1 x10 0a1"},                        // other digits
      {"A0 B00 0", "A0 B00 0"},                                // no lower case
      {"s000n", "s000n"},                                      // a zero between zeros
      {"  s0  ", "  so  "},                                    // spaces kept
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(fix_letter_zeros(c.read), c.fixed) << c.read;
}

// The k-th zero of the line takes the k-th letter given: the one the
// recognizer saw, or none where the zero was the letter beside it.
TEST(TextFixes, ZerosTakeTheLetterGiven) {
  const struct {
    const char* read;
    std::vector<std::string> letters;
    const char* fixed;
  } cases[] = {
      {"0ctober", {"O"}, "October"},
      {"0or", {""}, "or"},
      // Zeros left as figures count too: "2026" holds the first.
      {"2026 0ctober s0", {"o", "O", "o"}, "2026 October so"},
      {"t0 s0", {"O"}, "tO so"},  // no letter given: "o"
  };
  for (const auto& c : cases) EXPECT_EQ(fix_letter_zeros(c.read, c.letters), c.fixed) << c.read;
}

TEST(TextFixes, LettersLBesideFiguresAreOnes) {
  const struct {
    const char* read;
    const char* fixed;
  } cases[] = {
      {"INV-2093l 4,8l5 l2.5%", "INV-20931 4,815 12.5%"},
      {"l0 ll 3l", "10 ll 31"},            // "ll" has no figure
      {"all 3ld v2l l", "all 3ld v2l l"},  // other lower-case letters, or no figure
      {"Al2 l-l", "A12 l-l"},              // capitals do not stop it; no figure touched
  };
  for (const auto& c : cases) EXPECT_EQ(fix_figure_ones(c.read), c.fixed) << c.read;
}

TEST(TextFixes, LettersOBesideFiguresAreZeros) {
  const struct {
    const char* read;
    const char* fixed;
  } cases[] = {
      {"O.5 1o0 2O% 1O l0O", "0.5 100 20% 10 l00"},
      {"No.5 CO2 too Oslo lO", "No.5 CO2 too Oslo lO"},  // other letters, or no figure
      {"oO", "oO"},
  };
  for (const auto& c : cases) EXPECT_EQ(fix_figure_zeros(c.read), c.fixed) << c.read;
}

TEST(TextFixes, FullWidthFormsInLatinPrintAreAscii) {
  const struct {
    const char* read;
    const char* fixed;
  } cases[] = {
      {"note\uFF09 and \uFF08see", "note) and (see"},
      {"London\uFF1B Berlin\uFF1F", "London; Berlin?"},
      {"\uFF21\uFF42\uFF5E", "Ab~"},                              // letters and the last form
      {"\u4E2D\u6587\uFF08abc\uFF09", "\u4E2D\u6587\uFF08abc)"},  // beside Chinese: kept
      {"\u6587\uFF0C\u5B57", "\u6587\uFF0C\u5B57"},
      {"\uFF5F \u3002 \u00E9\uFF09", "\uFF5F \u3002 \u00E9\uFF09"},  // not full-width ASCII forms
      {"\xEF\xBC", "\xEF\xBC"},                                      // cut short
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(fix_full_width_forms(c.read), c.fixed) << c.read;
}

TEST(CtcDecode, MergesRepeatsAndDropsBlanks) {
  const std::vector<std::string> charset = {"a", "b", "\xC3\xA9", " "};
  // a a _ a b b " " b e e _  ->  "aab bé"
  const auto scores = one_hot({1, 1, 0, 1, 2, 2, 4, 2, 3, 3, 0}, 5, 0.9f);
  const Recognition result = ctc_greedy_decode(scores.data(), 11, 5, charset);
  EXPECT_EQ(result.text, "aab b\xC3\xA9");
  EXPECT_NEAR(result.confidence, 0.9, 1e-5);
}

TEST(CtcDecode, OnlyBlanksReadAsNothing) {
  const auto scores = one_hot({0, 0, 0}, 3, 0.99f);
  const Recognition result = ctc_greedy_decode(scores.data(), 3, 3, {"x", " "});
  EXPECT_EQ(result.text, "");
  EXPECT_EQ(result.confidence, 0.0f);
}

TEST(CtcDecode, RawScoresGiveSoftmaxConfidence) {
  // Two classes with logits 0 and ln 3: the second has probability 0.75.
  const float scores[] = {0.0f, std::log(3.0f)};
  const Recognition result = ctc_greedy_decode(scores, 1, 2, {"z"});
  EXPECT_EQ(result.text, "z");
  EXPECT_NEAR(result.confidence, 0.75, 1e-5);
}

// Score rows of `classes` classes, one per step, each putting the given
// probabilities on its classes and the rest on the blank.
std::vector<float> rows_of(const std::vector<std::vector<std::pair<std::size_t, float>>>& steps,
                           std::size_t classes) {
  std::vector<float> scores(steps.size() * classes, 0.0f);
  for (std::size_t t = 0; t < steps.size(); ++t) {
    float rest = 1;
    for (const auto& [c, probability] : steps[t]) {
      scores[t * classes + c] = probability;
      rest -= probability;
    }
    scores[t * classes] += rest;
  }
  return scores;
}

// A zero that stands for a letter is the letter of "o" and "O" that the
// recognizer scored higher; where that is the letter read at the next or
// the step before, the two were one glyph.
TEST(CtcDecode, LetterOfEachZero) {
  // Classes: 0 blank, 1 "0", 2 "o", 3 "O", 4 "r".
  const std::vector<std::string> charset = {"0", "o", "O", "r"};
  const std::vector<std::pair<std::size_t, float>> blank = {};
  const std::vector<std::pair<std::size_t, float>> zero_like_capital = {{1, 0.6f}, {3, 0.35f}};
  const std::vector<std::pair<std::size_t, float>> zero_like_small = {{1, 0.58f}, {2, 0.36f}};
  const std::vector<std::pair<std::size_t, float>> small_o = {{2, 0.9f}};
  const std::vector<std::pair<std::size_t, float>> r = {{4, 0.9f}};
  const struct {
    const char* what;
    std::vector<std::vector<std::pair<std::size_t, float>>> steps;
    const char* text;
    std::vector<std::string> letters;
  } cases[] = {
      {"a capital", {zero_like_capital, blank, r}, "0r", {"O"}},
      {"the next letter read twice", {zero_like_small, small_o, blank, r}, "0or", {""}},
      {"the letter before read twice", {small_o, zero_like_small, blank, r}, "o0r", {""}},
      {"two letters, a blank between", {zero_like_small, blank, small_o}, "0o", {"o"}},
      {"another letter next", {zero_like_capital, small_o}, "0o", {"O"}},
      {"no zero", {small_o, blank, r}, "or", {}},
  };
  for (const auto& c : cases) {
    const std::vector<float> scores = rows_of(c.steps, 5);
    std::vector<CharPlace> places;
    const Recognition read = ctc_greedy_decode(scores.data(), c.steps.size(), 5, charset, &places);
    ASSERT_EQ(read.text, c.text) << c.what;
    EXPECT_EQ(zero_letters(scores.data(), 5, charset, read.text, places), c.letters) << c.what;
  }
}

// A dotted letter read in doubt, with a stop next in the scores, is that
// stop where its lower mark stands low in the print's body, as a stop's
// does; a letter's stem reaching the top of the body keeps it a letter.
TEST(CtcDecode, StopsReadAsDottedLetters) {
  // Classes: 0 blank, 1 "n", 2 "i", 3 "j", 4 ";", 5 ":". "n" blocks at
  // steps 1-2 and 7-8 (8 pixels a step) from the top of the body (row 16)
  // to the baseline (row 36); the dotted glyph at step 5: a dot over a stem
  // or over a low mark.
  const std::vector<std::string> charset = {"n", "i", "j", ";", ":"};
  const struct {
    const char* what;
    bool stem;
    std::pair<std::size_t, float> letter, runner_up;
    const char* expected;
  } cases[] = {
      {"semicolon", false, {2, 0.5f}, {4, 0.3f}, "n;n"},
      {"colon", false, {2, 0.5f}, {5, 0.3f}, "n:n"},
      {"semicolon read as j", false, {3, 0.5f}, {4, 0.3f}, "n;n"},
      {"a letter's stem", true, {2, 0.5f}, {4, 0.3f}, "nin"},
      {"a confident letter", false, {2, 0.95f}, {4, 0.04f}, "nin"},
      {"no stop in the running", false, {2, 0.85f}, {4, 0.05f}, "nin"},
  };
  for (const auto& c : cases) {
    cv::Mat gray(48, 96, CV_8UC1, cv::Scalar(255));
    cv::rectangle(gray, cv::Rect(8, 16, 16, 21), cv::Scalar(0), cv::FILLED);
    cv::rectangle(gray, cv::Rect(56, 16, 16, 21), cv::Scalar(0), cv::FILLED);
    cv::rectangle(gray, cv::Rect(40, 8, 4, 4), cv::Scalar(0), cv::FILLED);
    cv::rectangle(gray, c.stem ? cv::Rect(40, 16, 4, 21) : cv::Rect(40, 26, 4, 13), cv::Scalar(0),
                  cv::FILLED);
    const std::vector<std::pair<std::size_t, float>> n = {{1, 0.95f}};
    const std::vector<float> scores =
        rows_of({{}, n, n, {}, {}, {c.letter, c.runner_up}, {}, n, n, {}, {}, {}}, 6);
    std::vector<CharPlace> places;
    const Recognition read = ctc_greedy_decode(scores.data(), 12, 6, charset, &places);
    EXPECT_EQ(read_stops_under_dots(read.text, places, scores.data(), 6, charset, gray, 8.0),
              c.expected)
        << c.what;
  }
}

// A dotted letter read once over two or three dotted stems ("sking" for
// "skiing") is read once a stem; stems without a dot, a stop's low mark
// under a dot, and stems beyond the letter's steps do not count.
TEST(CtcDecode, DottedLettersReadOnceEachStem) {
  // Steps of 8 pixels. "n" blocks at steps 1-2 and 10-11 from the top of
  // the body (row 16) to the baseline (row 36); the case's marks between.
  enum Mark { I, J, STEM, STOP };  // a dotted stem, descending, no dot, ";"
  const struct {
    const char* what;
    std::vector<std::pair<Mark, int>> marks;  // mark, left column
    const char* read;
    std::vector<CharPlace> places;  // of the characters after the first "n"
    const char* expected;
  } cases[] = {
      {"two stems, one letter read", {{I, 34}, {I, 46}}, "nin", {{4, 6}, {10, 11}}, "niin"},
      {"three stems", {{I, 32}, {I, 42}, {I, 52}}, "nin", {{4, 6}, {10, 11}}, "niiin"},
      {"one stem", {{I, 40}}, "nin", {{4, 6}, {10, 11}}, "nin"},
      {"two stems, two letters read",
       {{I, 34}, {I, 46}},
       "niin",
       {{4, 4}, {6, 6}, {10, 11}},
       "niin"},
      {"a descending stem is a j", {{I, 34}, {J, 46}}, "nin", {{4, 6}, {10, 11}}, "nijn"},
      {"a stem without a dot", {{I, 34}, {STEM, 46}}, "nin", {{4, 6}, {10, 11}}, "nin"},
      {"a stop's mark under its dot", {{I, 34}, {STOP, 46}}, "nin", {{4, 6}, {10, 11}}, "nin"},
      {"an l read over the middle of three",
       {{I, 34}, {I, 42}, {I, 50}},
       "nilin",
       {{4, 4}, {5, 5}, {6, 6}, {10, 11}},
       "niiin"},
      {"an l beside one dotted letter",
       {{I, 34}, {I, 42}},
       "niln",
       {{4, 4}, {5, 5}, {10, 11}},
       "niln"},
      {"a stem beyond the letter's steps", {{I, 34}, {I, 58}}, "nin", {{4, 4}, {10, 11}}, "nin"},
  };
  for (const auto& c : cases) {
    cv::Mat gray(48, 120, CV_8UC1, cv::Scalar(255));
    cv::rectangle(gray, cv::Rect(8, 16, 16, 21), cv::Scalar(0), cv::FILLED);
    cv::rectangle(gray, cv::Rect(80, 16, 16, 21), cv::Scalar(0), cv::FILLED);
    for (const auto& [mark, left] : c.marks) {
      if (mark != STEM) cv::rectangle(gray, cv::Rect(left, 8, 4, 4), cv::Scalar(0), cv::FILLED);
      const cv::Rect body = mark == J      ? cv::Rect(left, 16, 4, 28)
                            : mark == STOP ? cv::Rect(left, 26, 4, 13)
                                           : cv::Rect(left, 16, 4, 21);
      cv::rectangle(gray, body, cv::Scalar(0), cv::FILLED);
    }
    std::string text = c.read;
    std::vector<CharPlace> places = {{1, 2, false}};
    places.insert(places.end(), c.places.begin(), c.places.end());
    repeat_dotted_letters(text, places, gray, 8.0);
    EXPECT_EQ(text, c.expected) << c.what;
    EXPECT_EQ(places.size(), text.size()) << c.what;
    for (std::size_t i = 1; i < places.size(); ++i) {
      EXPECT_LE(places[i - 1].last, places[i].first) << c.what;
    }
  }
}

TEST(Dictionary, ReadsLinesWithEitherLineEnd) {
  vx::test::TempDir dir;
  write_file(dir / "dict.txt", "a\r\nb\n\xE4\xB8\xAD\n");
  EXPECT_EQ(read_dictionary(dir / "dict.txt"),
            (std::vector<std::string>{"a", "b", "\xE4\xB8\xAD"}));
  write_file(dir / "last.txt", "x\ny");
  EXPECT_EQ(read_dictionary(dir / "last.txt"), (std::vector<std::string>{"x", "y"}));
  write_file(dir / "empty.txt", "");
  EXPECT_THROW(
      {
        try {
          read_dictionary(dir / "empty.txt");
        } catch (const std::runtime_error& failure) {
          EXPECT_EQ(std::string(failure.what()),
                    "OCR dictionary is empty: " + path_text(dir / "empty.txt"));
          throw;
        }
      },
      std::runtime_error);
}

TEST(Corners, OrderedFromTopLeftClockwise) {
  const std::array<cv::Point2f, 4> shuffled = {cv::Point2f(110, 52), cv::Point2f(10, 40),
                                               cv::Point2f(12, 20), cv::Point2f(108, 31)};
  const auto ordered = order_corners(shuffled);
  EXPECT_EQ(ordered[0], cv::Point2f(12, 20));
  EXPECT_EQ(ordered[1], cv::Point2f(108, 31));
  EXPECT_EQ(ordered[2], cv::Point2f(110, 52));
  EXPECT_EQ(ordered[3], cv::Point2f(10, 40));
}

PlacedText piece(float left, float top, float right, float bottom, std::string text) {
  return PlacedText{left, top, right, bottom, std::move(text)};
}

TEST(ReadingOrder, GroupsPiecesIntoLinesTopToBottom) {
  const std::vector<std::string> lines = arrange_lines({
      piece(300, 102, 500, 122, "world"),  // right half of the second line, a little lower
      piece(10, 40, 200, 60, "Title"),
      piece(10, 100, 250, 120, "hello"),
      piece(10, 160, 90, 180, " "),  // nothing read: dropped
      piece(20, 200, 300, 220, "Last line"),
  });
  EXPECT_EQ(lines, (std::vector<std::string>{"Title", "hello world", "Last line"}));
}

TEST(ReadingOrder, SlantedLineStaysOneLine) {
  // Pieces of one line turned by a few degrees, each lower than the last,
  // with the next line below them.
  const std::vector<std::string> lines = arrange_lines({
      piece(10, 100, 200, 124, "one"),
      piece(210, 108, 400, 132, "two"),
      piece(410, 116, 600, 140, "three"),
      piece(10, 150, 200, 174, "next"),
  });
  EXPECT_EQ(lines, (std::vector<std::string>{"one two three", "next"}));
}

}  // namespace
}  // namespace vx::ocr

namespace vx::ocr {
namespace {

// Pieces of a page laid out as text: `rows` lines of `height` from `top`,
// one piece per line between `left` and `right`, named "<name> <row>".
std::vector<PlacedText> column(const std::string& name, float left, float right, float top,
                               int rows, float height = 20, float pitch = 30) {
  std::vector<PlacedText> pieces;
  for (int row = 0; row < rows; ++row) {
    const float y = top + static_cast<float>(row) * pitch;
    pieces.push_back(PlacedText{left, y, right - (row == rows - 1 ? 120.0f : 0.0f), y + height,
                                name + " " + std::to_string(row + 1)});
  }
  return pieces;
}

std::vector<std::string> names(const std::string& name, int rows) {
  std::vector<std::string> lines;
  for (int row = 1; row <= rows; ++row) lines.push_back(name + " " + std::to_string(row));
  return lines;
}

std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(ReadingOrder, ColumnsReadOneAfterTheOther) {
  // A heading across the page, two columns of aligned lines, a footer.
  std::vector<PlacedText> pieces = {PlacedText{40, 10, 900, 40, "Heading"}};
  for (auto part : {column("left", 40, 460, 60, 6), column("right", 490, 900, 60, 5),
                    std::vector<PlacedText>{PlacedText{40, 300, 700, 320, "Footer"}}}) {
    pieces.insert(pieces.end(), part.begin(), part.end());
  }
  EXPECT_EQ(arrange_lines(pieces),
            concat({{"Heading"}, names("left", 6), names("right", 5), {"Footer"}}));
}

TEST(ReadingOrder, ThreeColumnsAndAShortLeadIn) {
  // A short line over the first column only belongs to it; the right column
  // starts a line lower.
  std::vector<PlacedText> pieces = {PlacedText{40, 20, 150, 40, "Dear reader,"}};
  for (auto part :
       {column("a", 40, 320, 60, 5), column("b", 345, 620, 60, 5), column("c", 645, 920, 90, 4)}) {
    pieces.insert(pieces.end(), part.begin(), part.end());
  }
  EXPECT_EQ(arrange_lines(pieces),
            concat({{"Dear reader,"}, names("a", 5), names("b", 5), names("c", 4)}));
}

TEST(ReadingOrder, TableAndFormReadRowByRow) {
  // A wide description column beside narrow numbers: a table, not columns.
  std::vector<PlacedText> table;
  for (int row = 0; row < 4; ++row) {
    const float y = 50 + 30.0f * static_cast<float>(row);
    const std::string n = std::to_string(row + 1);
    table.push_back(PlacedText{40, y, 500, y + 20, "item " + n});
    table.push_back(PlacedText{560, y, 620, y + 20, "q" + n});
    table.push_back(PlacedText{700, y, 800, y + 20, "p" + n});
  }
  EXPECT_EQ(arrange_lines(table), (std::vector<std::string>{"item 1 q1 p1", "item 2 q2 p2",
                                                            "item 3 q3 p3", "item 4 q4 p4"}));
  // Labels and values of a form.
  std::vector<PlacedText> form;
  for (int row = 0; row < 3; ++row) {
    const float y = 50 + 30.0f * static_cast<float>(row);
    const std::string n = std::to_string(row + 1);
    form.push_back(PlacedText{40, y, 140, y + 20, "label" + n});
    form.push_back(PlacedText{400, y, 900, y + 20, "value" + n});
  }
  EXPECT_EQ(arrange_lines(form),
            (std::vector<std::string>{"label1 value1", "label2 value2", "label3 value3"}));
}

}  // namespace
}  // namespace vx::ocr

namespace vx::ocr {
namespace {

TEST(WordSpaces, PutBackWhereTheInkLeavesAWordGap) {
  // Three glyph-like blocks 30 pixels high: the first two 6 pixels apart (a
  // gap between letters), the third 34 pixels further (a word space).
  cv::Mat gray(48, 160, CV_8UC1, cv::Scalar(255));
  for (const int left : {10, 36, 90}) {
    cv::rectangle(gray, cv::Rect(left, 9, 20, 30), cv::Scalar(0), cv::FILLED);
  }
  // Steps of 8 pixels: the blocks are read at steps 1-3, 5-6 and 12-13.
  const std::vector<CharPlace> places = {{1, 2, false}, {5, 6, false}, {12, 13, false}};
  const struct {
    const char* read;
    const char* expected;
  } cases[] = {
      {"abc", "ab c"}, {"a,c", "a, c"}, {"ab,", "ab,"},  // no space before closing punctuation
      {"a(c", "a(c"},                                    // nor after an opening bracket
      {"a12", "a12"},                                    // nor between figures
      {"abb", "abb"},                                    // nor inside a doubled letter
  };
  for (const auto& c : cases) {
    EXPECT_EQ(restore_spaces(c.read, places, gray, 8.0), c.expected) << c.read;
  }
  // A space the recognizer read stays single.
  const std::vector<CharPlace> with_space = {
      {1, 2, false}, {5, 6, false}, {9, 9, true}, {12, 13, false}};
  EXPECT_EQ(restore_spaces("ab c", with_space, gray, 8.0), "ab c");
}

// Figures are parted by a blank as wide as most of the word spaces read on
// the same line ("4,815 12.5%"), not by the narrower blank beside a "1".
TEST(WordSpaces, FiguresPartedOnlyByAFullWordSpace) {
  // Blocks 20 pixels wide; after the first, a read space leaves a 34-pixel
  // blank, then blanks of 34 (a word space) and 26 (wide for letters, not
  // for figures).
  cv::Mat gray(48, 260, CV_8UC1, cv::Scalar(255));
  for (const int left : {10, 64, 118, 164}) {
    cv::rectangle(gray, cv::Rect(left, 9, 20, 30), cv::Scalar(0), cv::FILLED);
  }
  // Steps of 8 pixels: blocks at steps 1-3, 8-10, 15-17 and 20-22.
  const std::vector<CharPlace> places = {
      {1, 2, false}, {5, 5, true}, {8, 9, false}, {15, 16, false}, {20, 21, false}};
  const struct {
    const char* read;
    const char* expected;
  } cases[] = {
      {"a 123", "a 1 23"},   // 34 pixels part figures, 26 do not
      {"a bcd", "a b c d"},  // letters part at 0.7 of the read space (24 pixels)
      {"a 1c2", "a 1 c 2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(restore_spaces(c.read, places, gray, 8.0), c.expected) << c.read;
  }
}

// A speck or a small blob of grain inside a word gap leaves it a word gap;
// a stop on the baseline, a stroke or a larger mark does not.
TEST(WordSpaces, SpecksOfGrainDoNotCloseAGap) {
  // Blocks 30 pixels high at 10, 64 and 120: after the read space (34
  // pixels), a 36-pixel gap with something at its middle.
  const std::vector<CharPlace> places = {
      {1, 2, false}, {5, 5, true}, {8, 9, false}, {15, 16, false}};
  const auto page = [](const cv::Rect& inside) {
    cv::Mat gray(48, 200, CV_8UC1, cv::Scalar(255));
    for (const int left : {10, 64, 120}) {
      cv::rectangle(gray, cv::Rect(left, 9, 20, 30), cv::Scalar(0), cv::FILLED);
    }
    cv::rectangle(gray, inside, cv::Scalar(0), cv::FILLED);
    return gray;
  };
  const struct {
    const char* what;
    cv::Rect mark;
    const char* expected;
  } cases[] = {
      {"speck", {100, 20, 3, 3}, "a b c"},
      // As dark across as a stop, but off the baseline (row 38).
      {"blob above the baseline", {99, 18, 5, 5}, "a b c"},
      {"blob below the baseline", {99, 42, 5, 5}, "a b c"},
      {"stop on the baseline", {100, 34, 4, 5}, "a bc"},
      {"stroke", {100, 9, 3, 30}, "a bc"},
      {"mark larger than grain", {98, 18, 8, 8}, "a bc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(restore_spaces("a bc", places, page(c.mark), 8.0), c.expected) << c.what;
  }
}

// A letter read twice next to a word gap the recognizer did not read: the
// space goes where the blank parts the ink, after both letters or between
// them.
TEST(WordSpaces, SpaceNextToADoubledLetter) {
  // Blocks 30 pixels high, steps of 8 pixels: "x" at 10, a read space, "a"
  // at 64, then the case's blocks; "x", the space and "a" are read at steps
  // 1-2, 5 and 8-9.
  const struct {
    const char* what;
    std::vector<std::pair<int, int>> blocks;  // left, width
    std::vector<CharPlace> places;            // of the characters after "x a"
    const char* read;
    const char* expected;
  } cases[] = {
      // Two narrow "l" at 88 and 96, a 34-pixel gap, "t" at 134; the second
      // "l" is placed at step 15, inside the gap.
      {"the second placed late, over the gap",
       {{88, 4}, {96, 4}, {134, 20}},
       {{11, 11, false}, {15, 15, false}, {17, 18, false}},
       "x allt",
       "x all t"},
      // "r" at 88, a 34-pixel gap, "r" at 134 and "e" at 150: each "r" is
      // read over its own ink.
      {"the gap between them",
       {{88, 12}, {134, 12}, {150, 20}},
       {{11, 11, false}, {17, 17, false}, {19, 20, false}},
       "x arre",
       "x ar re"},
      // Two "s" that touch (a scan's blurred print), a 34-pixel gap, "t".
      {"touching letters before the gap",
       {{88, 10}, {98, 10}, {142, 20}},
       {{11, 11, false}, {12, 12, false}, {18, 19, false}},
       "x asst",
       "x ass t"},
  };
  for (const auto& c : cases) {
    cv::Mat gray(48, 200, CV_8UC1, cv::Scalar(255));
    std::vector<std::pair<int, int>> blocks = {{10, 20}, {64, 20}};
    blocks.insert(blocks.end(), c.blocks.begin(), c.blocks.end());
    for (const auto& [left, width] : blocks) {
      cv::rectangle(gray, cv::Rect(left, 9, width, 30), cv::Scalar(0), cv::FILLED);
    }
    std::vector<CharPlace> places = {{1, 2, false}, {5, 5, true}, {8, 9, false}};
    places.insert(places.end(), c.places.begin(), c.places.end());
    EXPECT_EQ(restore_spaces(c.read, places, gray, 8.0), c.expected) << c.what;
  }
}

// The recognizer may place the first letter of a line early or its last
// letter late, over the crop's margin: that blank is no word space.
TEST(WordSpaces, MarginsAreNotWordSpaces) {
  // Two blocks 30 pixels high, 6 pixels apart (a gap between letters).
  const struct {
    const char* what;
    int left;                       // of the first block
    std::vector<CharPlace> places;  // steps of 8 pixels
  } cases[] = {
      // Blocks at 10 and 36; the second read up to step 8, 12 pixels past it.
      {"last letter placed late", 10, {{1, 2, false}, {6, 8, false}}},
      // Blocks at 20 and 46; the first read from step 0, 16 pixels before it.
      {"first letter placed early", 20, {{0, 1, false}, {6, 7, false}}},
  };
  for (const auto& c : cases) {
    cv::Mat gray(48, 100, CV_8UC1, cv::Scalar(255));
    for (const int left : {c.left, c.left + 26}) {
      cv::rectangle(gray, cv::Rect(left, 9, 20, 30), cv::Scalar(0), cv::FILLED);
    }
    EXPECT_EQ(restore_spaces("ab", c.places, gray, 8.0), "ab") << c.what;
  }
}

// A stop read in a word gap where no stop stands on the baseline is grain
// read as a stop: it becomes the space. A stop on the baseline stays.
TEST(WordSpaces, StopsReadFromGrainAreSpaces) {
  // Blocks 30 pixels high (baseline at row 38) at 10, 64 and 120; after the
  // read space, a stop is read at step 12, in the 36-pixel gap.
  const std::vector<CharPlace> places = {
      {1, 2, false}, {5, 5, true}, {8, 9, false}, {12, 12, false}, {15, 16, false}};
  const auto page = [](std::optional<cv::Rect> mark) {
    cv::Mat gray(48, 200, CV_8UC1, cv::Scalar(255));
    for (const int left : {10, 64, 120}) {
      cv::rectangle(gray, cv::Rect(left, 9, 20, 30), cv::Scalar(0), cv::FILLED);
    }
    if (mark) cv::rectangle(gray, *mark, cv::Scalar(0), cv::FILLED);
    return gray;
  };
  const struct {
    const char* what;
    std::optional<cv::Rect> mark;
    const char* read;
    const char* expected;
  } cases[] = {
      {"grain above the baseline", cv::Rect(98, 18, 5, 5), "a b.c", "a b c"},
      {"nothing there", std::nullopt, "a b.c", "a b c"},
      {"before a figure", cv::Rect(98, 18, 5, 5), "a b.4", "a b 4"},
      {"a stop on the baseline", cv::Rect(98, 34, 4, 5), "a b.c", "a b.c"},
      {"after a figure", std::nullopt, "a 1.5", "a 1.5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(restore_spaces(c.read, places, page(c.mark), 8.0), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace vx::ocr
