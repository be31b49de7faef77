// The built helper on PDFs made here: a clean page, a scan-like page, a
// blank page, a page among several, and every refusal with its message.
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <sstream>

#include "base/files.h"
#include "base/json.h"
#include "base/paths.h"
#include "ocr_helper/page_render.h"
#include "ocr_helper/tests/ocr_fixtures.h"

namespace vx::ocr::test {
namespace {

using vx::test::FixtureOptions;
using vx::test::FixturePage;
using vx::test::TempDir;
using vx::test::write_pdf;

// The clean-page test and the turned-page tests both compare against these lines, so a change here
// moves both. Besides letters they hold digits, commas and points inside numbers, a percent sign,
// a hyphen and brackets.
const std::vector<std::string> CLEAN_LINES = {
    "Quarterly report for the northern region",
    "Revenue grew by 12 percent to 4,815 units.",
    "Orders shipped within two days: 97.5%",
    "Contact the sales office before 30 June 2026.",
    "Invoice INV-20931 remains open (balance 1,250.75)",
};

// Stream extraction splits at whitespace, so a run of spaces counts as one break and spaces at
// either end count for nothing: "a  b " gives 2 and an empty line gives 0. A lost space lowers the
// count and a space inside a word raises it, but a doubled space goes unnoticed.
std::size_t word_count(const std::string& line) {
  std::istringstream words(line);
  return static_cast<std::size_t>(std::distance(std::istream_iterator<std::string>(words),
                                                std::istream_iterator<std::string>()));
}

// Every line gets its newline, the last one too, so line breaks are part of what the accuracy
// checks compare. No lines give an empty string.
std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// Every test here runs the helper as a separate process and judges it by its exit status, its two
// output streams and the text file it writes. Tests that expect a success go through read_ok; the
// refusals call run_helper themselves, because read_ok would report their failure as an error.
class HelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps googletest from running the test body. The two derived fixtures
    // inherit this, so without the models even the refusals that have nothing to do with a model,
    // such as a missing PDF, are skipped.
    if (!models_present()) {
      GTEST_SKIP() << "The PP-OCR test models are not in " << models_dir()
                   << "; scripts/setup fetches them.";
    }
  }

  // Runs the helper on one page and checks the parts of a success that do
  // not depend on the page: status, silence on standard error, one JSON
  // object whose lineCount matches the lines written.
  Json read_ok(const fs::path& pdf, int page, std::vector<std::string>& lines) {
    // The name follows the page number, and BlankPageGivesEmptyText relies on it when it opens
    // page-1.txt itself. Two calls for the same page within one test write to the same path.
    const fs::path output = dir / ("page-" + std::to_string(page) + ".txt");
    const ProcessResult run = run_helper(helper_args(pdf, page, output));
    // The checks are EXPECT and not ASSERT because ASSERT needs a function returning void. After a
    // failure this function therefore carries on, and callers must check the number of lines
    // themselves before they index into them.
    EXPECT_TRUE(run.succeeded()) << run.err;
    EXPECT_EQ(run.err, "");
    Json json;
    EXPECT_NO_THROW(json = parse_json(run.out)) << run.out;
    EXPECT_TRUE(json.is_object());
    EXPECT_TRUE(fs::exists(output));
    // Without the file, lines keeps whatever the caller passed in, so callers hand over an empty
    // vector.
    if (fs::exists(output)) lines = file_lines(output);
    // The defaults are values a good run cannot have: a size is never -1, and pages count from 1.
    // A missing lineCount therefore fails even on a blank page, where a default of 0 would match
    // the empty file.
    EXPECT_EQ(json.value("lineCount", -1), static_cast<int>(lines.size()));
    EXPECT_EQ(json.value("page", 0), page);
    return json;
  }

  // Googletest builds a new fixture object for each test, so every test has a TempDir of its own
  // and can use fixed names such as scan.pdf.
  TempDir dir;
};

TEST_F(HelperTest, ReadsCleanPageLineByLine) {
  const fs::path pdf = dir / "clean.pdf";
  write_pdf(pdf, {text_lines_page(CLEAN_LINES, 420, 200, 12)});
  std::vector<std::string> lines;
  const Json json = read_ok(pdf, 1, lines);
  EXPECT_EQ(json["pageCount"], 1);
  // Width and height are the page's own size in PDF units, the same 420 and 200 given to
  // text_lines_page above, not the pixel size of the rendering.
  EXPECT_EQ(json["width"], 420.0);
  EXPECT_EQ(json["height"], 200.0);
  EXPECT_GT(json["meanConfidence"].get<double>(), 0.8);
  // Only the presence of a number is checked for each timing, since the values change from run to
  // run.
  for (const char* key : {"load", "render", "detect", "recognize", "total"}) {
    EXPECT_TRUE(json["seconds"][key].is_number()) << key;
  }
  // This has to be an ASSERT: the loop below uses the index of a line read to pick the expected
  // one, and an extra line would run past the end of CLEAN_LINES.
  ASSERT_EQ(lines.size(), CLEAN_LINES.size()) << joined(lines);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The first line has 40 characters, so one lost space is one character in 40 and would pass
    // the 0.9 limit with ease. That is why the number of words is compared separately and must
    // match exactly.
    EXPECT_GE(character_accuracy(CLEAN_LINES[i], lines[i]), 0.9)
        << "line " << i + 1 << ": " << lines[i];
    // Word spaces are kept, not run together.
    EXPECT_EQ(word_count(lines[i]), word_count(CLEAN_LINES[i]))
        << "line " << i + 1 << ": " << lines[i];
  }
  // Over the whole text one character weighs far less than within a line, 1 in 218 with the
  // newlines counted against 1 in 40 for the first line, so the limit here can be stricter than
  // the one in the loop.
  EXPECT_GE(character_accuracy(joined(CLEAN_LINES), joined(lines)), 0.98) << joined(lines);
}

TEST_F(HelperTest, ReadsNoisySlantedScan) {
  const std::vector<std::string> text = {
      "Delivery note for order 5521",
      "Twelve boxes of printer paper",
      "Received in good condition",
  };
  const fs::path source = dir / "source.pdf";
  write_pdf(source, {text_lines_page(text, 360, 160, 14)});
  // Scanned at about 100 pixels per inch, turned by 1.5 degrees, grainy.
  const RenderedPage rendered = render_page(source, 1, 1.4, 2000);
  const fs::path scan = dir / "scan.pdf";
  // The scan's page gets the size of the source page, 360 by 160. At 1.4 pixels per point the
  // rendering is about 504 by 224 pixels, so print on the scan keeps its size in points and the
  // density is 1.4 x 72, about 100 pixels per inch. A different page size here would change the
  // density the helper meets.
  write_image_pdf(scan, degrade_like_scan(rendered.image, 1.5), 360, 160);

  std::vector<std::string> lines;
  read_ok(scan, 1, lines);
  ASSERT_EQ(lines.size(), text.size()) << joined(lines);
  // The limit is lower than the 0.98 asked of the clean page, and words are not counted, but the
  // ASSERT above still demands one output line for each printed line.
  EXPECT_GE(character_accuracy(joined(text), joined(lines)), 0.9) << joined(lines);
}

// Content showing `lines` in Helvetica at `size` from the baseline (x, y)
// down, `leading` apart, in the fill colour `colour` (PDF operators).
std::string text_block(const std::vector<std::string>& lines, double size, double leading, double x,
                       double y, const std::string& colour = "0 g") {
  // The colour operator comes first, so each block sets its own fill and blocks can be joined in
  // any order without one inheriting the colour of another. TL sets the distance that T* moves
  // down. std::to_string writes plain decimals such as 11.000000, never an exponent, which PDF
  // numbers do not allow.
  std::string content = colour + " BT /F1 " + std::to_string(size) + " Tf " + std::to_string(x) +
                        " " + std::to_string(y) + " Td " + std::to_string(leading) + " TL\n";
  // The text goes between the brackets unescaped, so a line must not hold a backslash or an
  // unpaired bracket, which would alter or end the PDF string. T* follows every line: from y = 210
  // with a leading of 16 the baselines are 210, 194, 178, 162 and 146.
  for (const std::string& line : lines) content += "(" + line + ") Tj T*\n";
  return content + "ET\n";
}

// Both columns have five lines and are set with the same size, leading and starting height, so
// each left line has a right line on the same baseline. Lines of similar length keep each column
// looking like running text and not like cells of a table.
const std::vector<std::string> LEFT_COLUMN = {
    "The weather station on the hill",    "records the wind and the rain",
    "every ten minutes, day and night,",  "and sends its readings to the",
    "school on the first of each month.",
};
const std::vector<std::string> RIGHT_COLUMN = {
    "Tomatoes grow best in a sunny,",   "sheltered corner of the garden",
    "where the soil stays warm. Water", "them in the morning and pick the",
    "fruit as soon as it turns red.",
};

TEST_F(HelperTest, ReadsTwoColumnsColumnByColumn) {
  // A heading across the page over two columns whose lines stand level.
  const std::string heading = "Village newsletter for the month of May";
  FixturePage page;
  page.media_box = std::array<double, 4>{0, 0, 612, 300};
  // The heading stands at y = 250, above both columns, which start at 210. The left one begins at
  // x = 36 and the right one at x = 320; the empty strip between them is the only thing that tells
  // a reader to finish the left column before turning to the right.
  page.content = text_block({heading}, 16, 20, 36, 250) + text_block(LEFT_COLUMN, 11, 16, 36, 210) +
                 text_block(RIGHT_COLUMN, 11, 16, 320, 210);
  const fs::path pdf = dir / "columns.pdf";
  write_pdf(pdf, {page});
  std::vector<std::string> lines;
  read_ok(pdf, 1, lines);
  std::vector<std::string> expected = {heading};
  expected.insert(expected.end(), LEFT_COLUMN.begin(), LEFT_COLUMN.end());
  expected.insert(expected.end(), RIGHT_COLUMN.begin(), RIGHT_COLUMN.end());
  // Column by column the page has 1 + 5 + 5 = 11 lines. Read row by row, each left line would
  // merge with its right neighbour and leave 6, so the count alone tells the two orders apart. It
  // also guards the indexing into expected below.
  ASSERT_EQ(lines.size(), expected.size()) << joined(lines);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_GE(character_accuracy(expected[i], lines[i]), 0.9)
        << "line " << i + 1 << ": " << lines[i];
  }
}

const std::vector<std::string> SMALL_PRINT = {
    "The library will change its opening hours from the first of March.",
    "On weekdays the doors open at nine and close at half past seven.",
    "Books borrowed before the change may be returned on any day.",
    "Members who have questions can call the front desk after ten.",
    "The reading room on the upper floor stays closed for repairs.",
    "A new catalogue of the local history collection is now online.",
};

TEST_F(HelperTest, ReadsSmallPrintScannedAt200Dpi) {
  // 9-point print rasterised at 200 dpi, turned by a degree, grainy: the
  // page is one image.
  const fs::path source = dir / "source.pdf";
  write_pdf(source, {text_lines_page(SMALL_PRINT, 460, 160, 9)});
  // At 200 / 72, about 2.78 pixels per point, the 460 by 160 page becomes roughly 1278 by 444
  // pixels and a 9-point type size spans about 25 pixels.
  const RenderedPage rendered = render_page(source, 1, 200.0 / 72.0, 4000);
  const fs::path scan = dir / "scan.pdf";
  write_image_pdf(scan, degrade_like_scan(rendered.image, 1.0), 460, 160);

  std::vector<std::string> lines;
  read_ok(scan, 1, lines);
  // Nothing below indexes into lines, so a wrong count does not stop the test and the two accuracy
  // figures are still reported with it.
  EXPECT_EQ(lines.size(), SMALL_PRINT.size()) << joined(lines);
  EXPECT_GE(character_accuracy(joined(SMALL_PRINT), joined(lines)), 0.97) << joined(lines);
  // One wrong letter spoils a whole word, so the share of correct words falls faster than the
  // share of correct characters. The limit for words is lower for that reason.
  EXPECT_GE(word_accuracy(joined(SMALL_PRINT), joined(lines)), 0.85) << joined(lines);
}

TEST_F(HelperTest, ReadsColouredBackground) {
  // An invoice block: dark blue print on a saturated tint, and a darker
  // band behind part of it.
  const std::vector<std::string> text = {
      "Invoice 2291 for garden tools",
      "14 Canal Wharf, Leeds LS11 5QR",
      "Total due by 30 June: 1,250.75",
  };
  FixturePage page;
  page.media_box = std::array<double, 4>{0, 0, 400, 150};
  // PDF paints in order, so the tint and the band must come before the text or they would cover
  // it. The band reaches from y = 50 to 80. With baselines at 110, 88 and 66 only the third line
  // lies on it, so the helper has to read print on two different backgrounds in one picture.
  page.content = "0.98 0.80 0.45 rg 0 0 400 150 re f\n0.85 0.62 0.35 rg 20 50 360 30 re f\n" +
                 text_block(text, 13, 22, 30, 110, "0.15 0.20 0.45 rg");
  const fs::path pdf = dir / "colour.pdf";
  write_pdf(pdf, {page});
  std::vector<std::string> lines;
  read_ok(pdf, 1, lines);
  ASSERT_EQ(lines.size(), text.size()) << joined(lines);
  EXPECT_GE(character_accuracy(joined(text), joined(lines)), 0.98) << joined(lines);
  EXPECT_GE(word_accuracy(joined(text), joined(lines)), 0.9) << joined(lines);
}

TEST_F(HelperTest, KeepsEveryWordSpace) {
  // Words the recognizer tends to run together, doubled letters among them.
  const std::vector<std::string> text = {
      "If you replace the filter, all will run well.",
      "Walk up the hill and turn off at the mill.",
      "It is a small shop that sells good tea and coffee.",
      "We will call you when the parcel arrives.",
      "The ball fell off the wall into the pool.",
  };
  const fs::path pdf = dir / "spaces.pdf";
  write_pdf(pdf, {text_lines_page(text, 420, 180, 12)});
  std::vector<std::string> lines;
  read_ok(pdf, 1, lines);
  ASSERT_EQ(lines.size(), text.size()) << joined(lines);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Every space where it belongs and none inside a word.
    EXPECT_EQ(word_count(lines[i]), word_count(text[i])) << lines[i];
    // The limit is taken line by line, so mistakes cannot be averaged away over the page. In the
    // first line, nine words long, one wrong word leaves 8 of 9 right, or 0.89, which passes; two
    // leave 0.78, which does not.
    EXPECT_GE(word_accuracy(text[i], lines[i]), 0.8) << lines[i];
  }
}

TEST_F(HelperTest, ReadsTypewriterPrintExactly) {
  // A typewriter face's semicolon looks like an "i", its "O" like a zero.
  const std::vector<std::string> text = {
      "are account London; page London; 27 an clause 2025 note) June to",
      "2026 October by Berlin? note) they 12.5% 2026 one we not it page",
      "quarter 4,815 Paris: or were the total at Madrid! by 365 his",
  };
  const fs::path pdf = dir / "courier.pdf";
  // The font argument "F3" selects the typewriter face; the tests that leave it out use the
  // default of text_lines_page.
  write_pdf(pdf, {text_lines_page(text, 480, 120, 10, "F3")});
  std::vector<std::string> lines;
  read_ok(pdf, 1, lines);
  // Comparing the vectors whole checks the number of lines, their order and every character and
  // space at once, with no allowance for error.
  EXPECT_EQ(lines, text);
}

TEST_F(HelperTest, ReadsDottedLettersInARow) {
  // Two or three "i" in a row are narrower than the recognizer's steps.
  const std::vector<std::string> text = {
      "Clause 4(ii) and (iii) apply; see (vii) and (viii) below.",
      "The skiing trip to Hawaii was in section iii. of the report.",
  };
  // Each font gets a PDF of its own, while both runs ask for page 1 and so write the same
  // page-1.txt. The vector lines is declared inside the loop and starts empty for each font.
  for (const char* font : {"F1", "F2"}) {
    const fs::path pdf = dir / (std::string(font) + "-dotted.pdf");
    write_pdf(pdf, {text_lines_page(text, 420, 100, 9, font)});
    std::vector<std::string> lines;
    read_ok(pdf, 1, lines);
    // Read one letter for each pair or three, four or five words of the 21
    // are wrong.
    EXPECT_GE(word_accuracy(joined(text), joined(lines)), 0.9) << font << ": " << joined(lines);
  }
}

// The name becomes the last part of the test's name, so it must be unique among the cases and made
// of letters and digits only.
struct TurnedCase {
  const char* name;
  int degrees;  // the content turned counterclockwise by this much
};

class HelperTurnedTest : public HelperTest, public ::testing::WithParamInterface<TurnedCase> {};

TEST_P(HelperTurnedTest, ReadsTurnedPageUpright) {
  // The clean lines, turned on the page as a scan fed in the wrong way.
  const double width = 420, height = 200;
  const int degrees = GetParam().degrees;
  // A quarter turn either way swaps the page's sides, a half turn does not: 90 and 270 leave a
  // remainder of 90 when divided by 180, and 180 leaves 0.
  const bool sideways = degrees % 180 != 0;
  FixturePage page = text_lines_page(CLEAN_LINES, width, height, 12);
  // A PDF matrix a b c d e f sends (x, y) to (ax + cy + e, bx + dy + f). The last two numbers move
  // the turned content back onto the page: for 90 degrees (x, y) becomes (200 - y, x), so the
  // corner (420, 200) lands at (0, 420). The figures 420 and 200 are the width and height above
  // written out, and must change with them.
  const std::string turn = degrees == 180  ? "-1 0 0 -1 420 200"
                           : degrees == 90 ? "0 1 -1 0 200 0"
                                           : "0 -1 1 0 0 420";
  // The cm operator acts only on what follows it, so it stands before the page's content; q and Q
  // keep the turn from outlasting it.
  page.content = "q " + turn + " cm\n" + page.content + "Q\n";
  // For a quarter turn the media box becomes 200 by 420. With the old box, everything turned to a
  // height above 200 would fall outside the page.
  page.media_box =
      std::array<double, 4>{0, 0, sideways ? height : width, sideways ? width : height};
  const fs::path pdf = dir / "turned.pdf";
  write_pdf(pdf, {page});
  std::vector<std::string> lines;
  read_ok(pdf, 1, lines);
  // Text read without turning the page back would give wrong lines or a wrong number of them.
  // Joining the lines before comparing also checks their order, which a half turn reverses.
  ASSERT_EQ(lines.size(), CLEAN_LINES.size()) << joined(lines);
  EXPECT_GE(character_accuracy(joined(CLEAN_LINES), joined(lines)), 0.97) << joined(lines);
}

INSTANTIATE_TEST_SUITE_P(Orientations, HelperTurnedTest,
                         ::testing::Values(TurnedCase{"UpsideDown", 180},
                                           TurnedCase{"Sideways90", 90},
                                           TurnedCase{"Sideways270", 270}),
                         [](const ::testing::TestParamInfo<TurnedCase>& test) {
                           // Googletest appends this to the test's name, as in
                           // ReadsTurnedPageUpright/Sideways90, so a single orientation can be
                           // chosen with a filter.
                           return std::string(test.param.name);
                         });

TEST_F(HelperTest, BlankPageGivesEmptyText) {
  const fs::path pdf = dir / "blank.pdf";
  FixturePage blank;
  blank.content = "";
  blank.media_box = std::array<double, 4>{0, 0, 300, 200};
  write_pdf(pdf, {blank});
  std::vector<std::string> lines;
  const Json json = read_ok(pdf, 1, lines);
  EXPECT_EQ(json["lineCount"], 0);
  // A page without text still produces its file, and the file has no bytes at all, not even a
  // newline. read_ok has already checked that it exists.
  EXPECT_EQ(read_file(dir / "page-1.txt"), "");
}

TEST_F(HelperTest, ReadsTheRequestedPageOfSeveral) {
  const fs::path pdf = dir / "three.pdf";
  write_pdf(pdf, {text_lines_page({"First page only"}, 300, 100, 14),
                  text_lines_page({"Second page text"}, 300, 100, 14),
                  text_lines_page({"Third page words"}, 300, 100, 14)});
  std::vector<std::string> lines;
  // The middle page is asked for so that counting from the wrong end of one shows either way:
  // taken as an index from 0, the number 2 would give the third page, and one less than it should
  // be would give the first.
  const Json json = read_ok(pdf, 2, lines);
  // pageCount is the number of pages in the PDF, not the number read.
  EXPECT_EQ(json["pageCount"], 3);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_GE(character_accuracy("Second page text", lines[0]), 0.9) << lines[0];
}

// Every refusal: status 1 (2 for a malformed command line), one message on
// standard error, nothing on standard output, and no page text file.
struct FailureCase {
  // Also the suffix of the test's name, so it may hold only letters and digits and must differ
  // from case to case.
  std::string name;
  // Changes the arguments of a good run; returns the expected message.
  std::function<std::string(std::vector<std::string>& args, const fs::path& dir)> make;
  // The cases are built by position, and both trailing fields have defaults, so most cases stop
  // after make. A case that needs another match has to write out the status before it, as in "1,
  // FailureCase::Match::Start".
  int status = 1;
  // Whole: the message exactly; Start: the message begins so and goes on with
  // a library's own words on one line; Within: the text appears in it.
  enum class Match { Whole, Start, Within } match = Match::Whole;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const FailureCase& failure, std::ostream* out) { *out << failure.name; }

// Returns a reference to the value after the flag, so assigning to the result edits args in place.
// The flag must be present and followed by a value, because the search result is not checked.
std::string& option(std::vector<std::string>& args, const std::string& flag) {
  const auto it = std::find(args.begin(), args.end(), flag);
  return *(it + 1);
}

class HelperFailureTest : public HelperTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(HelperFailureTest, RefusesWithMessage) {
  const fs::path pdf = dir / "one.pdf";
  write_pdf(pdf, {text_lines_page({"Some text"}, 200, 100, 12)});
  const fs::path output = dir / "out.txt";
  std::vector<std::string> args = helper_args(pdf, 1, output);
  // The change is made after one.pdf exists and the arguments of a good run are complete, and
  // before the helper starts. A case can therefore write further files into the folder, and the
  // paths in its message match those the helper is given.
  const std::string expected = GetParam().make(args, dir.path());
  const ProcessResult run = run_helper(args);
  // The exit status is compared only once the process is known to have exited.
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.exit_code, GetParam().status) << run.err;
  EXPECT_EQ(run.out, "");
  switch (GetParam().match) {
    case FailureCase::Match::Whole:
      EXPECT_EQ(run.err, expected);
      break;
    case FailureCase::Match::Start:
      // A search that may start no later than position 0 succeeds only there, so this tests for a
      // prefix without scanning the rest of the message.
      EXPECT_EQ(run.err.rfind(expected, 0), 0u) << run.err;
      // Exactly one newline means that the library's words were kept on the same line as the
      // helper's own.
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
      break;
    case FailureCase::Match::Within:
      EXPECT_NE(run.err.find(expected), std::string::npos) << run.err;
      break;
  }
  // This looks for the out.txt named in the original arguments, whatever the case changed
  // afterwards.
  EXPECT_FALSE(fs::exists(output));
}

INSTANTIATE_TEST_SUITE_P(Cases, HelperFailureTest,
                         ::testing::Values(FailureCase{"MissingInput",
                                                       [](auto& args, const fs::path& dir) {
                                                         // The first argument is the input PDF and has no
                                                         // flag, so it is replaced by position. The argument
                                                         // is the plain path string, while the message shows
                                                         // the path as path_text writes it.
                                                         args[0] = (dir / "absent.pdf").string();
                                                         return "Input PDF not found: " +
                                                                path_text(dir / "absent.pdf") +
                                                                "\n";
                                                       }},
                                           FailureCase{"PageOutOfRange",
                                                       [](auto& args, const fs::path& dir) {
                                                         // one.pdf has a single page, so 2 is the first
                                                         // number past the end.
                                                         option(args, "--page") = "2";
                                                         return "Page 2 is out of range: " +
                                                                path_text(dir / "one.pdf") +
                                                                " has 1 page(s)\n";
                                                       }},
                                           FailureCase{"PageZero",
                                                       [](auto& args, const fs::path&) {
                                                         option(args, "--page") = "0";
                                                         return std::string(
                                                             "Page number must be 1 or more: 0\n");
                                                       }},
                                           FailureCase{"NeedsPassword",
                                                       [](auto& args, const fs::path& dir) {
                                                         // A user password is the one needed to open a PDF,
                                                         // and the arguments carry none. The file is
                                                         // otherwise a good one-page PDF, which leaves the
                                                         // password as the only reason to refuse.
                                                         FixtureOptions options;
                                                         options.encrypt = true;
                                                         options.user_password = "secret";
                                                         write_pdf(dir / "locked.pdf",
                                                                   {text_lines_page({"Hidden"}, 200,
                                                                                    100, 12)},
                                                                   options);
                                                         args[0] = (dir / "locked.pdf").string();
                                                         return "The PDF needs a password: " +
                                                                path_text(dir / "locked.pdf") +
                                                                "\n";
                                                       }},
                                           FailureCase{"MissingDetector",
                                                       [](auto& args, const fs::path& dir) {
                                                         option(args, "--det-model") =
                                                             (dir / "none.onnx").string();
                                                         return "OCR detector model not found: " +
                                                                path_text(dir / "none.onnx") + "\n";
                                                       }},
                                           FailureCase{"MissingRecognizer",
                                                       [](auto& args, const fs::path& dir) {
                                                         // The detector stays the good one, so the recognizer
                                                         // is the first thing that can fail.
                                                         option(args, "--rec-model") =
                                                             (dir / "none.onnx").string();
                                                         return "OCR recognizer model not found: " +
                                                                path_text(dir / "none.onnx") + "\n";
                                                       }},
                                           // The models load while the page renders: the first
                                           // failing step still decides the message.
                                           FailureCase{"PageBeforeModels",
                                                       [](auto& args, const fs::path& dir) {
                                                         // Three things are wrong at once, and the message
                                                         // must be about the page alone. Whole matching also
                                                         // fails if a model error is printed after it.
                                                         option(args, "--page") = "2";
                                                         option(args, "--det-model") =
                                                             (dir / "none.onnx").string();
                                                         option(args, "--rec-model") =
                                                             (dir / "none.onnx").string();
                                                         return "Page 2 is out of range: " +
                                                                path_text(dir / "one.pdf") +
                                                                " has 1 page(s)\n";
                                                       }},
                                           FailureCase{"DetectorBeforeRecognizer",
                                                       [](auto& args, const fs::path& dir) {
                                                         // The two missing files have different names, so the
                                                         // path in the message shows which model was
                                                         // reported.
                                                         option(args, "--det-model") =
                                                             (dir / "no-det.onnx").string();
                                                         option(args, "--rec-model") =
                                                             (dir / "no-rec.onnx").string();
                                                         return "OCR detector model not found: " +
                                                                path_text(dir / "no-det.onnx") +
                                                                "\n";
                                                       }},
                                           FailureCase{
                                               "DetectorNotAModel",
                                               [](auto& args, const fs::path& dir) {
                                                 // The file exists, so the refusal comes from loading
                                                 // it and not from the check for a missing file. What
                                                 // follows the colon is the library's text, hence the
                                                 // match on the start only.
                                                 write_file(dir / "bad.onnx",
                                                            "this is not a model");
                                                 option(args, "--det-model") =
                                                     (dir / "bad.onnx").string();
                                                 return "Cannot load the OCR detector model " +
                                                        path_text(dir / "bad.onnx") + ": ";
                                               },
                                               1, FailureCase::Match::Start},
                                           FailureCase{
                                               "DetectorGivenAsRecognizer",
                                               [](auto& args, const fs::path&) {
                                                 // The detector is a real model file, so the expected
                                                 // message is that it is not usable in this role, not
                                                 // that it cannot be loaded.
                                                 option(args, "--rec-model") = det_model().string();
                                                 return "The OCR recognizer model " +
                                                        path_text(det_model()) + " is not usable: ";
                                               },
                                               1, FailureCase::Match::Start},
                                           FailureCase{"MissingDictionary",
                                                       [](auto& args, const fs::path& dir) {
                                                         option(args, "--dict-path") =
                                                             (dir / "none.txt").string();
                                                         return "OCR dictionary not found: " +
                                                                path_text(dir / "none.txt") + "\n";
                                                       }},
                                           FailureCase{"DictionaryOfWrongSize",
                                                       [](auto& args, const fs::path& dir) {
                                                         // Three lines make three characters; the final
                                                         // newline does not add a fourth. The 6625 in the
                                                         // message belongs to the test recognizer model and
                                                         // has to change if that model is replaced.
                                                         write_file(dir / "short.txt", "a\nb\nc\n");
                                                         option(args, "--dict-path") =
                                                             (dir / "short.txt").string();
                                                         return "The OCR dictionary " +
                                                                path_text(dir / "short.txt") +
                                                                " has 3 characters, which does not "
                                                                "match the recognizer model " +
                                                                path_text(rec_model()) +
                                                                " with 6625 classes\n";
                                                       }},
                                           FailureCase{"OutputFolderMissing",
                                                       [](auto& args, const fs::path& dir) {
                                                         // The folder "no" is never created, and the helper
                                                         // is expected to refuse rather than create it. The
                                                         // end of the message is the system's own text for a
                                                         // missing path.
                                                         option(args, "--output") =
                                                             (dir / "no" / "out.txt").string();
                                                         return "Cannot write the page text file " +
                                                                path_text(dir / "no" / "out.txt") +
                                                                ": No such file or directory\n";
                                                       }},
                                           FailureCase{"MissingOutputOption",
                                                       [](auto& args, const fs::path&) {
                                                         // Cutting the last two arguments removes --output
                                                         // and its value, which works only while helper_args
                                                         // puts that option last.
                                                         args.resize(args.size() - 2);
                                                         return std::string(
                                                             "the following arguments are "
                                                             "required: --output");
                                                       },
                                                       2, FailureCase::Match::Within}),
                         [](const ::testing::TestParamInfo<FailureCase>& test) {
                           return test.param.name;
                         });

}  // namespace
}  // namespace vx::ocr::test
