// `info` over every damaged, unusual and encrypted file of the corpus in one
// serve process: every request answered, no crash, exit status 0.
#include <gtest/gtest.h>

#include "tests/support/serve_session.h"

namespace vx::test {
namespace {

TEST(Robustness, InfoAnswersEveryFileInOneServeProcess) {
  const auto files = robustness_pdfs();
  if (files.empty()) GTEST_SKIP() << "robustness corpus not found";
  std::vector<std::vector<std::string>> requests;
  for (const auto& file : files) requests.push_back({"info", file.string()});
  const ServeSession session = serve_requests(requests);
  ASSERT_TRUE(session.process.succeeded()) << session.process.err;
  ASSERT_EQ(session.responses.size(), files.size());
  std::size_t answered = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const Json& response = session.responses[i];
    ASSERT_TRUE(response.contains("ok")) << files[i];
    if (response["ok"] == true) {
      EXPECT_EQ(response["result"]["message"], "Read local PDF file information.") << files[i];
      ++answered;
    } else {
      const std::string error = response["error"].get<std::string>();
      EXPECT_EQ(error.rfind("Local PDF engine failed: ", 0), 0u) << files[i] << ": " << error;
    }
  }
  // Most of the corpus is readable; a reader that gave up on everything would
  // still answer every line.
  EXPECT_GT(answered, files.size() / 2);
}

}  // namespace
}  // namespace vx::test
