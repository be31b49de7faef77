// The page editing tools through the built engine: command-line results,
// refusals, and every tool on every file of the robustness corpus in one
// serve session.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "base/json.h"
#include "base/pdfium.h"
#include "base/process.h"
#include "tests/support/pdf_checks.h"
#include "tests/support/serve_session.h"
#include "tests/support/test_support.h"

namespace vx::test {
namespace {

TEST(PageToolsCli, RotateAnswersWithOneJsonLine) {
  TempDir dir;
  write_numbered_pdf(dir / "a.pdf", 3);
  const std::string out = (dir / "b.pdf").string();
  const ProcessResult run = run_engine(
      {"rotate", (dir / "a.pdf").string(), "--pages", "1-2", "--degrees", "90", "--output", out});
  ASSERT_TRUE(run.succeeded()) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, "{\"output\": \"" + out +
                         "\", \"message\": \"Rotated 2 page(s).\", \"details\": {\"rotated\": 2, "
                         "\"degrees\": 90}}\n");
  std::vector<long long> rotations;
  for (const PageFacts& page : page_facts(out)) rotations.push_back(page.rotate.value_or(0));
  EXPECT_EQ(rotations, (std::vector<long long>{90, 90, 0}));
}

TEST(PageToolsCli, RefusalsExitWithTwoAndWriteNothing) {
  TempDir dir;
  write_numbered_pdf(dir / "a.pdf", 2);
  const std::string a = (dir / "a.pdf").string();
  const std::string out = (dir / "new" / "out.pdf").string();
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"merge", a, "--output", out}, "Merge requires at least two PDF files"},
      {{"extract", a, "--pages", "7", "--output", out}, "No valid pages selected"},
      {{"split", a, "--pages", "x", "--output", out},
       "Page range must use numbers such as 1-5 or 1,3,5"},
      {{"delete", a, "--pages", "1-2", "--output", out}, "Delete would remove every page"},
      {{"rotate", "missing.pdf", "--degrees", "-90", "--output", out},
       "Rotation must be 90, 180, or 270 degrees"},
      {{"compress", "notes.txt", "--output", out}, "Input file must be a PDF"},
  };
  for (const Case& c : cases) {
    const ProcessResult run = run_engine(c.args);
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.exit_code, 2) << c.message;
    EXPECT_EQ(run.out, c.message + "\n");
    EXPECT_EQ(run.err, "");
  }
  EXPECT_FALSE(fs::exists(dir / "new"));
}

// index.csv of the robustness corpus: file name -> its row, by column name.
std::map<std::string, std::map<std::string, std::string>> read_index(const fs::path& csv) {
  std::ifstream in(csv);
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row(1);
  bool quoted = false;
  for (char c; in.get(c);) {
    if (quoted) {
      if (c == '"' && in.peek() == '"') {
        row.back() += static_cast<char>(in.get());
      } else if (c == '"') {
        quoted = false;
      } else {
        row.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      row.emplace_back();
    } else if (c == '\n') {
      rows.push_back(row);
      row.assign(1, "");
    } else if (c != '\r') {
      row.back() += c;
    }
  }
  std::map<std::string, std::map<std::string, std::string>> index;
  if (rows.empty()) return index;
  for (std::size_t r = 1; r < rows.size(); ++r) {
    std::map<std::string, std::string> fields;
    for (std::size_t i = 0; i < rows[0].size() && i < rows[r].size(); ++i) {
      fields[rows[0][i]] = rows[r][i];
    }
    index[rows[r][0]] = fields;
  }
  return index;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif

// The qpdf program on PATH, or empty.
fs::path qpdf_program() {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path ? path : "/usr/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const fs::path candidate = fs::path(folder) / "qpdf";
    if (!folder.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// Whether every fault `qpdf --check` reports is in the data of a stream or
// in a page's content (both are copied from the input as they are), none in
// the file's structure.
bool only_stream_data_faults(const std::string& report) {
  std::stringstream lines(report);
  bool any = false;
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("WARNING: ") && !line.starts_with("ERROR: ")) continue;
    any = true;
    const bool stream_data =
        line.starts_with("WARNING: page object ") ||
        line.find("error decoding stream data") != std::string::npos ||
        line.find("stream will be re-processed without filtering") != std::string::npos ||
        line.find("errors while decoding content stream") != std::string::npos;
    if (!stream_data) return false;
  }
  return any;
}

// Page count of a PDF as PDFium reads it, or an explanation of why it cannot.
std::string pdfium_pages(const fs::path& path) {
  auto lock = pdfium::lock();
  try {
    const pdfium::ScopedDocument document = pdfium::open_document(path);
    return std::to_string(pdfium::api().FPDF_GetPageCount(document.get()));
  } catch (const std::exception& error) {
    return error.what();
  }
}

// Every tool on every damaged, unusual or encrypted file, in one serve
// process: each request gets its answer, refusals are the tools' own, every
// other failure is reported, and the engine neither crashes nor ends early.
// Each file written is then checked as other readers would take it: qpdf's
// check finds nothing to repair, and the engine (qpdf) and PDFium both open
// it with the page count the tool reported.
TEST(PageToolsCli, RobustnessCorpusInOneServeSession) {
  const fs::path corpus = corpus_dir() / "robustness";
  if (corpus_dir().empty() || !fs::is_directory(corpus / "pdfs")) GTEST_SKIP() << "no corpus";
  const auto index = read_index(corpus / "index.csv");
  ASSERT_FALSE(index.empty());
  TempDir dir;
  write_numbered_pdf(dir / "one.pdf", 1);

  struct Request {
    std::string file;
    std::string tool;
    std::string output;
    std::vector<std::string> args;
  };
  std::vector<Request> requests;
  // Each file gets its own output names: the sanitizer build sends fewer
  // requests for some files, so a count of requests would not do.
  std::size_t file_number = 0;
  for (const auto& [file, fields] : index) {
    const std::string pdf = (corpus / "pdfs" / file).string();
    if (!fs::exists(pdf)) continue;
    const std::string out = (dir / ("out-" + std::to_string(file_number++) + "-")).string();
    const std::vector<std::vector<std::string>> tools = {
        {"merge", pdf, (dir / "one.pdf").string(), "--output", out + "merge.pdf"},
        {"extract", pdf, "--pages", "1-3", "--output", out + "extract.pdf"},
        {"split", pdf, "--pages", "2", "--output", out + "split.pdf"},
        {"delete", pdf, "--pages", "1", "--output", out + "delete.pdf"},
        {"rotate", pdf, "--degrees", "270", "--output", out + "rotate.pdf"},
        {"compress", pdf, "--output", out + "compress.pdf"},
    };
    // The 50,000-page file takes a minute through merge, delete, rotate and
    // compress under the sanitizers; there it only goes through the tools
    // that pick a few pages. The release build runs every tool on it.
    const bool huge =
        fields.at("tags").find("many-pages") != std::string::npos && fs::file_size(pdf) > 1'000'000;
    for (const auto& args : tools) {
      if (SANITIZED && huge && args[0] != "extract" && args[0] != "split") continue;
      requests.push_back({file, args[0], args.back(), args});
    }
  }
  std::vector<std::vector<std::string>> lines;
  for (const Request& request : requests) lines.push_back(request.args);

  const ServeSession session = serve_requests(lines);
  ASSERT_TRUE(session.process.exited) << "signal " << session.process.signal;
  EXPECT_EQ(session.process.exit_code, 0);
  EXPECT_EQ(session.process.err, "");
  const std::vector<Json>& responses = session.responses;
  ASSERT_EQ(responses.size(), requests.size());

  const std::map<std::string, std::string> encrypted_messages = {
      {"merge", "Encrypted PDF requires a password before merging: "},
      {"extract", "Encrypted PDF requires a password before page extraction"},
      {"split", "Encrypted PDF requires a password before page extraction"},
      {"delete", "Encrypted PDF requires a password before deleting pages"},
      {"rotate", "Encrypted PDF requires a password before rotating pages"},
      {"compress", "Encrypted PDF requires a password before compression"},
  };
  std::vector<std::size_t> written;  // requests that reported a file
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const Request& request = requests[i];
    const Json& response = responses[i];
    const std::map<std::string, std::string>& fields = index.at(request.file);
    const std::string where = request.tool + " " + request.file;
    ASSERT_TRUE(response.contains("ok")) << where;
    if (fields.at("encryption") != "none") {
      std::string expected = encrypted_messages.at(request.tool);
      if (request.tool == "merge") expected += (corpus / "pdfs" / request.file).string();
      EXPECT_EQ(response, Json({{"ok", false}, {"error", expected}})) << where;
      EXPECT_FALSE(fs::exists(request.output)) << where;
      continue;
    }
    if (response["ok"] == true) {
      EXPECT_EQ(response["result"]["output"], request.output) << where;
      written.push_back(i);
      continue;
    }
    EXPECT_FALSE(fs::exists(request.output)) << where;
    const std::string error = response["error"];
    const bool known = error == "Delete would remove every page" ||
                       error == "No valid pages selected" ||
                       (error.starts_with("Local PDF engine failed: ") && error.size() > 25);
    EXPECT_TRUE(known) << where << ": " << error;
    if (fields.at("tags").find("control") != std::string::npos) {
      EXPECT_TRUE(request.tool == "delete" || request.tool == "split") << where << ": " << error;
    }
  }
  ASSERT_FALSE(written.empty());
  const fs::path qpdf = qpdf_program();
  ASSERT_FALSE(qpdf.empty()) << "qpdf is not installed";

  // The engine reads each output, and its input too: a page that the input
  // gives no valid media box is copied as it is, and `info` says so of both.
  std::vector<std::vector<std::string>> infos;
  for (const std::size_t i : written) {
    infos.push_back({"info", requests[i].output});
    infos.push_back({"info", requests[i].args[1]});
  }
  const ServeSession reopened = serve_requests(infos);
  ASSERT_TRUE(reopened.process.succeeded()) << reopened.process.err;
  ASSERT_EQ(reopened.responses.size(), 2 * written.size());
  for (std::size_t k = 0; k < written.size(); ++k) {
    const Request& request = requests[written[k]];
    const std::string where = request.tool + " " + request.file;
    const ProcessResult check = run_process({qpdf.string(), "--check", request.output});
    EXPECT_TRUE(check.exit_code == 0 || only_stream_data_faults(check.out + check.err))
        << where << ":\n"
        << check.out << check.err;
    const Json& info = reopened.responses[2 * k];
    if (info["ok"] != true) {
      const Json& input_info = reopened.responses[2 * k + 1];
      const std::string suffix = " has no valid media box";
      EXPECT_TRUE(info["error"].get<std::string>().ends_with(suffix) && input_info["ok"] == false &&
                  input_info["error"].get<std::string>().ends_with(suffix))
          << where << ": " << info << " (input: " << input_info << ")";
      continue;
    }
    const Json& details = responses[written[k]]["result"]["details"];
    if (details.contains("pages")) {
      EXPECT_EQ(info["result"]["details"]["pages"], details["pages"]) << where;
    }
    EXPECT_EQ(pdfium_pages(request.output), info["result"]["details"]["pages"].dump()) << where;
  }
}

}  // namespace
}  // namespace vx::test
