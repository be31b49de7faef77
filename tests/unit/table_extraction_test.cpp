// Table extraction from small PDFs drawn in the test.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "pdf_excel_local/convert.h"
#include "pdf_excel_local/shared_content.h"
#include "tests/support/table_fixtures.h"
#include "tests/support/test_support.h"

namespace pdf_excel_local {
namespace {

using vx::test::FixturePage;
using vx::test::ruled_table;
using vx::test::RuleStyle;
using vx::test::TempDir;
using Rows = std::vector<Row>;

const Rows PRICES = {{"Item", "Price", "Unit"}, {"Apples", "1.20", "kg"}, {"Pears", "2.05", "kg"}};

FixturePage page_with(const std::string& content) {
  FixturePage page;
  page.content = content;
  return page;
}

TEST(TableExtraction, RuleStylesGiveTheSameRows) {
  for (const RuleStyle style : {RuleStyle::Rectangles, RuleStyle::Lines, RuleStyle::ThinFills}) {
    TempDir dir;
    vx::test::write_pdf(dir / "t.pdf", {page_with(ruled_table(PRICES, style))});
    const ConversionResult result = extract_tables(dir / "t.pdf", std::nullopt);
    EXPECT_EQ(result.rows, PRICES) << static_cast<int>(style);
    EXPECT_EQ(result.pages_seen, 1u);
    EXPECT_EQ(result.tables_seen, 1u);
  }
}

TEST(TableExtraction, EmptyCellsShortRowsAndBlankRows) {
  TempDir dir;
  // A middle cell left empty, a row of three and one of five cells, and a
  // row without text, which is dropped.
  const std::vector<std::vector<std::string>> cells = {
      {"a", "", "c"}, {"", "", ""}, {"1", "2", "3", "4", "5"}};
  vx::test::write_pdf(dir / "t.pdf", {page_with(ruled_table(cells))});
  const ConversionResult result = extract_tables(dir / "t.pdf", std::nullopt);
  // Every row of a table spans its columns; cells missing from a row are empty.
  EXPECT_EQ(result.rows, (Rows{{"a", "", "c", "", ""}, {"1", "2", "3", "4", "5"}}));
}

TEST(TableExtraction, ScaledContentAndFormXObjects) {
  TempDir dir;
  // The table drawn at half size under a scaling matrix: rules and text both
  // follow it.
  const std::string table = ruled_table(PRICES, RuleStyle::Lines, 0, 0);
  vx::test::write_pdf(dir / "scaled.pdf", {page_with("q 0.5 0 0 0.5 100 700 cm " + table + " Q")});
  EXPECT_EQ(extract_tables(dir / "scaled.pdf", std::nullopt).rows, PRICES);

  // The same table inside a form XObject with its own /Matrix, placed by a
  // further matrix on the page.
  vx::test::write_pdf(dir / "plain.pdf", {page_with("")});
  QPDF pdf;
  pdf.processFile((dir / "plain.pdf").c_str());
  QPDFObjectHandle form = QPDFObjectHandle::newStream(&pdf, table);
  form.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  form.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
  form.getDict().replaceKey("/BBox", QPDFObjectHandle::parse("[-10 -100 400 10]"));
  form.getDict().replaceKey("/Matrix", QPDFObjectHandle::parse("[2 0 0 2 0 0]"));
  form.getDict().replaceKey(
      "/Resources",
      QPDFObjectHandle::parse(
          "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>"));
  QPDFPageObjectHelper page = QPDFPageDocumentHelper(pdf).getAllPages().at(0);
  page.getObjectHandle()
      .getKey("/Resources")
      .replaceKey("/XObject", QPDFObjectHandle::parse("<< >>"));
  page.getObjectHandle().getKey("/Resources").getKey("/XObject").replaceKey("/Fm1", form);
  page.getObjectHandle().replaceKey(
      "/Contents", QPDFObjectHandle::newStream(&pdf, "q 0.25 0 0 0.25 72 700 cm /Fm1 Do Q"));
  // QPDFWriter keeps the file name it is given until it writes.
  const fs::path form_pdf = dir / "form.pdf";
  QPDFWriter writer(pdf, form_pdf.c_str());
  writer.write();
  EXPECT_EQ(extract_tables(dir / "form.pdf", std::nullopt).rows, PRICES);
}

TEST(TableExtraction, FormsWithHugeOrDegenerateMatrices) {
  // Beside a table, forms that draw text and a lone space under matrices
  // that put them far beyond any integer coordinate, or nowhere at all:
  // the table reads as it is, and nothing is converted out of range.
  TempDir dir;
  vx::test::write_pdf(dir / "plain.pdf",
                      {page_with(ruled_table(PRICES) + "q /Fm1 Do /Fm2 Do /Fm3 Do Q")});
  QPDF pdf;
  pdf.processFile((dir / "plain.pdf").c_str());
  QPDFObjectHandle resources =
      QPDFPageDocumentHelper(pdf).getAllPages().at(0).getObjectHandle().getKey("/Resources");
  resources.replaceKey("/XObject", QPDFObjectHandle::parse("<< >>"));
  const std::pair<const char*, const char*> forms[] = {
      {"/Fm1", "[1E25 0 0 1E25 -3E25 4E25]"},
      {"/Fm2", "[-2E30 1E30 -1E30 -2E30 0 0]"},
      {"/Fm3", "[0 0 0 0 0 0]"},
  };
  // PDF numbers have no exponent: 1E25 is written out in full, as a real.
  const auto written = [](std::string text) {
    for (const auto& [power, digits] : {std::pair{"E20", 20}, {"E25", 25}, {"E30", 30}}) {
      for (std::size_t at; (at = text.find(power)) != std::string::npos;) {
        text.replace(at, 3, std::string(static_cast<std::size_t>(digits), '0') + ".0");
      }
    }
    return text;
  };
  for (const auto& [name, matrix] : forms) {
    QPDFObjectHandle form = QPDFObjectHandle::newStream(
        &pdf,
        "BT /F1 10 Tf 1 0 0 1 5 5 Tm (huge text) Tj ET BT /F1 10 Tf 1 0 0 1 60 5 Tm ( ) Tj ET " +
            written("BT /F1 10 Tf 1E20 0 0 1E20 7 7 Tm (x ) Tj ET"));
    form.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    form.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
    form.getDict().replaceKey("/BBox", QPDFObjectHandle::parse(written("[-1E20 -1E20 1E20 1E20]")));
    form.getDict().replaceKey("/Matrix", QPDFObjectHandle::parse(written(matrix)));
    form.getDict().replaceKey(
        "/Resources",
        QPDFObjectHandle::parse(
            "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>"));
    resources.getKey("/XObject").replaceKey(name, form);
  }
  const fs::path path = dir / "huge.pdf";
  QPDFWriter(pdf, path.c_str()).write();
  EXPECT_EQ(extract_tables(path, std::nullopt).rows, PRICES);
}

TEST(TableExtraction, StraightCurvesAreRulesAndBulgingOnesAreNot) {
  // A 2 x 2 grid whose horizontal rules are cubic curves: with control
  // points on the line they rule the table; bowed by 10 points they do not.
  const auto grid = [](double bow) {
    std::ostringstream out;
    out << "0.5 w\n";
    for (const double y : {700.0, 680.0, 660.0}) {
      out << "100 " << y << " m 140 " << y + bow << " 220 " << y + bow << " 260 " << y << " c\n";
    }
    for (const double x : {100.0, 180.0, 260.0}) out << x << " 700 m " << x << " 660 l\n";
    out << "S BT /F1 10 Tf 1 0 0 1 104 686 Tm (a) Tj 1 0 0 1 184 686 Tm (b) Tj "
           "1 0 0 1 104 666 Tm (c) Tj 1 0 0 1 184 666 Tm (d) Tj ET\n";
    return out.str();
  };
  TempDir dir;
  vx::test::write_pdf(dir / "straight.pdf", {page_with(grid(0))});
  EXPECT_EQ(extract_tables(dir / "straight.pdf", std::nullopt).rows,
            (Rows{{"a", "b"}, {"c", "d"}}));
  vx::test::write_pdf(dir / "bowed.pdf", {page_with(grid(10))});
  EXPECT_EQ(vx::test::refusal_of([&] { extract_tables(dir / "bowed.pdf", std::nullopt); }),
            "No tables found in selected text-based pages");
}

TEST(TableExtraction, FullyTransparentRulesAreNoTable) {
  TempDir dir;
  vx::test::write_pdf(dir / "plain.pdf", {page_with("")});
  QPDF pdf;
  pdf.processFile((dir / "plain.pdf").c_str());
  QPDFObjectHandle page = QPDFPageDocumentHelper(pdf).getAllPages().at(0).getObjectHandle();
  page.getKey("/Resources")
      .replaceKey("/ExtGState",
                  QPDFObjectHandle::parse("<< /Clear << /CA 0 /ca 0 >> /Faint << /CA 0.2 >> >>"));
  const std::string table = ruled_table(PRICES, RuleStyle::Lines);
  page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, "q /Clear gs " + table + " Q"));
  QPDFWriter(pdf, (dir / "clear.pdf").c_str()).write();
  EXPECT_EQ(vx::test::refusal_of([&] { extract_tables(dir / "clear.pdf", std::nullopt); }),
            "No tables found in selected text-based pages");
  // Faint is not invisible.
  page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, "q /Faint gs " + table + " Q"));
  QPDFWriter(pdf, (dir / "faint.pdf").c_str()).write();
  EXPECT_EQ(extract_tables(dir / "faint.pdf", std::nullopt).rows, PRICES);
}

TEST(TableExtraction, RotatedPagesReadInTheDirectionOfTheirText) {
  for (const int rotate : {90, 180, 270}) {
    TempDir dir;
    // Content drawn upright in user space and the page turned for display.
    FixturePage turned = page_with(ruled_table(PRICES));
    turned.rotate = rotate;
    // A landscape page: content drawn turned against the page's rotation,
    // so that it shows upright.
    std::string matrix;
    if (rotate == 90) matrix = "0 1 -1 0 612 0 cm ";
    if (rotate == 180) matrix = "-1 0 0 -1 612 792 cm ";
    if (rotate == 270) matrix = "0 -1 1 0 0 792 cm ";
    FixturePage landscape =
        page_with("q " + matrix + ruled_table(PRICES, RuleStyle::Lines, 72, 500) + " Q");
    landscape.rotate = rotate;
    vx::test::write_pdf(dir / "t.pdf", {turned, landscape});
    const ConversionResult result = extract_tables(dir / "t.pdf", std::nullopt);
    Rows expected = PRICES;
    expected.insert(expected.end(), PRICES.begin(), PRICES.end());
    EXPECT_EQ(result.rows, expected) << rotate;
    EXPECT_EQ(result.tables_seen, 2u);
  }
}

TEST(TableExtraction, MirroredTextReadsAsWritten) {
  // The whole table drawn reflected left to right, and reflected top to
  // bottom (upside down and mirrored): both read as the table they show.
  for (const std::string matrix : {"-1 0 0 1 612 0 cm ", "1 0 0 -1 0 792 cm "}) {
    TempDir dir;
    vx::test::write_pdf(dir / "t.pdf",
                        {page_with("q " + matrix + ruled_table(PRICES, RuleStyle::Lines) + " Q")});
    const ConversionResult result = extract_tables(dir / "t.pdf", std::nullopt);
    EXPECT_EQ(result.rows, PRICES) << matrix;
    EXPECT_EQ(result.tables_seen, 1u);
  }
}

TEST(TableExtraction, VerticalTextReadsInItsDirection) {
  // Under a row of upright headings, two cells 100 points high. The first
  // holds two lines turned a quarter counter-clockwise (read bottom to top,
  // first line on the left), the first of them with the rounding noise of a
  // computed matrix; the second holds two lines turned clockwise (read top
  // to bottom, first line on the right).
  TempDir dir;
  vx::test::write_pdf(
      dir / "t.pdf",
      {page_with("0.5 w 72 700 80 20 re 152 700 80 20 re 72 600 80 100 re 152 600 80 100 re S\n"
                 "BT /F1 8 Tf 1 0 0 1 76 706 Tm (Left heading words) Tj ET\n"
                 "BT /F1 8 Tf 1 0 0 1 156 706 Tm (Right heading words) Tj ET\n"
                 "BT /F1 10 Tf 0.0000001 1 -1 0.0000001 100 610 Tm (pH urinaire) Tj ET\n"
                 "BT /F1 10 Tf 0 1 -1 0 112 610 Tm (second line) Tj ET\n"
                 "BT /F1 10 Tf 0 -1 1 0 200 690 Tm (down one) Tj ET\n"
                 "BT /F1 10 Tf 0 -1 1 0 188 690 Tm (down two) Tj ET\n")});
  EXPECT_EQ(extract_tables(dir / "t.pdf", std::nullopt).rows,
            (Rows{{"Left heading words", "Right heading words"},
                  {"pH urinaire second line", "down one down two"}}));
}

// A one-column table of labels with a second column whose cells hold
// `texts` (content stream pieces placed by the caller), on a page that also
// has the fonts /F2 (Helvetica whose "A" reads as "ff", as a ligature
// glyph does), /F3 (Helvetica whose colon is only 150 units wide), /F4
// (Helvetica again) and /F5 (Helvetica whose "A" and "B", 300 and 900 units
// wide, both read as the Arabic letter waw).
Rows rows_of_cells(const std::vector<std::string>& texts) {
  std::vector<std::vector<std::string>> cells;
  std::string content;
  for (std::size_t r = 0; r < texts.size(); ++r) {
    cells.push_back({std::to_string(r + 1), ""});
    content += "BT 1 0 0 1 156 " + std::to_string(706 - 20 * static_cast<int>(r)) + " Tm " +
               texts[r] + " ET\n";
  }
  TempDir dir;
  vx::test::write_pdf(dir / "plain.pdf", {page_with(ruled_table(cells) + content)});
  QPDF pdf;
  pdf.processFile((dir / "plain.pdf").c_str());
  QPDFObjectHandle fonts = QPDFPageDocumentHelper(pdf)
                               .getAllPages()
                               .at(0)
                               .getObjectHandle()
                               .getKey("/Resources")
                               .getKey("/Font");
  QPDFObjectHandle two_letters =
      QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  two_letters.replaceKey(
      "/ToUnicode",
      QPDFObjectHandle::newStream(
          &pdf,
          "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
          "/CMapName /TwoLetters def 1 begincodespacerange <00> <FF> endcodespacerange\n"
          "1 beginbfchar <41> <00660066> endbfchar\n"
          "endcmap CMapName currentdict /CMap defineresource pop end end\n"));
  fonts.replaceKey("/F2", two_letters);
  fonts.replaceKey("/F3", QPDFObjectHandle::parse(
                              "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 58 "
                              "/LastChar 58 /Widths [150] >>"));
  fonts.replaceKey(
      "/F4", QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
  QPDFObjectHandle two_forms = QPDFObjectHandle::parse(
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 65 /LastChar 66 "
      "/Widths [300 900] >>");
  two_forms.replaceKey(
      "/ToUnicode",
      QPDFObjectHandle::newStream(
          &pdf,
          "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
          "/CMapName /TwoForms def 1 begincodespacerange <00> <FF> endcodespacerange\n"
          "2 beginbfchar <41> <0648> <42> <0648> endbfchar\n"
          "endcmap CMapName currentdict /CMap defineresource pop end end\n"));
  fonts.replaceKey("/F5", two_forms);
  const fs::path path = dir / "fonts.pdf";
  QPDFWriter(pdf, path.c_str()).write();
  return extract_tables(path, std::nullopt).rows;
}

TEST(TableExtraction, WordsAndSpacesAsThePageDrawsThem) {
  const Rows rows = rows_of_cells({
      // A space glyph after a spacing adjustment: PDFium replaces it by a
      // space of its own, which must not be lost; the gap alone (2.6 points)
      // is narrower than a word gap.
      "/F1 5 Tf [(permits) -236 ( Since)] TJ",
      // The same adjustment without a space glyph joins the letters.
      "/F1 5 Tf [(permits) -236 (Since)] TJ",
      // The word gap counts from the colon's advance (1.5 points), not from
      // its ink (about 1.9 points): 3.3 points apart.
      "/F1 10 Tf (Total) Tj /F3 10 Tf (:) Tj ET BT /F1 10 Tf 1 0 0 1 183.03 666 Tm (Sum) Tj",
      // Text drawn again over itself 0.3 points to the right (fake bold),
      // later and in another font resource (PDFium merges only copies in the
      // same font or among the last few text objects), counts once; the
      // letters of a ligature all stay.
      "/F1 10 Tf (Kruger) Tj ET BT /F1 10 Tf 1 0 0 1 300 100 Tm (a) Tj (b) Tj (c) Tj (d) Tj "
      "(e) Tj (f) Tj ET BT /F4 10 Tf 1 0 0 1 156.3 646 Tm (Kruger) Tj",
      "/F1 10 Tf (o) Tj /F2 10 Tf (A) Tj /F1 10 Tf (ice) Tj",
      // An Arabic letter in two forms of different widths: the width found
      // for the letter may be the other form's.
      "/F5 10 Tf (BBAB) Tj",
      // A space glyph drawn alone separates words, but not when the next
      // word is drawn over it (a soft hyphen).
      "/F1 10 Tf (Interest) Tj ET BT /F1 10 Tf 1 0 0 1 189.35 586 Tm ( ) Tj ET "
      "BT /F1 10 Tf 1 0 0 1 192.13 586 Tm (Only) Tj",
      "/F1 10 Tf (hyper) Tj ET BT /F1 10 Tf 1 0 0 1 181.01 566 Tm ( ) Tj ET "
      "BT /F1 10 Tf 1 0 0 1 181.01 566 Tm (kaliemique) Tj",
      // A space drawn at the origin of the letter after it, in one text
      // object: the letter keeps its own width.
      "/F1 10 Tf [( ) 278 (The movie)] TJ",
  });
  EXPECT_EQ(rows, (Rows{{"1", "permits Since"},
                        {"2", "permitsSince"},
                        {"3", "Total: Sum"},
                        {"4", "Kruger"},
                        {"5", "office"},
                        {"6", "\xD9\x88\xD9\x88\xD9\x88\xD9\x88"},
                        {"7", "Interest Only"},
                        {"8", "hyperkaliemique"},
                        {"9", "The movie"}}));
}

// A one-page PDF drawing `content`, with /F1 (Helvetica) and /F6, a
// Helvetica whose ToUnicode map sends single-byte codes to the hexadecimal
// UTF-16 texts of `unicode` (code, text).
fs::path pdf_with_unicode_font(const fs::path& dir, const std::string& content,
                               const std::vector<std::pair<std::string, std::string>>& unicode) {
  vx::test::write_pdf(dir / "plain.pdf", {page_with(content)});
  QPDF pdf;
  pdf.processFile((dir / "plain.pdf").c_str());
  std::string cmap =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
      "/CMapName /Mapped def 1 begincodespacerange <00> <FF> endcodespacerange\n" +
      std::to_string(unicode.size()) + " beginbfchar\n";
  for (const auto& [code, text] : unicode) cmap += "<" + code + "> <" + text + ">\n";
  cmap += "endbfchar\nendcmap CMapName currentdict /CMap defineresource pop end end\n";
  QPDFObjectHandle font =
      QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  font.replaceKey("/ToUnicode", QPDFObjectHandle::newStream(&pdf, cmap));
  QPDFPageDocumentHelper(pdf)
      .getAllPages()
      .at(0)
      .getObjectHandle()
      .getKey("/Resources")
      .getKey("/Font")
      .replaceKey("/F6", font);
  const fs::path path = dir / "mapped.pdf";
  QPDFWriter(pdf, path.c_str()).write();
  return path;
}

// Cells two columns wide and `rows` high, 100 x 20 points, from (72, 720).
std::string two_column_grid(int rows) {
  std::string grid = "0.5 w\n";
  for (int r = 0; r < rows; ++r) {
    const std::string y = std::to_string(700 - 20 * r);
    grid += "72 " + y + " 100 20 re 172 " + y + " 100 20 re\n";
  }
  return grid + "S\n";
}

// Text drawn at (x, y) in /F6 10 points: a literal string or a TJ array.
std::string shown(double x, double y, const std::string& operand, const char* op = "Tj") {
  std::ostringstream out;
  out << "BT /F6 10 Tf 1 0 0 1 " << x << " " << y << " Tm " << operand << " " << op << " ET\n";
  return out.str();
}

TEST(TableExtraction, CharactersBeyondTheBasicPlane) {
  // A mathematical bold A and an emoji (each a surrogate pair in UTF-16),
  // and a lone high surrogate, which becomes one replacement character.
  TempDir dir;
  const fs::path path = pdf_with_unicode_font(
      dir.path(), two_column_grid(1) + shown(76, 706, "(xAyB)") + shown(176, 706, "(uCv)"),
      {{"41", "D835DC00"}, {"42", "D83DDE00"}, {"43", "D835"}});
  EXPECT_EQ(extract_tables(path, std::nullopt).rows,
            (Rows{{"x\U0001D400y\U0001F600", "u\uFFFDv"}}));
}

// Hebrew and Arabic letters for the right-to-left fixtures, in the order a
// right-to-left line is drawn (visual order, left to right): a b g d are
// alef, bet, gimel, dalet; s m are seen and meem, and L is the lam-alef
// ligature glyph, which stands for two letters.
const std::vector<std::pair<std::string, std::string>> RIGHT_TO_LEFT = {
    {"61", "05D0"}, {"62", "05D1"}, {"67", "05D2"},    {"64", "05D3"},
    {"73", "0633"}, {"6D", "0645"}, {"4C", "06440627"}};

TEST(TableExtraction, RightToLeftTextInLogicalOrder) {
  TempDir dir;
  // Each line as a right-to-left layout draws it: the words' letters from
  // right to left, numbers and Latin words left to right, and brackets as
  // the mirror images of the characters typed.
  const fs::path path = pdf_with_unicode_font(
      dir.path(),
      two_column_grid(4) + shown(76, 706, "(\\(12\\) ba)") + shown(176, 706, "(mLs)") +
          shown(76, 686, "(3.5 mLs)") + shown(176, 686, "(\\(-4.3\\) dg)") +
          shown(76, 666, "(PDF ba)") + shown(176, 666, "(ba gd)") +
          // Upright Latin text stays as it was.
          "BT /F1 10 Tf 1 0 0 1 76 646 Tm (Total \\(net\\)) Tj ET\n" + shown(176, 646, "(2,5%)"),
      RIGHT_TO_LEFT);
  EXPECT_EQ(extract_tables(path, std::nullopt).rows,
            (Rows{{"\u05D0\u05D1 (12)", "\u0633\u0644\u0627\u0645"},
                  {"\u0633\u0644\u0627\u0645 3.5", "\u05D2\u05D3 (-4.3)"},
                  {"\u05D0\u05D1 PDF", "\u05D3\u05D2 \u05D0\u05D1"},
                  {"Total (net)", "2,5%"}}));
}

TEST(TableExtraction, SpacesDoNotSplitNumbersOnRightToLeftPages) {
  // Numbers whose space glyph is drawn at the place of their first
  // character, before it: the text layer lists it after that character.
  TempDir dir;
  const fs::path path = pdf_with_unicode_font(
      dir.path(),
      two_column_grid(3) + shown(190, 706, "(ba)") + shown(80, 706, "[( ) 278 (3.2)]", "TJ") +
          shown(190, 686, "(dg)") + shown(80, 686, "[( ) 278 (12.0)]", "TJ") +
          shown(190, 666, "(ba)") + shown(80, 666, "[( ) 278 (-4.3)]", "TJ"),
      RIGHT_TO_LEFT);
  EXPECT_EQ(extract_tables(path, std::nullopt).rows,
            (Rows{{"3.2", "\u05D0\u05D1"}, {"12.0", "\u05D2\u05D3"}, {"-4.3", "\u05D0\u05D1"}}));
}

TEST(TableExtraction, VerticalWordsMeasuredAlongTheirDirection) {
  // One header word in each direction, its second piece set 4 points
  // towards the tops of its letters and a mark after it 2 points: upright,
  // that is one word on one line, and so it is turned either way.
  TempDir dir;
  vx::test::write_pdf(
      dir / "t.pdf",
      {page_with("0.5 w 72 600 80 100 re 152 600 80 100 re 232 600 80 100 re\n"
                 "72 580 80 20 re 152 580 80 20 re 232 580 80 20 re S\n"
                 "BT /F1 10 Tf 0 -1 1 0 110 690 Tm (LE) Tj 0 -1 1 0 114 677.77 Tm (GISLATIVE) Tj "
                 "0 -1 1 0 112 626.08 Tm (*) Tj ET\n"
                 "BT /F1 10 Tf 0 1 -1 0 200 610 Tm (LE) Tj 0 1 -1 0 196 622.23 Tm (GISLATIVE) Tj "
                 "0 1 -1 0 198 673.92 Tm (*) Tj ET\n"
                 "BT /F1 8 Tf 1 0 0 1 236 640 Tm (LE) Tj 1 0 0 1 245.78 644 Tm (GISLATIVE) Tj "
                 "1 0 0 1 287.13 642 Tm (*) Tj ET\n"
                 "BT /F1 10 Tf 1 0 0 1 76 586 Tm (first cell) Tj 1 0 0 1 156 586 Tm (second cell) "
                 "Tj 1 0 0 1 236 586 Tm (third cell) Tj ET\n")});
  EXPECT_EQ(extract_tables(dir / "t.pdf", std::nullopt).rows,
            (Rows{{"LEGISLATIVE*", "LEGISLATIVE*", "LEGISLATIVE*"},
                  {"first cell", "second cell", "third cell"}}));
}

TEST(TableExtraction, PagesDrawingTheSameContentAreReadOnce) {
  // Forty pages drawing one heavy content stream (a table and 12,000 text
  // objects beside it), one of them turned, and a page of its own in the
  // middle: the shared content is read once per rotation, and every page
  // still gives its rows in order.
  TempDir dir;
  std::string heavy = ruled_table(PRICES) + "BT /F1 1 Tf\n";
  for (int i = 0; i < 12000; ++i) {
    heavy += "1 0 0 1 " + std::to_string(300 + i % 200) + " " + std::to_string(100 + i / 200) +
             " Tm (.) Tj\n";
  }
  heavy += "ET\n";
  std::vector<FixturePage> pages(41, page_with(heavy));
  pages[20] = page_with(ruled_table({{"own", "page"}}));
  vx::test::write_pdf(dir / "plain.pdf", pages);
  QPDF pdf;
  pdf.processFile((dir / "plain.pdf").c_str());
  std::vector<QPDFPageObjectHelper> all = QPDFPageDocumentHelper(pdf).getAllPages();
  const QPDFObjectHandle shared = all[0].getObjectHandle().getKey("/Contents");
  for (std::size_t i = 1; i < all.size(); ++i) {
    if (i != 20) all[i].getObjectHandle().replaceKey("/Contents", shared);
  }
  all[30].getObjectHandle().replaceKey("/Rotate", QPDFObjectHandle::newInteger(90));
  const fs::path path = dir / "shared.pdf";
  QPDFWriter(pdf, path.c_str()).write();

  const std::size_t loaded = pages_loaded();
  const ConversionResult result = extract_tables(path, std::nullopt);
  EXPECT_EQ(pages_loaded() - loaded, 3u);
  Rows expected;
  for (int page = 0; page < 41; ++page) {
    if (page == 20) {
      expected.push_back({"own", "page"});
    } else {
      expected.insert(expected.end(), PRICES.begin(), PRICES.end());
    }
  }
  EXPECT_EQ(result.rows, expected);
  EXPECT_EQ(result.pages_seen, 41u);
  EXPECT_EQ(result.tables_seen, 41u);
  // A selection reads only its own pages.
  EXPECT_EQ(extract_tables(path, "21,1-2").rows.size(), 7u);
}

TEST(TableExtraction, PagesInOrderOfTheDocument) {
  TempDir dir;
  vx::test::write_pdf(dir / "t.pdf",
                      {page_with(ruled_table({{"one", "1"}})), vx::test::text_page("no table here"),
                       page_with(ruled_table({{"three", "3"}}))});
  const ConversionResult result = extract_tables(dir / "t.pdf", "3,1");
  EXPECT_EQ(result.rows, (Rows{{"one", "1"}, {"three", "3"}}));
  EXPECT_EQ(result.pages_seen, 2u);
  EXPECT_EQ(result.tables_seen, 2u);
  const ConversionResult second = extract_tables(dir / "t.pdf", "2-3");
  EXPECT_EQ(second.rows, (Rows{{"three", "3"}}));
  EXPECT_EQ(second.pages_seen, 2u);
}

TEST(TableExtraction, Refusals) {
  TempDir dir;
  const std::string image_only =
      "q 100 0 0 100 50 50 cm BI /W 2 /H 2 /CS /G /BPC 8 ID \x10\xF0\xF0\x10 EI Q\n";
  vx::test::write_pdf(dir / "scan.pdf", {page_with(image_only)});
  // Text on a page outside the selection does not count.
  vx::test::write_pdf(dir / "mixed.pdf",
                      {page_with(ruled_table({{"", ""}, {"", ""}})), vx::test::text_page("words")});
  vx::test::write_pdf(dir / "prose.pdf", {vx::test::text_page("just words")});
  vx::test::write_pdf(dir / "blank_table.pdf", {page_with(ruled_table({{"", ""}, {"", ""}}) +
                                                          "BT /F1 10 Tf 72 100 Td (x) Tj ET")});
  vx::test::FixtureOptions locked;
  locked.encrypt = true;
  locked.user_password = "secret";
  vx::test::write_pdf(dir / "locked.pdf", {page_with(ruled_table(PRICES))}, locked);

  const std::string scanned = "Scanned PDF detected: OCR support is coming soon";
  const std::string none = "No tables found in selected text-based pages";
  const std::string encrypted = "Encrypted PDF requires a password before conversion";
  EXPECT_EQ(vx::test::refusal_of([&] { extract_tables(dir / "scan.pdf", std::nullopt); }), scanned);
  EXPECT_EQ(vx::test::refusal_of([&] { extract_tables(dir / "mixed.pdf", "1"); }), scanned);
  EXPECT_EQ(vx::test::refusal_of([&] { extract_tables(dir / "mixed.pdf", std::nullopt); }), none);
  EXPECT_EQ(vx::test::refusal_of([&] { extract_tables(dir / "prose.pdf", std::nullopt); }), none);
  EXPECT_EQ(vx::test::refusal_of([&] { extract_tables(dir / "blank_table.pdf", std::nullopt); }),
            none);
  EXPECT_EQ(vx::test::refusal_of([&] { extract_tables(dir / "prose.pdf", "2"); }),
            "No valid pages selected");
  EXPECT_EQ(vx::test::refusal_of([&] { extract_tables(dir / "prose.pdf", "x"); }),
            "Page range must use numbers such as 1-5 or 1,3,5");
  // The password test comes before the page selection.
  EXPECT_EQ(vx::test::refusal_of([&] { extract_tables(dir / "locked.pdf", "x"); }), encrypted);
}

TEST(TableExtraction, EncryptedWithEmptyUserPasswordIsConverted) {
  TempDir dir;
  vx::test::FixtureOptions options;
  options.encrypt = true;
  vx::test::write_pdf(dir / "open.pdf", {page_with(ruled_table(PRICES))}, options);
  EXPECT_EQ(extract_tables(dir / "open.pdf", std::nullopt).rows, PRICES);
}

TEST(TableExtraction, NormalisesCellsAndRows) {
  EXPECT_EQ(normalize_cell(std::nullopt), "");
  EXPECT_EQ(normalize_cell(" Net\nweight "), "Net weight");
  EXPECT_EQ(normalize_cell("a\xC2\xA0\xC2\xA0z"), "a z");         // two no-break spaces
  EXPECT_EQ(normalize_cell("a\xE2\x80\x8Bz"), "a\xE2\x80\x8Bz");  // zero-width space stays
  EXPECT_EQ(normalize_cell("\xEF\xBB\xBFx"), "\xEF\xBB\xBFx");    // so does U+FEFF
  EXPECT_EQ(normalize_cell("\t\r\n\xE3\x80\x80"), "");
  const std::vector<std::vector<std::optional<std::string>>> table = {
      {" x \n y", std::nullopt, "17 kg"},
      {std::nullopt, " ", "\n"},
      {"", "", "last"},
      {"1", "2", "3", "4", "5"},
  };
  EXPECT_EQ(normalize_rows(table),
            (Rows{{"x y", "", "17 kg"}, {"", "", "last"}, {"1", "2", "3", "4", "5"}}));
}

}  // namespace
}  // namespace pdf_excel_local
