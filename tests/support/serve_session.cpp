/*
 * Drives one engine process through many requests: each argument list becomes one JSON array line,
 * all of them go in as standard input at once, and the output is then cut at its newlines and
 * parsed. Responses are not matched against requests here, so a test has to compare the counts
 * itself. A separate helper lists the corpus PDFs.
 */
#include "tests/support/serve_session.h"

#include <algorithm>

#include "tests/support/test_support.h"

namespace vx::test {

ServeSession serve_requests(const std::vector<std::vector<std::string>>& requests) {
  std::string input;
  for (const auto& request : requests) {
    Json line = Json::array();
    for (const std::string& word : request) line.push_back(word);
    input += to_json_line(line) + "\n";
  }
  ServeSession session;
  session.process = run_engine({"serve"}, input);
  const std::string& out = session.process.out;
  for (std::size_t start = 0; start < out.size();) {
    // A last line without a newline gives npos: substr then takes the rest, and start moves to the
    // end of the output.
    const std::size_t end = out.find('\n', start);
    session.responses.push_back(parse_json(out.substr(start, end - start)));
    start = end == std::string::npos ? out.size() : end + 1;
  }
  return session;
}

std::vector<std::filesystem::path> robustness_pdfs() {
  std::vector<std::filesystem::path> files;
  const auto corpus = corpus_dir();
  if (corpus.empty()) return files;
  for (const auto& entry : std::filesystem::directory_iterator(corpus / "robustness" / "pdfs")) {
    if (entry.path().extension() == ".pdf") files.push_back(entry.path());
  }
  // Directory order is unspecified; sorting makes runs repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace vx::test
