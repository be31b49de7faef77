// `pdf-to-images` over every damaged, unusual and encrypted file of the
// corpus in one serve process: every request answered, no crash, exit status
// 0, and every page image reported is a whole file.
#include <gtest/gtest.h>

#include "tests/support/serve_session.h"
#include "tests/support/test_support.h"

namespace vx::test {
namespace {

TEST(Robustness, PdfToImagesAnswersEveryFileInOneServeProcess) {
  const auto files = robustness_pdfs();
  if (files.empty()) GTEST_SKIP() << "robustness corpus not found";
  TempDir dir;
  std::vector<std::vector<std::string>> requests;
  for (std::size_t i = 0; i < files.size(); ++i) {
    // The first two pages: enough to reach the images of most files while
    // keeping the run short.
    requests.push_back({"pdf-to-images", files[i].string(), "--pages", "1-2", "--format",
                        i % 2 == 0 ? "png" : "jpg", "--output-dir",
                        (dir / std::to_string(i)).string()});
  }
  const ServeSession session = serve_requests(requests);
  ASSERT_TRUE(session.process.succeeded()) << session.process.err;
  ASSERT_EQ(session.responses.size(), files.size());
  std::size_t answered = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const Json& response = session.responses[i];
    ASSERT_TRUE(response.contains("ok")) << files[i];
    if (response["ok"] != true) continue;
    ++answered;
    for (const Json& file : response["result"]["details"]["files"]) {
      const std::string image = slurp(file.get<std::string>());
      // PNG ends with its IEND chunk, JPEG with the EOI marker.
      const bool whole = image.size() > 8 && (image.ends_with(std::string("IEND\xae\x42\x60\x82", 8)) ||
                                              image.ends_with("\xff\xd9"));
      EXPECT_TRUE(whole) << files[i] << ": " << file;
    }
  }
  EXPECT_GT(answered, files.size() / 3);
}

}  // namespace
}  // namespace vx::test
