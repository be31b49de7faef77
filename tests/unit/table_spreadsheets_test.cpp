// CSV and XLSX writers and the conversion that joins them to the extraction.
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>

#include "base/files.h"
#include "base/text.h"
#include "pdf_excel_local/convert.h"
#include "tests/support/table_fixtures.h"
#include "tests/support/test_support.h"

namespace pdf_excel_local {
namespace {

using vx::test::TempDir;

// One member of a ZIP archive, as text.
std::string zip_member(const fs::path& archive, const std::string& name) {
  // Failures come back as bracketed text instead of an exception or a failed assertion. That text
  // holds no tags, so elements() finds nothing in it, and the caller's comparison fails on empty
  // results.
  int error = 0;
  zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY, &error);
  if (zip == nullptr) return "(cannot open archive)";
  std::string text;
  if (zip_file_t* file = zip_fopen(zip, name.c_str(), 0)) {
    char buffer[4096];
    zip_int64_t got = 0;
    // zip_fread returns 0 at the end of the member and a negative value on error, and either ends
    // the loop. Appending by count keeps any zero bytes.
    while ((got = zip_fread(file, buffer, sizeof buffer)) > 0) {
      text.append(buffer, static_cast<std::size_t>(got));
    }
    zip_fclose(file);
  } else {
    text = "(no member " + name + ")";
  }
  zip_close(zip);
  return text;
}

// "&amp;" has to be the last entity replaced. Text stored as "&amp;lt;" then becomes "&lt;"; if it
// went first, the new "&lt;" would be turned into "<" as well. Searching on from at + 1 likewise
// keeps a freshly written "&" from being read again, so "&amp;amp;" gives "&amp;". Numeric
// references such as "&#10;" are left alone.
std::string unescape_xml(std::string text) {
  const std::pair<std::string, std::string> entities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
  for (const auto& [from, to] : entities) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 1)) {
      text.replace(at, from.size(), to);
    }
  }
  return text;
}

// Cell text as a spreadsheet reader shows it: each "_xHHHH_" stands for the
// character U+HHHH (so "_x005F_" for "_").
std::string decode_escapes(const std::string& text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    // The length test comes first because it keeps text[at + 6] and the four digits within the
    // string.
    const bool escape =
        at + 7 <= text.size() && text.compare(at, 2, "_x") == 0 && text[at + 6] == '_' &&
        std::all_of(text.begin() + static_cast<std::ptrdiff_t>(at + 2),
                    text.begin() + static_cast<std::ptrdiff_t>(at + 6),
                    [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
    if (!escape) {
      // Moving on by a single byte lets an escape start right after a plain underscore: in
      // "__x0041__" the first "_" is copied and "_x0041_" is then found at index 1.
      out += text[at++];
      continue;
    }
    vx::append_utf8(out, static_cast<char32_t>(std::stoul(text.substr(at + 2, 4), nullptr, 16)));
    // Skipping all seven characters keeps decoded output from being decoded twice: "_x005F_x0041_"
    // gives "_" and then the plain text "x0041_".
    at += 7;
  }
  return out;
}

// What a spreadsheet reader sees in the workbook: sheet names, cell texts by
// reference ("A1"), cell types, and column widths by column number.
struct Workbook {
  std::vector<std::string> sheets;
  std::map<std::string, std::string> cells;
  // Holds an entry for each cell element, even an empty one, whereas `cells` has only those with a
  // value.
  std::map<std::string, std::string> types;
  std::map<int, double> widths;
};

// The value of attribute `name` in the tag text `tag`, or "".
std::string attribute(const std::string& tag, const std::string& name) {
  // The leading space makes the whole name match, so asking for "t" does not stop at ht="15". The
  // value is returned still XML-escaped.
  const std::string key = " " + name + "=\"";
  const std::size_t at = tag.find(key);
  if (at == std::string::npos) return {};
  const std::size_t start = at + key.size();
  return tag.substr(start, tag.find('"', start) - start);
}

// Each element <name ...>body</name> (or <name .../>) in `xml`, as the text
// of its start tag and its body.
std::vector<std::pair<std::string, std::string>> elements(const std::string& xml,
                                                          const std::string& name) {
  std::vector<std::pair<std::string, std::string>> found;
  const std::string open = "<" + name;
  for (std::size_t at = xml.find(open); at != std::string::npos; at = xml.find(open, at + 1)) {
    // The search text is only a prefix: "<c" also finds "<col" and "<sheet" also finds "<sheets".
    // The character after the name tells them apart.
    const char next = xml[at + open.size()];
    if (next != ' ' && next != '>' && next != '/') continue;
    const std::size_t tag_end = xml.find('>', at);
    const std::string tag = xml.substr(at, tag_end - at + 1);
    std::string body;
    // A self-closing tag ends in "/>", so its body stays empty. Looking for a closing tag would
    // run on into a later element.
    if (tag[tag.size() - 2] != '/') {
      // Takes the nearest closing tag, which suits elements that do not contain others of their
      // own name.
      const std::size_t close = xml.find("</" + name + ">", tag_end);
      body = xml.substr(tag_end + 1, close - tag_end - 1);
    }
    found.emplace_back(tag, body);
  }
  return found;
}

// Shared strings are loaded before the sheet because a cell of type "s" stores only an index into
// them. Only sheet1.xml is read for cells and widths, while the names of all sheets are collected.
Workbook read_workbook(const fs::path& path) {
  Workbook book;
  for (const auto& [tag, body] : elements(zip_member(path, "xl/workbook.xml"), "sheet")) {
    book.sheets.push_back(unescape_xml(attribute(tag, "name")));
  }
  std::vector<std::string> shared;
  for (const auto& [tag, item] : elements(zip_member(path, "xl/sharedStrings.xml"), "si")) {
    std::string text;
    // One shared string may be split into several <t> runs, which are joined before decoding.
    for (const auto& [t_tag, t_body] : elements(item, "t")) text += t_body;
    // XML entities are resolved first. In the other order "_x0026_lt;" would become "&lt;" and
    // then wrongly "<".
    shared.push_back(decode_escapes(unescape_xml(text)));
  }
  const std::string sheet = zip_member(path, "xl/worksheets/sheet1.xml");
  for (const auto& [tag, body] : elements(sheet, "c")) {
    const std::string ref = attribute(tag, "r");
    const std::string type = attribute(tag, "t");
    // A cell without a type attribute is a number by the format's default.
    book.types[ref] = type.empty() ? "n" : type;
    const auto values = elements(body, "v");
    if (!values.empty()) {
      // at() throws when the index lies beyond the shared strings, so a broken reference fails the
      // test.
      book.cells[ref] = type == "s" ? shared.at(std::stoul(values[0].second)) : values[0].second;
    }
  }
  for (const auto& [tag, body] : elements(sheet, "col")) {
    // One <col> element can cover a range of columns, both ends included, so it is spread into one
    // entry per column.
    for (int c = std::stoi(attribute(tag, "min")); c <= std::stoi(attribute(tag, "max")); ++c) {
      book.widths[c] = std::stod(attribute(tag, "width"));
    }
  }
  return book;
}

// Fixes the exact bytes: a UTF-8 byte order mark, CRLF after each row, and quotes only around
// fields with a comma, quote or line break, including a lone CR. Rows keep their own lengths
// without padding, and missing parent folders are created.
TEST(TableSpreadsheets, CsvBytes) {
  TempDir dir;
  const std::vector<Row> rows = {
      {"plain text", "a,b", "say \"hi\""}, {"left", "", "right"},
      {"line\nbreak", "cr\rhere"},         {"1", "2", "3", "4", "5"},
      {"caf\xC3\xA9", "a\xE2\x80\x8Bz"},
  };
  write_csv(rows, dir / "deep" / "er" / "out.csv");
  EXPECT_EQ(vx::test::slurp(dir / "deep" / "er" / "out.csv"),
            "\xEF\xBB\xBF"
            "plain text,\"a,b\",\"say \"\"hi\"\"\"\r\n"
            "left,,right\r\n"
            "\"line\nbreak\",\"cr\rhere\"\r\n"
            "1,2,3,4,5\r\n"
            "caf\xC3\xA9,a\xE2\x80\x8Bz\r\n");
  write_csv({}, dir / "out.csv");
  EXPECT_EQ(vx::test::slurp(dir / "out.csv"), "\xEF\xBB\xBF");
}

// Text that looks like a number, formula or boolean must stay text, so "0012" keeps its zeros and
// "=1+2" is not calculated.
TEST(TableSpreadsheets, XlsxCellsSheetAndWidths) {
  TempDir dir;
  const std::string twenty(20, 'x');
  const std::string fifty(50, 'y');
  const std::vector<Row> rows = {
      {"abc", "0012", "=1+2", twenty, "3.5"},
      {"caf\xC3\xA9 <&>", "", "TRUE"},
      {"", "", "", "", "", fifty},
  };
  write_xlsx(rows, dir / "new" / "out.xlsx");
  const Workbook book = read_workbook(dir / "new" / "out.xlsx");
  EXPECT_EQ(book.sheets, std::vector<std::string>{"Extracted tables"});
  const std::map<std::string, std::string> expected = {{"A1", "abc"},  {"B1", "0012"},
                                                       {"C1", "=1+2"}, {"D1", twenty},
                                                       {"E1", "3.5"},  {"A2", "caf\xC3\xA9 <&>"},
                                                       {"C2", "TRUE"}, {"F3", fifty}};
  EXPECT_EQ(book.cells, expected);
  for (const auto& [ref, type] : book.types) {
    if (book.cells.count(ref)) {
      EXPECT_EQ(type, "s") << ref;  // every text a string
    }
  }
  EXPECT_EQ(book.cells.count("B2"), 0u);  // an empty text leaves the cell empty
  // L + 2, at least 10 and at most 42; column F is reached only by row 3.
  const std::map<int, double> widths = {{1, 10}, {2, 10}, {3, 10}, {4, 22}, {5, 10}, {6, 42}};
  // Length counts characters, not bytes: the longest text in column A has 8 characters in 9 bytes,
  // giving 8 + 2 = 10 rather than 11. Column F shows the cap, as 50 + 2 = 52 becomes 42.
  EXPECT_EQ(book.widths, widths);
}

TEST(TableSpreadsheets, XlsxKeepsTextThatLooksLikeAnEscape) {
  // A spreadsheet reader turns "_xHHHH_" in stored text into U+HHHH; cell
  // texts of that shape must come back as they were written.
  TempDir dir;
  // The fourth text only resembles an escape, having too few digits and then a non-hex one. The
  // control character is not allowed in XML 1.0 and so has to be stored escaped.
  const Row row = {"_x0041_",           "a_x00E9_b_x0042_", "_x005F_",
                   "_x12_ and _x00G1_", "ctl\x01end",       "__x0041__"};
  write_xlsx({row}, dir / "out.xlsx");
  const Workbook book = read_workbook(dir / "out.xlsx");
  const std::string columns = "ABCDEF";
  for (std::size_t c = 0; c < row.size(); ++c) {
    EXPECT_EQ(book.cells.at(std::string(1, columns[c]) + "1"), row[c]) << row[c];
  }
}

TEST(TableSpreadsheets, XlsxCutsLongCellsAtTheCellLimit) {
  TempDir dir;
  std::string long_text;
  for (int i = 0; i < 40000; ++i) long_text += "\xC3\xA9";  // two bytes each
  // Near the limit an escaped "_" takes seven stored characters.
  const std::string near_limit = std::string(32765, 'a') + "_x0041_";
  write_xlsx({{long_text, near_limit}}, dir / "out.xlsx");
  const Workbook book = read_workbook(dir / "out.xlsx");
  // The limit is 32767 characters, so 65534 bytes of two-byte letters survive.
  EXPECT_EQ(book.cells.at("A1"), long_text.substr(0, 2 * 32767));
  // With 32765 letters stored, an escaped "_" would reach 32772, past the limit. It is dropped
  // whole, since a partial escape would read back as stray text.
  EXPECT_EQ(book.cells.at("B1"), std::string(32765, 'a'));
}

TEST(TableSpreadsheets, ConvertChecksInOrder) {
  TempDir dir;
  vx::test::FixturePage table;
  table.content = vx::test::ruled_table({{"a", "b"}, {"c", "d"}});
  vx::test::write_pdf(dir / "t.PDF", {table});
  vx::test::write_pdf(dir / "prose.pdf", {vx::test::text_page("words")});
  vx::write_file(dir / "notes.txt", "x");
  vx::write_file(dir / "report.pdf.bak", "x");

  EXPECT_EQ(
      vx::test::refusal_of([&] { convert(dir / "notes.pdf", dir / "o.csv", std::nullopt, "csv"); }),
      "Input file not found: " + (dir / "notes.pdf").string());
  // This path is both missing and not a PDF, so the message shows that existence is tested first.
  EXPECT_EQ(vx::test::refusal_of(
                [&] { convert(dir / "missing.txt", dir / "o.csv", std::nullopt, "csv"); }),
            "Input file not found: " + (dir / "missing.txt").string());
  EXPECT_EQ(
      vx::test::refusal_of([&] { convert(dir / "notes.txt", dir / "o.csv", std::nullopt, "csv"); }),
      "Input file must be a PDF");
  // Only the last extension counts; the upper-case "t.PDF" below is accepted.
  EXPECT_EQ(vx::test::refusal_of(
                [&] { convert(dir / "report.pdf.bak", dir / "o.csv", std::nullopt, "csv"); }),
            "Input file must be a PDF");
  // Extraction failures come before the format test, and neither leaves a
  // folder or file behind.
  EXPECT_EQ(vx::test::refusal_of(
                [&] { convert(dir / "prose.pdf", dir / "a" / "o.csv", std::nullopt, "XLSX"); }),
            "No tables found in selected text-based pages");
  // Format names are case-sensitive: "XLSX" is refused here, while "xlsx" works at the end of the
  // test.
  EXPECT_EQ(vx::test::refusal_of(
                [&] { convert(dir / "t.PDF", dir / "b" / "o.csv", std::nullopt, "XLSX"); }),
            "Unsupported export format");
  EXPECT_FALSE(fs::exists(dir / "a"));
  EXPECT_FALSE(fs::exists(dir / "b"));

  // The format decides the file, not the output's extension.
  const ConversionResult result = convert(dir / "t.PDF", dir / "c" / "o.xlsx", "", "csv");
  EXPECT_EQ(result.rows, (std::vector<Row>{{"a", "b"}, {"c", "d"}}));
  EXPECT_EQ(vx::test::slurp(dir / "c" / "o.xlsx"),
            "\xEF\xBB\xBF"
            "a,b\r\nc,d\r\n");
  // The path still holds the CSV from the previous call, so reading it back as a workbook also
  // shows that an existing file is replaced.
  convert(dir / "t.PDF", dir / "c" / "o.xlsx", std::nullopt, "xlsx");
  EXPECT_EQ(read_workbook(dir / "c" / "o.xlsx").cells.at("B2"), "d");
}

}  // namespace
}  // namespace pdf_excel_local
