// Fixtures of the OCR helper's tests: PDFs with known text (clean and
// scan-like), the test models, running the built helper, and the character
// accuracy of a reading.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <opencv2/core.hpp>

#include "base/json.h"
#include "base/process.h"
#include "tests/support/test_support.h"

namespace vx::ocr::test {

namespace fs = std::filesystem;

// Folder of the PP-OCR test models, and whether all three files are there.
fs::path models_dir();
bool models_present();
fs::path det_model();
fs::path rec_model();
fs::path dictionary();

// A page of `width` x `height` points showing `lines` in the fixture font
// `font` (F1 Helvetica, F2 Times-Roman, F3 Courier) at `font_size`, from the
// top left margin down.
vx::test::FixturePage text_lines_page(const std::vector<std::string>& lines, double width,
                                      double height, double font_size,
                                      const std::string& font = "F1");

// A scan-like copy of a rendered page: turned by `angle_degrees`, blurred,
// lower in contrast, with grain and specks (fixed seed). 8-bit grey.
cv::Mat degrade_like_scan(const cv::Mat& bgr, double angle_degrees);

// Writes a one-page PDF of `width` x `height` points showing the 8-bit grey
// image over the whole page.
void write_image_pdf(const fs::path& path, const cv::Mat& gray, double width, double height);

// Runs the built helper with `args` after "ocr".
ProcessResult run_helper(const std::vector<std::string>& args);

// The full helper command for page `page` of `input`, writing `output`.
std::vector<std::string> helper_args(const fs::path& input, int page, const fs::path& output);

// 1 - (edit distance / reference length), over code points, white space
// left out of both texts.
double character_accuracy(std::string_view reference, std::string_view recognised);

// 1 - (word-level edit distance / reference words), words split at white
// space: a word run into its neighbour or split in two counts as wrong.
double word_accuracy(std::string_view reference, std::string_view recognised);

// The lines of a text file (LF ends), without their ends.
std::vector<std::string> file_lines(const fs::path& path);

}  // namespace vx::ocr::test
