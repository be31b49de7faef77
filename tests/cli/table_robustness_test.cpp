// The excel tool over every damaged, encrypted or unusual PDF of the
// robustness corpus, in one serve session: every request answered, no crash.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "base/json.h"
#include "tests/support/test_support.h"

namespace vx::test {
namespace {

TEST(TableRobustness, ServeAnswersEveryFile) {
  const fs::path corpus = corpus_dir() / "robustness" / "pdfs";
  if (corpus_dir().empty() || !fs::is_directory(corpus)) GTEST_SKIP() << "no robustness corpus";
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(corpus)) files.push_back(entry.path());
  // The directory iterator gives no fixed order. Sorting sends the requests in the same order on
  // each run, so a failure can be repeated.
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());

  TempDir dir;
  std::string input;
  for (const fs::path& file : files) {
    // All requests name the same out.csv, so a conversion after the first successful one meets an
    // output that already exists.
    input += to_json_line(
                 Json::array({"excel", file.string(), "--output", (dir / "out.csv").string()})) +
             "\n";
  }
  const ProcessResult run = run_engine({"serve"}, input);
  ASSERT_TRUE(run.exited) << "ended by signal " << run.signal;
  EXPECT_EQ(run.exit_code, 0) << run.err;

  std::istringstream lines(run.out);
  std::string line;
  std::size_t answered = 0;
  std::size_t converted = 0;
  while (std::getline(lines, line)) {
    // Checked before files[answered] is read below, where a surplus line would index past the end.
    ASSERT_LT(answered, files.size()) << "surplus line: " << line;
    const Json response = parse_json(line);
    ASSERT_TRUE(response.contains("ok")) << files[answered] << ": " << line;
    if (response["ok"] == true) ++converted;
    ++answered;
  }
  EXPECT_EQ(answered, files.size());
  // A refusal also counts as an answer, so an engine that refused every file would pass without
  // this check.
  EXPECT_GT(converted, 0u);
}

}  // namespace
}  // namespace vx::test
