// The standalone table converter command and the engine's excel tool, run as
// processes: statuses, streams and files.
#include <gtest/gtest.h>

#include "base/json.h"
#include "tests/support/table_fixtures.h"
#include "tests/support/test_support.h"

namespace vx::test {
namespace {

// Runs the engine as a process and checks table conversion by two routes: arguments that name no
// tool, which reach the converter, and the excel tool. Before each test the fixture writes one PDF
// with a ruled table and a page of prose, and one with prose alone. The converter reports in plain
// text and refuses on standard error, while the excel tool answers in JSON and refuses on standard
// output.
class ConverterCli : public ::testing::Test {
 protected:
  void SetUp() override {
    FixturePage page;
    // The comma in "Bolt, M4" forces quoting in the CSV, so a writer that merely joins cells would
    // fail.
    page.content = ruled_table({{"Name", "Qty"}, {"Bolt, M4", "12"}});
    // The second page has no table, so the report can tell pages read (2) from tables found (1).
    write_pdf(dir_ / "t.pdf", {page, text_page("prose")});
    write_pdf(dir_ / "prose.pdf", {text_page("prose")});
  }
  std::string pdf() const { return (dir_ / "t.pdf").string(); }

  TempDir dir_;
};

TEST_F(ConverterCli, ConvertsAndReports) {
  // The doubled separator is shown collapsed in the report line.
  const std::string output = dir_.path().string() + "/out//t.csv";
  const ProcessResult run = run_engine({pdf(), "--output", output});
  ASSERT_TRUE(run.succeeded()) << run.err;
  EXPECT_EQ(run.out, "Converted 2 rows from 2 page(s), 1 table(s) detected -> " +
                         dir_.path().string() + "/out/t.csv\n");
  EXPECT_EQ(run.err, "");
  // The exact bytes matter: a UTF-8 byte order mark, CRLF line ends, and quotes only around the
  // cell that holds a comma.
  EXPECT_EQ(slurp(dir_ / "out" / "t.csv"), "\xEF\xBB\xBFName,Qty\r\n\"Bolt, M4\",12\r\n");
}

TEST_F(ConverterCli, OptionsBeforeTheInputAndXlsx) {
  // An empty --pages selects the whole document, hence 2 pages below, and --out is accepted as a
  // short form of --output.
  const ProcessResult run =
      run_engine({"--format=xlsx", "--pages", "", "--out", (dir_ / "t.xlsx").string(), pdf()});
  ASSERT_TRUE(run.succeeded()) << run.err;
  EXPECT_EQ(run.out.rfind("Converted 2 rows from 2 page(s)", 0), 0u) << run.out;
  // An XLSX workbook is a ZIP archive, which starts with "PK".
  EXPECT_EQ(slurp(dir_ / "t.xlsx").substr(0, 2), "PK");
}

TEST_F(ConverterCli, StatusesAndStreams) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;  // exact standard output
    std::string err;  // exact standard error, or "*" for a usage text
  };
  const std::string o = (dir_ / "o.csv").string();
  // All cases share one output path, so a single check after the loop covers them. "serve"
  // followed by options is taken as an input file name, not as the serve mode.
  const std::vector<Case> cases = {
      {{pdf()}, 2, "", "*"},                                     // no --output
      {{pdf(), "--output", o, "--format", "XLSX"}, 2, "", "*"},  // choices are exact
      {{pdf(), "extra", "--output", o}, 2, "", "*"},             // surplus positional
      {{pdf(), "--output", o, "--bogus", "1"}, 2, "", "*"},
      {{(dir_ / "missing.pdf").string(), "--output", o},
       2,
       "",
       "Input file not found: " + (dir_ / "missing.pdf").string() + "\n"},
      {{"serve", "--output", o}, 2, "", "Input file not found: serve\n"},
      {{(dir_ / "prose.pdf").string(), "--output", o},
       2,
       "",
       "No tables found in selected text-based pages\n"},
      {{pdf(), "--output", o, "--pages", "9"}, 2, "", "No valid pages selected\n"},
  };
  for (const Case& c : cases) {
    const ProcessResult run = run_engine(c.args);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exit_code, c.status) << c.args[0] << " " << c.args.size();
    EXPECT_EQ(run.out, c.out);
    if (c.err == "*") {
      EXPECT_EQ(run.err.rfind("usage: ", 0), 0u) << run.err;
      EXPECT_NE(run.err.find("error: "), std::string::npos) << run.err;
    } else {
      EXPECT_EQ(run.err, c.err);
    }
  }
  // Neither a usage error nor a refusal leaves an output file behind.
  EXPECT_FALSE(fs::exists(dir_ / "o.csv"));
}

TEST_F(ConverterCli, Help) {
  for (const std::string flag : {"--help", "-h"}) {
    const ProcessResult run = run_engine({flag});
    ASSERT_TRUE(run.succeeded());
    EXPECT_NE(run.out.find("Convert local text-based PDF tables to CSV/XLSX"), std::string::npos);
    EXPECT_NE(run.out.find("Page range such as 1-5 or 1,3,5"), std::string::npos);
    EXPECT_NE(run.out.find("{csv,xlsx}"), std::string::npos);
    EXPECT_EQ(run.err, "");
  }
}

TEST_F(ConverterCli, ExcelToolKeepsTheOutputText) {
  const std::string output = dir_.path().string() + "/x//t.csv";
  const ProcessResult run = run_engine({"excel", pdf(), "--output", output, "--pages", "1"});
  ASSERT_TRUE(run.succeeded()) << run.err;
  const Json result = parse_json(run.out);
  // The doubled separator survives here, unlike in the converter's report line.
  EXPECT_EQ(result["output"], output);
  EXPECT_EQ(result["message"], "Converted 2 rows.");
  // Comparing serialized text also pins the cell types: "12" stays a string. Only page 1 was
  // selected, so pages_seen is 1.
  EXPECT_EQ(to_json_line(result["details"]),
            "{\"rows\": [[\"Name\", \"Qty\"], [\"Bolt, M4\", \"12\"]], \"pages_seen\": 1, "
            "\"tables_seen\": 1}");
  EXPECT_TRUE(fs::exists(dir_ / "x" / "t.csv"));

  const ProcessResult refused =
      run_engine({"excel", (dir_ / "prose.pdf").string(), "--output", output});
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_EQ(refused.out, "No tables found in selected text-based pages\n");
}

}  // namespace
}  // namespace vx::test
