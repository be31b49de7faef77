// pdf-to-images and images-to-pdf through the built engine, and the
// robustness corpus rendered in one serve session.
#include <gtest/gtest.h>

#include <algorithm>

#include <qpdf/QPDF.hh>

#include "base/files.h"
#include "base/json.h"
#include "tests/support/image_fixtures.h"
#include "tests/support/test_support.h"

namespace vx::test {
namespace {

// Checks both directions of the image conversion through the engine process, then renders the
// first page of a whole corpus of difficult PDFs in one serve session. Paths in expected output go
// through the JSON writer here, so that they are escaped just as the engine escapes them. Created
// PDFs are reopened with qpdf to check their pages, and the corpus test is skipped when the corpus
// is absent.
std::string quoted(const fs::path& path) { return to_json_line(Json(path.string())); }

TEST(PageImagesCli, PdfToImagesPrintsTheFilesInPageOrder) {
  TempDir dir;
  write_numbered_pdf(dir / "a.pdf", 3);
  const fs::path out = dir / "x" / "y";
  // Pages are asked for as 3,1 but reported in document order, and the format "jpeg" gives files
  // ending in .jpg. Both levels of the output folder are missing and get created.
  const ProcessResult run = run_engine({"pdf-to-images", (dir / "a.pdf").string(), "--pages", "3,1",
                                        "--format", "jpeg", "--output-dir", out.string()});
  ASSERT_TRUE(run.succeeded()) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out,
            "{\"output\": " + quoted(out) +
                ", \"message\": \"Exported 2 page image(s).\", \"details\": {\"files\": [" +
                quoted(out / "a-page-1.jpg") + ", " + quoted(out / "a-page-3.jpg") + "]}}\n");
  EXPECT_TRUE(fs::exists(out / "a-page-3.jpg"));
}

TEST(PageImagesCli, ImagesToPdfWritesOnePagePerImage) {
  TempDir dir;
  // The upper-case extension must be accepted too. The pixel count is width times height: 40 x 20
  // = 800.
  write_jpeg_fixture(dir / "scan.JPG", 40, 20, JpegColour::rgb, repeat(800, {10, 200, 30}));
  PngFixture png;
  png.width = 10;
  png.height = 30;
  // PNG color type 6 is RGB with alpha, hence four bytes for each of the 10 x 30 = 300 pixels,
  // here half transparent.
  png.color_type = 6;
  png.pixels = repeat(300, {0, 0, 0, 128});
  write_png_fixture(dir / "diagram.png", png);
  const fs::path output = dir / "both.pdf";
  const ProcessResult run =
      run_engine({"images-to-pdf", (dir / "scan.JPG").string(), (dir / "diagram.png").string(),
                  "--output", output.string()});
  ASSERT_TRUE(run.succeeded()) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out,
            "{\"output\": " + quoted(output) +
                ", \"message\": \"Created PDF from 2 image(s).\", \"details\": {\"images\": "
                "2}}\n");
  QPDF pdf;
  pdf.processFile(output.c_str());
  std::vector<QPDFObjectHandle> pages = pdf.getAllPages();
  ASSERT_EQ(pages.size(), 2u);
  // One pixel becomes one point, so the 40 x 20 image gives a 40 x 20 page, and pages follow the
  // order of the arguments.
  EXPECT_EQ(pages[0].getKey("/MediaBox").unparse(), "[ 0 0 40 20 ]");
  EXPECT_EQ(pages[1].getKey("/MediaBox").unparse(), "[ 0 0 10 30 ]");
}

TEST(PageImagesCli, RefusalsAndLibraryFailures) {
  TempDir dir;
  write_file(dir / "photo.png", "no image here");
  const fs::path output = dir / "out.pdf";
  // The file anim.gif does not exist; the message shows that the extension is judged before the
  // file is looked for.
  const ProcessResult gif =
      run_engine({"images-to-pdf", (dir / "anim.gif").string(), "--output", output.string()});
  EXPECT_EQ(gif.exit_code, 2);
  EXPECT_EQ(gif.out, "Unsupported image file: " + (dir / "anim.gif").string() + "\n");

  // The extension is accepted but the content is not an image, so this fails in decoding: the
  // reason goes to standard error and the status is neither 0 nor 2.
  const ProcessResult broken =
      run_engine({"images-to-pdf", (dir / "photo.png").string(), "--output", output.string()});
  EXPECT_TRUE(broken.exited);
  EXPECT_NE(broken.exit_code, 0);
  EXPECT_NE(broken.exit_code, 2);
  EXPECT_EQ(broken.out, "");
  EXPECT_NE(broken.err.find("Cannot read PNG image"), std::string::npos) << broken.err;
  EXPECT_FALSE(fs::exists(output));

  const ProcessResult format = run_engine({"pdf-to-images", (dir / "none.pdf").string(), "--format",
                                           "gif", "--output-dir", dir.path().string()});
  EXPECT_EQ(format.exit_code, 2);  // the grammar's own choice list refuses gif
  EXPECT_EQ(format.out, "");
}

std::vector<fs::path> robustness_pdfs() {
  std::vector<fs::path> files;
  const fs::path corpus = corpus_dir();
  if (corpus.empty()) return files;
  for (const auto& entry : fs::directory_iterator(corpus / "robustness" / "pdfs")) {
    files.push_back(entry.path());
  }
  // Directory iteration has no defined order; sorting keeps runs comparable.
  std::sort(files.begin(), files.end());
  return files;
}

// Page 1 of every damaged, encrypted or odd file, in one engine process: each
// request gets its one answer and the engine lives to the end of input.
TEST(PageImagesCli, RobustnessCorpusInOneServeSession) {
  const std::vector<fs::path> files = robustness_pdfs();
  if (files.empty()) GTEST_SKIP() << "corpus not present";
  TempDir dir;
  std::string input;
  for (std::size_t i = 0; i < files.size(); ++i) {
    // A folder per file, named by its index, keeps outputs apart even if two inputs share a base
    // name.
    const Json request = {"pdf-to-images", files[i].string(),
                          "--pages",       "1",
                          "--format",      "jpg",
                          "--output-dir",  (dir / std::to_string(i)).string()};
    input += to_json_line(request) + "\n";
  }
  const ProcessResult run = run_engine({"serve"}, input);
  // Checked before the exit code, because a process ended by a signal has none.
  ASSERT_TRUE(run.exited) << "signal " << run.signal << "\n" << run.err;
  EXPECT_EQ(run.exit_code, 0) << run.err;
  std::size_t lines = 0;
  std::size_t rendered = 0;
  std::size_t start = 0;
  while (start < run.out.size()) {
    const std::size_t end = run.out.find('\n', start);
    // Must stop the test here: npos + 1 wraps to 0, and the loop would start over without end.
    ASSERT_NE(end, std::string::npos);
    const Json response = parse_json(run.out.substr(start, end - start));
    // Guards the index into files below, in case the engine sends more answers than it got
    // requests.
    ASSERT_LT(lines, files.size());
    SCOPED_TRACE(files[lines].string());
    if (response.at("ok").get<bool>()) {
      ++rendered;
      const Json& written = response.at("result").at("details").at("files");
      ASSERT_EQ(written.size(), 1u);
      EXPECT_TRUE(fs::exists(written[0].get<std::string>()));
    } else {
      EXPECT_FALSE(response.at("error").get<std::string>().empty());
    }
    ++lines;
    start = end + 1;
  }
  EXPECT_EQ(lines, files.size());
  // Most of the corpus is readable; a renderer that failed on everything
  // would still answer every line.
  EXPECT_GT(rendered, files.size() / 2);
}

}  // namespace
}  // namespace vx::test
