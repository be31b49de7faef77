// Runs the built engine as a process: streams, statuses and serve sessions.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "base/json.h"
#include "tests/support/test_support.h"

namespace vx::test {
namespace {

// Checks what callers of the engine process depend on: exit status, which stream carries what, and
// the line protocol of serve mode. One-shot runs put a tool's refusal on standard output with
// status 2, usage errors on standard error with status 2, and unexpected failures on standard
// error with another nonzero status. The serve test feeds one scripted input and matches the
// answers to the requests by position, so adding or removing a request shifts the indexes after
// it.
TEST(EngineCli, InfoPrintsOneJsonLine) {
  TempDir dir;
  write_numbered_pdf(dir / "three.pdf", 3);
  const ProcessResult run = run_engine({"info", (dir / "three.pdf").string()});
  ASSERT_TRUE(run.succeeded()) << run.err;
  EXPECT_EQ(run.err, "");
  ASSERT_EQ(run.out.back(), '\n');
  // The byte count is read from the file just written, so a change in the PDF fixture does not
  // break the expected text.
  const std::string size = std::to_string(std::filesystem::file_size(dir / "three.pdf"));
  // Matching the whole line pins key order, spacing and number form as well as values, for
  // instance 612.0 rather than 612.
  EXPECT_EQ(run.out, "{\"output\": \"" + (dir / "three.pdf").string() +
                         "\", \"message\": \"Read local PDF file information.\", \"details\": "
                         "{\"file\": \"" +
                         (dir / "three.pdf").string() + "\", \"bytes\": " + size +
                         ", \"encrypted\": false, \"pages\": 3, \"firstPageSize\": "
                         "[612.0, 792.0]}}\n");
}

// A one-shot command maps only the libraries it uses: libcurl (and its TLS
// stack), libcrypto, libzip and libxlsxwriter are loaded by their first use,
// not at start.
TEST(EngineCli, InfoLoadsOnlyWhatItUses) {
  TempDir dir;
  write_numbered_pdf(dir / "one.pdf", 1);
  // LD_DEBUG=libs makes the dynamic loader trace its library searches on standard error; going
  // through env sets it for this one process.
  const ProcessResult run = run_process({"/usr/bin/env", "LD_DEBUG=libs", engine_path().string(),
                                         "info", (dir / "one.pdf").string()});
  ASSERT_TRUE(run.succeeded()) << run.err;
  // The loader's trace names every library it opens.
  ASSERT_NE(run.err.find("libstdc++"), std::string::npos) << run.err;
  // An empty trace would pass this loop, which is why libstdc++ has to be found first.
  for (const char* library : {"libcurl", "libcrypto", "libzip", "libxlsxwriter"}) {
    EXPECT_EQ(run.err.find(library), std::string::npos) << library;
  }
}

// One command line with its expected outcome. Standard error is checked only for being empty or
// not, so the wording of usage texts can change freely.
struct CliCase {
  std::vector<std::string> args;
  int status;
  std::string out;  // exact standard output ("*" accepts any non-empty text)
  bool err_empty;
};

TEST(EngineCli, StatusesAndStreams) {
  // The third case shows that the path in a refusal is normalized: "//nonexistent//./x.pdf" is
  // reported as "/nonexistent/x.pdf".
  const std::vector<CliCase> cases = {
      {{"info", "notes.txt"}, 2, "Input file must be a PDF\n", true},
      {{"info", "/nonexistent/x.pdf"}, 2, "Input file not found: /nonexistent/x.pdf\n", true},
      {{"info", "//nonexistent//./x.pdf"}, 2, "Input file not found: /nonexistent/x.pdf\n", true},
      {{}, 2, "", false},
      {{"info"}, 2, "", false},
      {{"info", "--pages", "1", "a.pdf"}, 2, "", false},
      {{"info", "--help"}, 0, "*", true},
      {{"rotate", "--degrees", "x", "a.pdf", "--output", "b.pdf"}, 2, "", false},
  };
  for (const CliCase& c : cases) {
    const ProcessResult run = run_engine(c.args);
    std::string joined;
    for (const auto& arg : c.args) joined += arg + " ";
    EXPECT_TRUE(run.exited) << joined;
    EXPECT_EQ(run.exit_code, c.status) << joined << run.err;
    if (c.out == "*") {
      EXPECT_NE(run.out, "") << joined;
    } else {
      EXPECT_EQ(run.out, c.out) << joined;
    }
    EXPECT_EQ(run.err.empty(), c.err_empty) << joined << run.err;
  }
}

TEST(EngineCli, UnreadablePdfIsAnUnexpectedFailure) {
  TempDir dir;
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the engine opens it.
  std::ofstream(dir / "junk.pdf") << "not a pdf at all";
  const ProcessResult run = run_engine({"info", (dir / "junk.pdf").string()});
  EXPECT_TRUE(run.exited);
  EXPECT_NE(run.exit_code, 0);
  // Status 2 means a refusal or a usage error; a file that cannot be read as a PDF must stay
  // distinguishable from both.
  EXPECT_NE(run.exit_code, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
}

// Parses one JSON value per line. A last line without a newline still counts: in "{}\n[]" the
// second search finds nothing, substr takes the rest and start moves to the end.
std::vector<Json> response_lines(const std::string& out) {
  std::vector<Json> lines;
  std::size_t start = 0;
  while (start < out.size()) {
    const std::size_t end = out.find('\n', start);
    lines.push_back(parse_json(out.substr(start, end - start)));
    start = end == std::string::npos ? out.size() : end + 1;
  }
  return lines;
}

TEST(EngineServe, ScriptedSession) {
  TempDir dir;
  const fs::path pdf = dir / "caf\xC3\xA9.pdf";
  write_numbered_pdf(pdf, 2);
  const std::string pdf_json = to_json_line(Json(pdf.string()));
  // Fourteen input lines give twelve answers, because the two blank ones are skipped. The first
  // request ends in CRLF and the last has no line end at all; both must still be answered.
  const std::string input =
      "\n"
      "   \t \n" +
      std::string("[\"info\", ") + pdf_json + "]\r\n" +
      "not json\n"
      "[1, 2]\n"
      "{\"a\": 1}\n"
      "[]\n"
      "[\"serve\"]\n"
      "[\"a.pdf\", \"--output\", \"b.csv\"]\n"
      "[\"info\", \"--help\"]\n"
      "[\"info\", \"x.txt\"]\n"
      "[] []\n"
      "\xFF\xFE\n"
      "[\"info\", " +
      pdf_json + "]";
  const ProcessResult run = run_engine({"serve"}, input);
  ASSERT_TRUE(run.succeeded()) << run.err;
  const std::vector<Json> lines = response_lines(run.out);
  ASSERT_EQ(lines.size(), 12u) << run.out;
  EXPECT_EQ(lines[0]["ok"], true);
  EXPECT_EQ(lines[0]["result"]["details"]["pages"], 2);
  // Non-ASCII paths come back escaped inside the line.
  EXPECT_NE(run.out.find("caf\\u00e9.pdf"), std::string::npos);
  const auto error = [&](std::size_t i) { return lines[i]["error"].get<std::string>(); };
  EXPECT_EQ(error(1).rfind("Invalid engine request: ", 0), 0u);
  // Text that is not JSON gets a reason of its own, distinct from the one for valid JSON of the
  // wrong shape.
  EXPECT_NE(error(1), "Invalid engine request: Request must be a JSON array of strings");
  EXPECT_EQ(error(2), "Invalid engine request: Request must be a JSON array of strings");
  EXPECT_EQ(error(3), "Invalid engine request: Request must be a JSON array of strings");
  // An empty array passes the shape check and fails only as a command line, as do a nested serve
  // and the converter's form without a tool name.
  EXPECT_EQ(error(4), "Invalid local PDF tool arguments (exit 2)");
  EXPECT_EQ(error(5), "Invalid local PDF tool arguments (exit 2)");
  EXPECT_EQ(error(6), "Invalid local PDF tool arguments (exit 2)");
  // Help ends with status 0 but yields no tool result, so in serve mode it is still an error.
  EXPECT_EQ(error(7), "Invalid local PDF tool arguments (exit 0)");
  EXPECT_EQ(error(8), "Input file must be a PDF");
  EXPECT_EQ(error(9).rfind("Invalid engine request: ", 0), 0u);
  EXPECT_EQ(error(10).rfind("Invalid engine request: ", 0), 0u);
  EXPECT_EQ(lines[11]["ok"], true);
  // Help went to standard error, never between the response lines.
  EXPECT_NE(run.err.find("usage:"), std::string::npos);
}

}  // namespace
}  // namespace vx::test
